// The value model of import and export: attribute values seen through one typed
// interface, and the container of one document's values with its facades and iterator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include <boost/noncopyable.hpp>

namespace impexp {

// One attribute value's identity: identifier and channel (or instrument, or "").
struct AttributeKey {
    uint32_t id = 0;
    std::string channel;
};
inline bool operator==(const AttributeKey& a, const AttributeKey& b) {
    return a.id == b.id && a.channel == b.channel;
}
inline bool operator!=(const AttributeKey& a, const AttributeKey& b) {
    return !(a == b);
}

struct AttributeKeyHash {
    size_t operator()(const AttributeKey& key) const;
};

// IVI value types and the value type each is carried in.
enum IviType : int32_t {
    kViInt32 = 1,
    kViInt64 = 2,
    kViReal64 = 4,
    kViString = 5,
    kViAddr = 10,
    kViSession = 11,
    kViBoolean = 13,
    kUnknownType = 14,
};

class IviAttributeBaseInterface {
  public:
    virtual ~IviAttributeBaseInterface() = default;
    virtual AttributeKey getKey() = 0;
    virtual std::string getName() = 0;
    virtual int32_t getIviType() = 0;
    virtual bool wasSetByUser() = 0;
};

template <typename T>
class IviAttributeInterface : public IviAttributeBaseInterface {
  public:
    virtual T getValue() = 0;
    virtual void setValue(const T& value) = 0;
};

using AttributePtr = std::shared_ptr<IviAttributeBaseInterface>;

// One entry of the container: a key, a type, a name and a value once one is set.
// One chain of bases only (see typed() below: a cast through a single chain is cheap). It is
// a value of its type itself, so that an import copies its value to the session directly.
template <typename T>
class JSONAttribute : public IviAttributeInterface<T> {
  public:
    JSONAttribute(AttributeKey key, int32_t iviType, std::string name)
        : key_(std::move(key)), iviType_(iviType), name_(std::move(name)) {}
    JSONAttribute(const JSONAttribute&) = delete;
    JSONAttribute& operator=(const JSONAttribute&) = delete;

    AttributeKey getKey() override { return key_; }
    std::string getName() override { return name_; }
    int32_t getIviType() override { return iviType_; }
    bool wasSetByUser() override { return true; }

    // An entry whose value was never set reads as the type's default.
    T value() const { return value_.value_or(T()); }
    T getValue() override { return value(); }
    void setValue(const T& value) override { value_ = value; }
    const AttributeKey& key() const { return key_; }

  private:
    AttributeKey key_;
    std::optional<T> value_;
    int32_t iviType_;
    std::string name_;
};

class JSONAttributeContainerInterface {
  public:
    virtual ~JSONAttributeContainerInterface() = default;
    virtual int32_t getIviType(const AttributeKey& key) = 0;
    virtual std::string getName(const AttributeKey& key) = 0;
    virtual bool contains(const AttributeKey& key) = 0;
    virtual size_t size() = 0;
    virtual AttributeKey getKey(size_t index) = 0;
    // The key of the entry at `index` (below size()), and the entry that every access by that
    // key reaches (its key's first entry), whose value is the key's value.
    virtual const AttributeKey& keyAt(size_t index) = 0;
    virtual IviAttributeBaseInterface& valueEntryAt(size_t index) = 0;
    // Room for `count` entries in all, ahead of adding them.
    virtual void reserve(size_t count) = 0;
    virtual void add(const AttributeKey& key, int32_t iviType, std::string name) = 0;
    virtual void getValue(const AttributeKey& key, void*& value) = 0;
    virtual void getValue(const AttributeKey& key, unsigned short& value) = 0;
    virtual void getValue(const AttributeKey& key, int& value) = 0;
    virtual void getValue(const AttributeKey& key, long& value) = 0;
    virtual void getValue(const AttributeKey& key, double& value) = 0;
    virtual void getValue(const AttributeKey& key, unsigned int& value) = 0;
    virtual void getValue(const AttributeKey& key, std::string& value) = 0;
    virtual void setValue(const AttributeKey& key, void* const& value) = 0;
    virtual void setValue(const AttributeKey& key, const unsigned short& value) = 0;
    virtual void setValue(const AttributeKey& key, const int& value) = 0;
    virtual void setValue(const AttributeKey& key, const long& value) = 0;
    virtual void setValue(const AttributeKey& key, const double& value) = 0;
    virtual void setValue(const AttributeKey& key, const unsigned int& value) = 0;
    virtual void setValue(const AttributeKey& key, const std::string& value) = 0;
};

// The entries of one operation, in insertion order. Several entries may share a key;
// every access by key reaches the first of them. Keys are indexed, so that a document
// of n values costs time in proportion to n, not n squared. The entries belong to
// whoever made the container.
class JSONAttributeContainer : public JSONAttributeContainerInterface, private boost::noncopyable {
  public:
    explicit JSONAttributeContainer(std::vector<IviAttributeBaseInterface*>* entries) : entries_(entries) {}

