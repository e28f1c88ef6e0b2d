// The typed wrapper of the configuration service's framework object: UTF-8 in and out,
// failing results raised as sysapicpp::HResultException, property bags held by accessors.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi/qvsysapi_abi.h"
#include "devices/com/CmxDynamicPropertyBag.h"
#include "support/status.h"

namespace sysapicpp {

constexpr const char* kFrameworkHandleSource =
    "./dep_mirror/deps/sysapicpp/includes/sysapicpp/framework/FrameworkHandle";
constexpr const char* kPropertyBagHandleSource =
    "./dep_mirror/deps/sysapicpp/includes/sysapicpp/propbag/PropertyBagHandle";
// Report lines of the property-bag sites.
constexpr int32_t kLineAccessorQuery = 39;
// Setting and reading report the same source text, so in a report only the number tells a failed
// write (296) from a failed read (309).
constexpr int32_t kLineSetProperty = 296;
constexpr int32_t kLineGetProperty = 309;

// A failing result of the service. The report holds "file", "line" and "component" only.
class HResultException : public virtual std::exception {
  public:
    HResultException(qvsysapi::HResult result, const char* file, int32_t line,
                     std::string message = std::string());
    // Declaring the copy constructor suppresses the implicit move, so throwing or returning an
    // existing exception as an rvalue copies the status and message and leaves the source intact.
    HResultException(const HResultException& other);
    ~HResultException() override;
    // std::exception is a virtual base, so a class that joins this one with another exception that
    // also inherits it virtually keeps a single std::exception, and a catch of that type stays
    // unambiguous.
    const char* what() const noexcept override;
    virtual const char* getStatusReport() const noexcept;

    // Read from the status rather than kept beside it, so the code and the status handed out below
    // cannot disagree.
    qvsysapi::HResult result() const noexcept { return status_.code; }
    const qverr::Status& status() const noexcept { return status_; }

  private:
    qverr::Status status_;
    std::string message_;
};

// Inherits the constructors, so the thrower still chooses the result code, unlike the two classes
// below, which fix theirs. A handler for any of the derived types must stand before one for
// HResultException, which would catch them first.
class FailException : public HResultException {
  public:
    using HResultException::HResultException;
};
class InvalidArgException : public HResultException {
  public:
    InvalidArgException(const char* file, int32_t line)
        : HResultException(qvsysapi::kInvalidArgument, file, line) {}
};
class UnexpectedException : public HResultException {
  public:
    // The code is fixed and the message stays at its empty default, so the file and line are what
    // tells one raise from another.
    UnexpectedException(const char* file, int32_t line)
        : HResultException(qvsysapi::kUnexpected, file, line) {}
};

// A copyable owned reference to any object of the service.
class ItemReference {
  public:
    // An empty reference is a valid state: get() then returns null, so code that walks a list of
    // items must allow for it.
    ItemReference() noexcept = default;
    // Adds a reference of its own.
    explicit ItemReference(qvsysapi::IUnknown* item) noexcept;
    // Delegates to the pointer constructor, so a copy gets its own reference in the same way as a
    // first holder. With no move constructor declared, std::move on an ItemReference copies as
    // well and leaves the source holding its item.
    ItemReference(const ItemReference& other) noexcept : ItemReference(other.item_) {}
    // Needed because the implicit assignment would copy the bare pointer: the old item's reference
    // would be lost, and the new item would be released by two owners with only one reference
    // between them.
    ItemReference& operator=(const ItemReference& other) noexcept;
    ~ItemReference();
    // The pointer is borrowed: it is covered by this object's reference, and a caller that keeps
    // it longer must add one of its own.
    qvsysapi::IUnknown* get() const noexcept { return item_; }

  private:
    qvsysapi::IUnknown* item_ = nullptr;
};

class ImportException : public HResultException {
  public:
    // The list is taken by value and moved into the member, so a caller that passes a temporary or
    // a moved list pays for no further reference counting.
    ImportException(qvsysapi::HResult result, const char* file, int32_t line,
                    std::vector<ItemReference> items)
        : HResultException(result, file, line), items_(std::move(items)) {}
    // The references live as long as the exception object. A handler that needs the items after it
    // ends must copy the list, which adds a reference for each item it holds.
    const std::vector<ItemReference>& items() const noexcept { return items_; }

