/*
 * Keeps one document's attribute values in insertion order and serves them by key, by position, or
 * through typed facades and an iterator. A lookup tries the entry found last, then the one after
 * it, and only then hashes the key. The index catches up with the entry list whenever a lookup or
 * an add needs it, so the list may only grow at its end. Facades store a key and go back to the
 * container on each access, so the container must outlive them.
 */
#include "impexp/importexport/AttributeValues.h"

#include <typeinfo>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "support/ivierrors.h"
#include "support/qvmxl_errors.h"

namespace impexp {
namespace {

[[noreturn]] void raiseNoEntry(const char* file, int line, uint32_t id) {
    const qverr::ErrorSite site = IMPEXP_SITE(file, line, kInvalidAttributeConstant);
    ErrorReport report(ivierrors::ERR_INVALID_ATTRIBUTE, site);
    report.items().addUsageUInt32(kUsageAttributeId, id);
    report.raise();
}

[[noreturn]] void raiseOutOfRange(const char* file, int line, const char* comment) {
    const qverr::ErrorSite site = IMPEXP_SITE(file, line, "qvmxl::kErrorOutOfRange");
    ErrorReport report(qvmxl::kErrorOutOfRange, site);
    // The iterator passes null and its report then carries no comment.
    if (comment != nullptr) {
        report.items().addComment(comment);
    }
    report.raise();
}

// Both casts are checked before anything is written, so a mismatch on either side raises the error
// and leaves the target as it was.
template <typename T>
void copyAs(IviAttributeBaseInterface& source, IviAttributeBaseInterface& target) {
    auto* from = dynamic_cast<IviAttributeInterface<T>*>(&source);
    auto* to = dynamic_cast<IviAttributeInterface<T>*>(&target);
    if (from == nullptr || to == nullptr) {
        static const qverr::ErrorSite site = IMPEXP_SITE("impexp/importexport/ExportableAttributeInformation",
                                                         140, "qvmxl::kErrorSoftwareFault");
        ErrorReport report(qvmxl::kErrorSoftwareFault, site);
        report.items()
            .addComment("Attribute value types differ")
            .addUsageUInt32(kUsageAttributeId, source.getKey().id);
        report.raise();
    }
    to->setValue(from->getValue());
}

}  // namespace

size_t AttributeKeyHash::operator()(const AttributeKey& key) const {
    // Mix the identifier into every bit: the identifiers of one channel lie close together.
    size_t seed = std::hash<std::string>()(key.channel);
    // The multiplier is odd, so distinct identifiers stay distinct modulo 2^64, while neighbours
    // such as 1050002 and 1050003 end up a whole multiplier apart. std::hash alone may return an
    // integer unchanged.
    seed ^= std::hash<uint64_t>()(key.id * 0x9E3779B97F4A7C15ull) + 0x9E3779B9u + (seed << 6) + (seed >> 2);
    return seed;
}

// Whoever owns the list can append to it without add(), hence the catching up. With 5 entries and
// indexed_ at 3, entries 3 and 4 are indexed; afterwards nodes_ has one element per entry.
void JSONAttributeContainer::indexNewEntries() {
    for (; indexed_ < entries_->size(); ++indexed_) {
        index((*entries_)[indexed_]->getKey());
    }
}

void JSONAttributeContainer::index(const AttributeKey& key) {
    // emplace leaves an existing pair alone, so a repeated key keeps the index of its first entry.
    // Entries A, B, A give A the index 0 and B the index 1, and nodes_ refers to the nodes of A, B
    // and A again.
    const auto at = first_.emplace(key, indexed_).first;
    // Nodes of the map stay where they are when it grows.
    nodes_.push_back(&*at);
}

// `first` must come from a node's second member, not from the position of a later duplicate,
// because the cached entry answers every repeated access by this key.
IviAttributeBaseInterface* JSONAttributeContainer::remember(size_t first, const AttributeKey& key) {
    last_ = (*entries_)[first];
    lastIndex_ = first;
    lastKey_ = key;
    return last_;
}

IviAttributeBaseInterface* JSONAttributeContainer::lookup(const AttributeKey& key) {
    // Entries are never removed and a later entry of a key never becomes its first: the entry
    // found last stays right for its key.
    if (last_ != nullptr && key == lastKey_) {
        return last_;
    }
    indexNewEntries();
    // The entries are mostly gone through in their own order: the entry after the one found
    // last is compared before the key is hashed.
    const size_t next = last_ != nullptr ? lastIndex_ + 1 : 0;
    if (next < nodes_.size() && nodes_[next]->first == key) {
        // The node's index is returned, not `next`. In A, B, A with B found last, `next` is 2 and
        // its key matches A, but the entry that holds A's value is 0.
        return remember(nodes_[next]->second, key);
    }
    const auto found = first_.find(key);
    // A miss leaves the entry found last as it is, so asking for an absent key does not spoil the
    // shortcut for the next one.
    if (found == first_.end()) {
        return nullptr;
    }
    return remember(found->second, key);
}

IviAttributeBaseInterface& JSONAttributeContainer::find(const AttributeKey& key) {
    if (IviAttributeBaseInterface* entry = lookup(key)) {
        return *entry;
    }
    raiseNoEntry("impexp/importexport/JSONAttributeContainer", 73, key.id);
}

int32_t JSONAttributeContainer::getIviType(const AttributeKey& key) {
    return find(key).getIviType();
}

std::string JSONAttributeContainer::getName(const AttributeKey& key) {
    return find(key).getName();
}

bool JSONAttributeContainer::contains(const AttributeKey& key) {
    return lookup(key) != nullptr;
}

AttributeKey JSONAttributeContainer::getKey(size_t index) {
    if (index >= entries_->size()) {
        raiseOutOfRange("impexp/importexport/JSONAttributeContainer", 53,
                        "Index out of range for attributeVector.");
    }
    return (*entries_)[index]->getKey();
}

// The reference points into a map node. Nodes are neither erased nor moved by growth, so it stays
// valid while the container lives, even when entries are added.
const AttributeKey& JSONAttributeContainer::keyAt(size_t index) {
    if (index >= entries_->size()) {
        raiseOutOfRange("impexp/importexport/JSONAttributeContainer", 53,
                        "Index out of range for attributeVector.");
    }
    indexNewEntries();
    return nodes_[index]->first;
}

IviAttributeBaseInterface& JSONAttributeContainer::valueEntryAt(size_t index) {
    // Called for its range check and for indexing; without it nodes_ could be shorter than the
    // entry list.
    keyAt(index);
    return *(*entries_)[nodes_[index]->second];
}

void JSONAttributeContainer::reserve(size_t count) {
    entries_->reserve(count);
    nodes_.reserve(count);
    first_.reserve(count);
}

void JSONAttributeContainer::add(const AttributeKey& key, int32_t iviType, std::string name) {
    std::unique_ptr<IviAttributeBaseInterface> entry;
    // The type chosen here must be the one that typed() later casts to, since a getValue or
    // setValue of another type throws std::bad_cast. create() and copyAttributeValue() repeat this
    // pairing, so a change to one has to be made in all three.
    switch (iviType) {
        case kViInt32:
            entry = std::make_unique<JSONAttribute<int>>(key, iviType, std::move(name));
            break;
        case kViInt64:
            entry = std::make_unique<JSONAttribute<long>>(key, iviType, std::move(name));
            break;
        case kViReal64:
            entry = std::make_unique<JSONAttribute<double>>(key, iviType, std::move(name));
            break;
        case kViString:
            entry = std::make_unique<JSONAttribute<std::string>>(key, iviType, std::move(name));
            break;
        case kViAddr:
            entry = std::make_unique<JSONAttribute<void*>>(key, iviType, std::move(name));
            break;
        case kViSession:
            entry = std::make_unique<JSONAttribute<unsigned int>>(key, iviType, std::move(name));
            break;
        case kViBoolean:
            entry = std::make_unique<JSONAttribute<unsigned short>>(key, iviType, std::move(name));
            break;
        default:
            return;
    }
    // Every entry before it is indexed, and this one is indexed by the key it was made with.
    indexNewEntries();
    // The pointer is released only after push_back succeeded: if growing the list throws, the
    // unique_ptr still frees the entry.
    entries_->push_back(entry.get());
    entry.release();
    // The new entry's value is set right after it is added: index it now and keep the key's
    // first entry as the one found last, so that the lookups that follow compare the key
    // instead of hashing it again.
    index(key);
    // Advanced after index(), which records the current indexed_ as the position of the new entry.
    ++indexed_;
    // For a repeated key this is the earlier entry: adding A a second time and then setting A's
    // value changes the first A, and the new entry keeps its default.
    remember(nodes_.back()->second, key);
}

template <typename T>
JSONAttributeFacade<T>::JSONAttributeFacade(JSONAttributeContainerInterface& container, AttributeKey key)
    : container_(container), key_(std::move(key)) {
    // Checks key_, since `key` has been moved from. The test also makes this entry the one found
    // last, which speeds up the accesses that follow.
    if (!container_.contains(key_)) {
        raiseNoEntry("impexp/importexport/JSONAttributeFacade", 53, key_.id);
    }
}

// The constructor is defined in this file, so each value type needs its instantiation here for
// other files to link.
template class JSONAttributeFacade<int>;
template class JSONAttributeFacade<long>;
template class JSONAttributeFacade<double>;
template class JSONAttributeFacade<std::string>;
template class JSONAttributeFacade<void*>;
template class JSONAttributeFacade<unsigned int>;
template class JSONAttributeFacade<unsigned short>;

AttributePtr JSONAttributeFacadeFactory::create(const AttributeKey& key) {
    // With JSONAttributeContainer, an absent key already raises ERR_INVALID_ATTRIBUTE here, before
    // any type is compared.
    switch (container_.getIviType(key)) {
        case kViInt32:
            return std::make_shared<JSONAttributeFacade<int>>(container_, key);
        case kViInt64:
            return std::make_shared<JSONAttributeFacade<long>>(container_, key);
        case kViReal64:
            return std::make_shared<JSONAttributeFacade<double>>(container_, key);
        case kViString:
            return std::make_shared<JSONAttributeFacade<std::string>>(container_, key);
        case kViAddr:
            return std::make_shared<JSONAttributeFacade<void*>>(container_, key);
        case kViSession:
            return std::make_shared<JSONAttributeFacade<unsigned int>>(container_, key);
        case kViBoolean:
            return std::make_shared<JSONAttributeFacade<unsigned short>>(container_, key);
        default:
            break;
    }
    static const qverr::ErrorSite site =
        IMPEXP_SITE("impexp/importexport/JSONAttributeFacadeFactory", 31, "qvmxl::kErrorSoftwareFault");
    ErrorReport report(qvmxl::kErrorSoftwareFault, site);
    report.items().addComment("Unknown type when creating attribute facade!");
    report.raise();
}

JSONAttributeIterator::JSONAttributeIterator(JSONAttributeContainerInterface& container,
                                             AttributeFacadeFactoryInterface& factory, size_t index)
    : container_(&container), factory_(&factory), index_(kEnd) {
    // An index at or past the size becomes kEnd, so begin() of an empty container equals end().
    if (index != kEnd && index < container.size()) {
        index_ = index;
        key_ = container.getKey(index);
    }
}

AttributePtr JSONAttributeIterator::operator*() const {
    if (index_ == kEnd) {
        raiseOutOfRange("impexp/importexport/JSONAttributeIterator", 149, nullptr);
    }
    // The facade is made from the key, not the position: over A, B, A in a JSONAttributeContainer,
    // the third step reads the value of the first A again.
    return factory_->create(key_);
}

JSONAttributeIterator& JSONAttributeIterator::operator++() {
    if (index_ == kEnd) {
        raiseOutOfRange("impexp/importexport/JSONAttributeIterator", 149, nullptr);
    }
    ++index_;
    // The size is asked anew at each step, so entries appended during a walk are visited too.
    if (index_ < container_->size()) {
        key_ = container_->getKey(index_);
    } else {
        index_ = kEnd;
        // operator== compares keys as well, and end() holds an empty one. With the last key left
        // in place the walk would never equal end(), and the next increment would raise.
        key_ = AttributeKey{};
    }
    return *this;
}

bool JSONAttributeIterator::operator==(const JSONAttributeIterator& other) const {
    return container_ == other.container_ && factory_ == other.factory_ && index_ == other.index_ &&
           key_ == other.key_;
}

bool isNonExportableInherentAttribute(uint32_t id) {
    return (id >= 1050002 && id <= 1050007) || id == 1050021;
}

// The caller's iviType alone picks the value type; the source is not asked for its own. A type
// that does not fit either side raises kErrorSoftwareFault in copyAs().
void copyAttributeValue(int32_t iviType, IviAttributeBaseInterface& source,
                        IviAttributeBaseInterface& target) {
    switch (iviType) {
        case kViInt32:
            copyAs<int>(source, target);
            break;
        case kViInt64:
            copyAs<long>(source, target);
            break;
        case kViReal64:
            copyAs<double>(source, target);
            break;
        case kViString:
            copyAs<std::string>(source, target);
            break;
        case kViAddr:
            copyAs<void*>(source, target);
            break;
        case kViSession:
            copyAs<unsigned int>(source, target);
            break;
        case kViBoolean:
            copyAs<unsigned short>(source, target);
            break;
        default:
            break;
    }
}

}  // namespace impexp