    int32_t getIviType(const AttributeKey& key) override;
    std::string getName(const AttributeKey& key) override;
    bool contains(const AttributeKey& key) override;
    size_t size() override { return entries_->size(); }
    // Raises kErrorOutOfRange for an index not below size().
    AttributeKey getKey(size_t index) override;
    const AttributeKey& keyAt(size_t index) override;
    IviAttributeBaseInterface& valueEntryAt(size_t index) override;
    void reserve(size_t count) override;
    // A type outside the IVI value types adds nothing.
    void add(const AttributeKey& key, int32_t iviType, std::string name) override;
    // By key: ERR_INVALID_ATTRIBUTE when no entry has it; std::bad_cast when the entry
    // carries another value type.
    void getValue(const AttributeKey& key, void*& value) override { get(key, value); }
    void getValue(const AttributeKey& key, unsigned short& value) override { get(key, value); }
    void getValue(const AttributeKey& key, int& value) override { get(key, value); }
    void getValue(const AttributeKey& key, long& value) override { get(key, value); }
    void getValue(const AttributeKey& key, double& value) override { get(key, value); }
    void getValue(const AttributeKey& key, unsigned int& value) override { get(key, value); }
    void getValue(const AttributeKey& key, std::string& value) override { get(key, value); }
    void setValue(const AttributeKey& key, void* const& value) override { set(key, value); }
    void setValue(const AttributeKey& key, const unsigned short& value) override { set(key, value); }
    void setValue(const AttributeKey& key, const int& value) override { set(key, value); }
    void setValue(const AttributeKey& key, const long& value) override { set(key, value); }
    void setValue(const AttributeKey& key, const double& value) override { set(key, value); }
    void setValue(const AttributeKey& key, const unsigned int& value) override { set(key, value); }
    void setValue(const AttributeKey& key, const std::string& value) override { set(key, value); }

  private:
    IviAttributeBaseInterface& find(const AttributeKey& key);
    // The first entry with the key, or null; indexes entries appended since the last call.
    IviAttributeBaseInterface* lookup(const AttributeKey& key);
    // The entry of the key, which must carry exactly T.
    template <typename T>
    JSONAttribute<T>& typed(const AttributeKey& key) {
        auto* entry = dynamic_cast<JSONAttribute<T>*>(&find(key));
        if (entry == nullptr) {
            throw std::bad_cast();
        }
        return *entry;
    }
    template <typename T>
    void get(const AttributeKey& key, T& value) {
        value = typed<T>(key).value();
    }
    template <typename T>
    void set(const AttributeKey& key, const T& value) {
        typed<T>(key).setValue(value);
    }

    // Indexes the entries appended since the last call.
    void indexNewEntries();
    // Indexes the entry at indexed_ under `key`, which must be its key.
    void index(const AttributeKey& key);
    // Keeps the entry at `first` (the first entry of the key) as the one found last.
    IviAttributeBaseInterface* remember(size_t first, const AttributeKey& key);