  private:
    std::vector<ItemReference> items_;
};

// Holds one reference to a bag in its first-generation interface.
class PropertyBagHandle {
  public:
    // Queries `bag` for the first-generation interface; a null bag or a refused query
    // raises UnexpectedException (0x8000FFFF, line 39).
    explicit PropertyBagHandle(qvsysapi::IUnknown* bag);
    PropertyBagHandle(const PropertyBagHandle& other) noexcept;
    // As with ItemReference, a member-wise assignment would leave two handles releasing one
    // reference. The composite accessor below relies on this operator for its whole assignment.
    PropertyBagHandle& operator=(const PropertyBagHandle& other) noexcept;
    virtual ~PropertyBagHandle();

    // Borrowed, without a reference added for the caller. A null bag already fails the
    // constructor, so users of a constructed handle need no null check here.
    qvsysapi::ImxSysPropertyBag* bag() const noexcept { return bag_; }

    // Property access; a failing result raises HResultException at the property-bag
    // source (296 when setting, 309 when reading).
    bool hasTag(uint32_t tag) const;
    // The setters are const because constness covers the handle's pointer, not the bag behind it:
    // a function that receives a const PropertyBagHandle& can still change the bag's contents.
    void setString(uint32_t tag, const std::string& utf8) const;
    // Takes text that is already wide, so a caller holding such text need not pass through UTF-8
    // and back.
    void setWideString(uint32_t tag, const wchar_t* text) const;
    // The plain return value has no room for an error: a failing read raises instead of giving
    // false or 0, so a false from here is an answer of the bag and not a sign of failure.
    bool getBool(uint32_t tag) const;
    int32_t getInt32(uint32_t tag) const;
    uint32_t getUInt32(uint32_t tag) const;
    qvsysapi::Guid getGuid(uint32_t tag) const;
    std::string getString(uint32_t tag) const;

  private:
    qvsysapi::ImxSysPropertyBag* bag_ = nullptr;
};

// The virtual base is what lets the composite below join both accessors over one handle. With
// ordinary inheritance it would contain two PropertyBagHandle parts, hold two references, and make
// calls such as bag() ambiguous.
class SystemAPIPropertyBagAccessor : public virtual PropertyBagHandle {
  public:
    explicit SystemAPIPropertyBagAccessor(qvsysapi::IUnknown* bag) : PropertyBagHandle(bag) {}
};

class ModularInstrumentsPropertyBagAccessor : public virtual PropertyBagHandle {
  public:
    // This base initializer runs only when the accessor is itself the complete object. Inside the
    // composite, the composite initializes the handle and this one is skipped.
    explicit ModularInstrumentsPropertyBagAccessor(qvsysapi::IUnknown* bag) : PropertyBagHandle(bag) {}
};

// One value holding exactly one bag reference, seen through both accessors.
template <typename A, typename B>
class CompositePropertyBagAccessor2 : public A, public B {
  public:
    // The most derived class constructs a virtual base, so the handle must be named here; it has
    // no default constructor to fall back on. The initializers of the handle inside A and B are
    // then skipped: `bag` is passed three times but queried once, for one reference.
    explicit CompositePropertyBagAccessor2(qvsysapi::IUnknown* bag)
        : PropertyBagHandle(bag), A(bag), B(bag) {}
    // The handle is named again for the same reason. Leaving it out would ask for a default
    // constructor that PropertyBagHandle lacks, and the copy would not compile.
    CompositePropertyBagAccessor2(const CompositePropertyBagAccessor2& other)
        : PropertyBagHandle(other), A(other), B(other) {}
    // The language lets an implicit assignment assign a virtual base once for each path to it.
    // Assigning the handle directly does it exactly once, and nothing else needs copying as long
    // as the two accessors have no fields of their own.
    CompositePropertyBagAccessor2& operator=(const CompositePropertyBagAccessor2& other) {
        PropertyBagHandle::operator=(other);
        return *this;
    }
};

using PropertyBagAccessor =
    CompositePropertyBagAccessor2<SystemAPIPropertyBagAccessor, ModularInstrumentsPropertyBagAccessor>;
using AccessorList = std::vector<PropertyBagAccessor>;
using ItemList = std::vector<ItemReference>;

// A new empty bag of the driver's own, as an accessor. Raises the int 0x8007000E when
// there is no memory.
PropertyBagAccessor newEmptyBagAccessor();

// The abstract face of the service, which lets callers work against another implementation than
// FrameworkHandle. Lists and bags come back by value, so the caller owns what it receives.
class Framework {
  public:
    virtual ~Framework() = default;
    virtual PropertyBagAccessor createPropertyBag() = 0;
    virtual AccessorList findPropertyBagsByText(const std::string& text) = 0;
    virtual AccessorList findPropertyBags(const std::string& scope, uint32_t mode,
                                          const PropertyBagHandle& filter) = 0;
    virtual std::vector<std::string> listNames(const std::string& text) = 0;
    virtual PropertyBagAccessor getPropertyBagByText(const std::string& text) = 0;
    virtual ItemList listItems(const std::string& text) = 0;
    // The context is a raw pointer, and unsubscribe takes the name alone, so a caller must
    // remember the name to end the subscription.
    virtual void subscribe(const std::string& name, NotificationHandler* context) = 0;
    virtual void unsubscribe(const std::string& name) = 0;
    // Hands back a result code where most neighbours return nothing, so a caller should look at it
    // as well as expect exceptions. The same holds for forwardArguments and forwardFlag.
    virtual qvsysapi::HResult submitTags(const PropertyBagHandle& bag, const std::vector<uint32_t>& tags,
                                         bool flag) = 0;
    virtual void submitTextNumber(const std::string& text, uint32_t value) = 0;
    virtual qvsysapi::HResult forwardArguments(const std::string& text, uint32_t value) = 0;
    virtual bool checkTextPair(const std::string& first, const std::string& second, int32_t value,
                               std::string& out1, std::string& out2) = 0;
    virtual bool checkPropertyBag(const PropertyBagHandle& bag, bool flag, std::string& explanation) = 0;
    virtual void submitThreeTexts(const std::string& a, const std::string& b, const std::string& c) = 0;
    virtual void describePropertyBag(const PropertyBagHandle& bag, uint32_t value, std::string& out) = 0;
    virtual void submitTextFlag(const std::string& text, bool flag) = 0;
    virtual void describeText(const std::string& text, bool flag, uint32_t value, std::string& out) = 0;
    virtual void submitTextsFlagBag(const std::string& a, const std::string& b, bool flag,
                                    const std::string& c, const PropertyBagHandle& bag) = 0;
    virtual void submitTextsFlag(const std::string& a, const std::string& b, bool flag,
                                 const std::string& c) = 0;
    virtual void submitTextPair(const std::string& a, const std::string& b) = 0;
    // The number is 64 bits wide here but 32 in the other calls, so a value passed on from here to
    // one of them can be truncated.
    virtual int32_t queryTextNumber(const std::string& text, uint64_t value, std::string& explanation) = 0;
    virtual qvsysapi::HResult forwardFlag(bool flag, const std::string& text) = 0;
    virtual bool checkPropertyBagFlags(const PropertyBagHandle& bag, bool flag1, bool flag2,
                                       std::string& explanation) = 0;
    virtual PropertyBagAccessor openPropertyBag(const std::string& name, const PropertyBagHandle& bag,
                                                bool flag, std::string& explanation) = 0;
    virtual bool checkTextNumber(const std::string& text, uint32_t value, std::string& explanation) = 0;
    virtual AccessorList findPropertyBagsByTextNewer(const std::string& text) = 0;
    // `second` is a pointer, so it can be null, while the other lists must exist even when empty.
    // `inOut` is a reference, so the caller needs a variable with a value set before the call.
    virtual ItemList importItems(const std::string& name, const AccessorList& first,
                                 const AccessorList* second, int32_t value, const AccessorList& bags,
                                 bool flag, bool& inOut) = 0;
    virtual void describeTextPair(const std::string& a, bool flag, int32_t value, const std::string& b,
                                  uint32_t number, const PropertyBagHandle& bag, std::string& out1,
                                  std::string& out2) = 0;
    virtual void describeTexts(const std::string& a, uint32_t value, const std::string& b,
                               std::string& out) = 0;
    virtual void describeTextNumber(const std::string& text, uint32_t value, std::string& out) = 0;
    // Has the same parameters as describeTextNumber, so the compiler will not notice if the two
    // are exchanged.
    virtual void describeTextNumberCompanion(const std::string& text, uint32_t value, std::string& out) = 0;
};

// The implementation over the service's own framework object. It owns one reference to that object
// for its whole life.
class FrameworkHandle : public Framework {
  public:
    // Takes over one reference to the framework object.
    explicit FrameworkHandle(qvsysapi::ImxSysFramework* framework) noexcept : framework_(framework) {}
    ~FrameworkHandle() override;
    // The constructor takes over a reference without adding one, so a copy would release it twice.
    // With copying deleted and no move declared, the handle stays where it was made and is shared
    // by pointer or reference.
    FrameworkHandle(const FrameworkHandle&) = delete;
    FrameworkHandle& operator=(const FrameworkHandle&) = delete;