    std::vector<IviAttributeBaseInterface*>* entries_;
    std::unordered_map<AttributeKey, size_t, AttributeKeyHash> first_;
    // Per entry, its key's node of first_ (the key and the index of its first entry).
    std::vector<const std::pair<const AttributeKey, size_t>*> nodes_;
    size_t indexed_ = 0;
    size_t lastIndex_ = 0;
    // The key found last and its entry: an operation reaches one entry several times in a row
    // (added, typed, valued, named), and comparing a key costs less than hashing it.
    AttributeKey lastKey_;
    IviAttributeBaseInterface* last_ = nullptr;
};

// One container entry seen through the value interface.
template <typename T>
class JSONAttributeFacade : public IviAttributeInterface<T> {
  public:
    // Raises ERR_INVALID_ATTRIBUTE when the container has no entry with the key.
    JSONAttributeFacade(JSONAttributeContainerInterface& container, AttributeKey key);

    AttributeKey getKey() override { return key_; }
    std::string getName() override { return container_.getName(key_); }
    int32_t getIviType() override { return container_.getIviType(key_); }
    bool wasSetByUser() override { return true; }
    T getValue() override {
        T value{};
        container_.getValue(key_, value);
        return value;
    }
    void setValue(const T& value) override { container_.setValue(key_, value); }

  private:
    JSONAttributeContainerInterface& container_;
    AttributeKey key_;
};

class AttributeFacadeFactoryInterface {
  public:
    virtual ~AttributeFacadeFactoryInterface() = default;
    virtual AttributePtr create(const AttributeKey& key) = 0;
};

class JSONAttributeFacadeFactory : public AttributeFacadeFactoryInterface, private boost::noncopyable {
  public:
    explicit JSONAttributeFacadeFactory(JSONAttributeContainerInterface& container) : container_(container) {}
    // A facade of the entry's value type; kErrorSoftwareFault for a type outside them.
    AttributePtr create(const AttributeKey& key) override;

  private:
    JSONAttributeContainerInterface& container_;
};

// Walks a container, yielding a new facade per entry.
class JSONAttributeIterator {
  public:
    static constexpr size_t kEnd = static_cast<size_t>(-1);

    JSONAttributeIterator(JSONAttributeContainerInterface& container,
                          AttributeFacadeFactoryInterface& factory, size_t index);
    virtual ~JSONAttributeIterator() = default;
    JSONAttributeIterator(const JSONAttributeIterator&) = default;
    JSONAttributeIterator& operator=(const JSONAttributeIterator&) = default;

    static JSONAttributeIterator begin(JSONAttributeContainerInterface& container,
                                       AttributeFacadeFactoryInterface& factory) {
        return JSONAttributeIterator(container, factory, 0);
    }
    static JSONAttributeIterator end(JSONAttributeContainerInterface& container,
                                     AttributeFacadeFactoryInterface& factory) {
        return JSONAttributeIterator(container, factory, kEnd);
    }

    // Both raise kErrorOutOfRange at the end position.
    AttributePtr operator*() const;
    JSONAttributeIterator& operator++();

    bool operator==(const JSONAttributeIterator& other) const;
    bool operator!=(const JSONAttributeIterator& other) const { return !(*this == other); }

  private:
    JSONAttributeContainerInterface* container_;
    AttributeFacadeFactoryInterface* factory_;
    size_t index_;
    AttributeKey key_;
};

// The IVI inherent attributes that are never exported: 1050002 to 1050007 and 1050021.
bool isNonExportableInherentAttribute(uint32_t id);

// Sets `target` from `source`, both seen as carrying the value type of `iviType`; any
// other type copies nothing.
void copyAttributeValue(int32_t iviType, IviAttributeBaseInterface& source,
                        IviAttributeBaseInterface& target);

}  // namespace impexp