    qvsysapi::ImxSysFramework* framework() const noexcept { return framework_; }

    PropertyBagAccessor createPropertyBag() override;
    AccessorList findPropertyBagsByText(const std::string& text) override;
    AccessorList findPropertyBags(const std::string& scope, uint32_t mode,
                                  const PropertyBagHandle& filter) override;
    std::vector<std::string> listNames(const std::string& text) override;
    PropertyBagAccessor getPropertyBagByText(const std::string& text) override;
    ItemList listItems(const std::string& text) override;
    void subscribe(const std::string& name, NotificationHandler* context) override;
    void unsubscribe(const std::string& name) override;
    qvsysapi::HResult submitTags(const PropertyBagHandle& bag, const std::vector<uint32_t>& tags,
                                 bool flag) override;
    void submitTextNumber(const std::string& text, uint32_t value) override;
    qvsysapi::HResult forwardArguments(const std::string& text, uint32_t value) override;
    bool checkTextPair(const std::string& first, const std::string& second, int32_t value, std::string& out1,
                       std::string& out2) override;
    bool checkPropertyBag(const PropertyBagHandle& bag, bool flag, std::string& explanation) override;
    void submitThreeTexts(const std::string& a, const std::string& b, const std::string& c) override;
    void describePropertyBag(const PropertyBagHandle& bag, uint32_t value, std::string& out) override;
    void submitTextFlag(const std::string& text, bool flag) override;
    void describeText(const std::string& text, bool flag, uint32_t value, std::string& out) override;
    void submitTextsFlagBag(const std::string& a, const std::string& b, bool flag, const std::string& c,
                            const PropertyBagHandle& bag) override;
    void submitTextsFlag(const std::string& a, const std::string& b, bool flag,
                         const std::string& c) override;
    void submitTextPair(const std::string& a, const std::string& b) override;
    int32_t queryTextNumber(const std::string& text, uint64_t value, std::string& explanation) override;
    qvsysapi::HResult forwardFlag(bool flag, const std::string& text) override;
    bool checkPropertyBagFlags(const PropertyBagHandle& bag, bool flag1, bool flag2,
                               std::string& explanation) override;
    PropertyBagAccessor openPropertyBag(const std::string& name, const PropertyBagHandle& bag, bool flag,
                                        std::string& explanation) override;
    bool checkTextNumber(const std::string& text, uint32_t value, std::string& explanation) override;
    AccessorList findPropertyBagsByTextNewer(const std::string& text) override;
    ItemList importItems(const std::string& name, const AccessorList& first, const AccessorList* second,
                         int32_t value, const AccessorList& bags, bool flag, bool& inOut) override;
    void describeTextPair(const std::string& a, bool flag, int32_t value, const std::string& b,
                          uint32_t number, const PropertyBagHandle& bag, std::string& out1,
                          std::string& out2) override;
    void describeTexts(const std::string& a, uint32_t value, const std::string& b, std::string& out) override;
    void describeTextNumber(const std::string& text, uint32_t value, std::string& out) override;
    void describeTextNumberCompanion(const std::string& text, uint32_t value, std::string& out) override;

  private:
    // Has no default value: the constructor sets it and does not test it for null.
    qvsysapi::ImxSysFramework* framework_;
    // One slot for the whole handle, not one for each subscribed name; null from construction on
    // until a handler is stored.
    CQVComObject<CmxNotificationHandler>* notificationHandler_ = nullptr;
};

// UTF-8 to the service's wide text: a text longer than 2^32 - 1 bytes is cut before the
// character that would be split. The conversion's exceptions (qv::dsc) pass through.
std::wstring toWide(const std::string& utf8);
// The service's wide text to UTF-8; null gives an empty text.
std::string toUtf8(const wchar_t* text);

}  // namespace sysapicpp
