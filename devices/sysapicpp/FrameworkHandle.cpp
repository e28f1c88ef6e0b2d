/*
 * Wraps the framework's COM-style interfaces for C++ callers: UTF-8 strings go in as wide text,
 * returned strings, bags and enumerators come back as C++ values, and negative results become
 * exceptions. FrameworkHandle calls the service through framework_ and queries it for another
 * interface where an operation needs one. References handed back are owned before a failure is
 * thrown, so the throw releases them. Notifications run the other way, from the service through
 * CmxNotificationHandler to the caller's NotificationHandler, and there exceptions are turned back
 * into result codes.
 */
#include "devices/sysapicpp/FrameworkHandle.h"

#include <cxxabi.h>
#include <cstdint>
#include <cstring>

#include "support/dsc/bstr.h"
#include "support/dsc/exception.h"
#include "support/dsc/utf8.h"
#include "support/wareloft/cqvbstr.h"

using namespace qvsysapi;

namespace sysapicpp {

// ---- Exceptions ----

HResultException::HResultException(HResult result, const char* file, int32_t line, std::string message)
    : message_(std::move(message)) {
    // The message stays out of the status: what() returns it, while the code and the site go into
    // status_, which getStatusReport() reads.
    const qverr::ErrorSite site{file, line, qverr::kComponent, nullptr};
    status_.setCodeWithLocation(result, site);
}

HResultException::HResultException(const HResultException& other)
    : std::exception(other), message_(other.message_) {
    status_.copyFrom(other.status_);
}

HResultException::~HResultException() = default;

// The text belongs to this exception, so the pointer is good only while the exception lives. It is
// empty when no message was given, as with judge's default argument.
const char* HResultException::what() const noexcept {
    return message_.c_str();
}

const char* HResultException::getStatusReport() const noexcept {
    // "{}" is an empty JSON object, so a status without a report still yields text that parses.
    return status_.report != nullptr ? status_.report : "{}";
}

// Takes a reference of its own and leaves the caller's alone. A null item is allowed and stays
// null.
ItemReference::ItemReference(IUnknown* item) noexcept : item_(item) {
    if (item_ != nullptr) {
        item_->addRef();
    }
}

ItemReference& ItemReference::operator=(const ItemReference& other) noexcept {
    // The new item is referenced before the old one is released. On self-assignment with a count
    // of 1 the count goes 1, 2, 1; releasing first would take it to 0 and destroy the item.
    if (other.item_ != nullptr) {
        other.item_->addRef();
    }
    if (item_ != nullptr) {
        item_->release();
    }
    item_ = other.item_;
    return *this;
}

ItemReference::~ItemReference() {
    if (item_ != nullptr) {
        item_->release();
    }
}

// ---- Text ----

std::wstring toWide(const std::string& utf8) {
    size_t length = utf8.size();
    // Text longer than UINT32_MAX bytes is cut, not rejected. utf8[length] is then the first byte
    // left out, and if it is a continuation byte (10xxxxxx) the cut falls inside a character. For
    // E2 82 AC cut before 82, one step back leaves E2 out as well, so no half character is
    // converted.
    if (length > UINT32_MAX) {
        length = UINT32_MAX;
        // Step back to the first byte of the character that would be split.
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    const char* begin = utf8.data();
    const char* end = begin + length;
    // The first pass only counts, so that the buffer is allocated once at its final size. Both
    // passes must get the same range, or the text may not fit the buffer.
    const uint64_t count = qv::dsc::Utf8ToWideLength(begin, end);
    std::wstring wide(static_cast<size_t>(count), L'\0');
    if (count != 0) {
        qv::dsc::Utf8ToWide(begin, end, &wide[0], &wide[0] + count);
    }
    return wide;
}

std::string toUtf8(const wchar_t* text) {
    // Null and empty text both give an empty string, so callers need no null test for a string
    // that was left unset.
    if (text == nullptr || *text == L'\0') {
        return std::string();
    }
    const uint64_t bytes = qv::dsc::WideToUtf8Length(text);
    std::string out(static_cast<size_t>(bytes), '\0');
    qv::dsc::WideToUtf8(text, text + std::wcslen(text), &out[0], &out[0] + bytes);
    return out;
}

// ---- Property bags ----

PropertyBagHandle::PropertyBagHandle(IUnknown* bag) {
    // A successful query hands over a reference and bag_ keeps it, so no addRef follows. The
    // caller still has to release its own.
    void* first = nullptr;
    // A null bag, a refused query and a null answer raise the same exception, so a handle built
    // here has a non-null bag_.
    if (bag == nullptr || bag->queryInterface(kIID_ImxSysPropertyBag, &first) != kOk || first == nullptr) {
        throw UnexpectedException(kPropertyBagHandleSource, kLineAccessorQuery);
    }
    bag_ = static_cast<ImxSysPropertyBag*>(first);
}

PropertyBagHandle::PropertyBagHandle(const PropertyBagHandle& other) noexcept : bag_(other.bag_) {
    if (bag_ != nullptr) {
        bag_->addRef();
    }
}

PropertyBagHandle& PropertyBagHandle::operator=(const PropertyBagHandle& other) noexcept {
    // Referenced first and released second for the same reason as in ItemReference: assigning a
    // handle to itself must not drop the last reference.
    if (other.bag_ != nullptr) {
        other.bag_->addRef();
    }
    if (bag_ != nullptr) {
        bag_->release();
    }
    bag_ = other.bag_;
    return *this;
}

PropertyBagHandle::~PropertyBagHandle() {
    if (bag_ != nullptr) {
        bag_->release();
    }
}

namespace {

// Only a negative code is a failure. After any other code the getters return their local variable,
// which starts at zero in case the call left it unwritten.
void judgeRead(HResult result) {
    if (result < 0) {
        throw HResultException(result, kPropertyBagHandleSource, kLineGetProperty);
    }
}

}  // namespace

bool PropertyBagHandle::hasTag(uint32_t tag) const {
    // Only kOk counts as present. Any other answer, a failure included, reads as absent and raises
    // nothing.
    return bag_->hasTag(tag) == kOk;
}

void PropertyBagHandle::setString(uint32_t tag, const std::string& utf8) const {
    // The temporary wide string lives until the whole call has returned, so the pointer stays
    // valid while the bag reads it.
    setWideString(tag, toWide(utf8).c_str());
}

void PropertyBagHandle::setWideString(uint32_t tag, const wchar_t* text) const {
    const HResult result = bag_->setString(tag, text);
    if (result < 0) {
        throw HResultException(result, kPropertyBagHandleSource, kLineSetProperty);
    }
}

bool PropertyBagHandle::getBool(uint32_t tag) const {
    int32_t value = 0;
    judgeRead(bag_->getBool(tag, &value));
    // The bag passes booleans as int32_t, and any nonzero value is true: 2 reads as true just as 1
    // does.
    return value != 0;
}

int32_t PropertyBagHandle::getInt32(uint32_t tag) const {
    int32_t value = 0;
    judgeRead(bag_->getInt32(tag, &value));
    return value;
}

uint32_t PropertyBagHandle::getUInt32(uint32_t tag) const {
    uint32_t value = 0;
    judgeRead(bag_->getUInt32(tag, &value));
    return value;
}

Guid PropertyBagHandle::getGuid(uint32_t tag) const {
    Guid value{};
    judgeRead(bag_->getGuid(tag, &value));
    return value;
}

std::string PropertyBagHandle::getString(uint32_t tag) const {
    // The wrapper owns the string that the bag writes into it, so the text is freed after the
    // conversion and also when judgeRead throws.
    CqvBStr value;
    judgeRead(bag_->getString(tag, &value));
    return toUtf8(value.get());
}

PropertyBagAccessor newEmptyBagAccessor() {
    // The local reference ends with this function, and the accessor built from it keeps the bag
    // alive afterwards. The cast picks the interface base of an object that has several bases.
    QVComRef<QVDynamicPropertyBag> bag(QVDynamicPropertyBag::createInstance());
    return PropertyBagAccessor(static_cast<ImxSysPropertyBag4*>(bag.get()));
}

// ---- The handle ----

namespace {

constexpr const char* kSource = kFrameworkHandleSource;

// Raises negative results only; success codes other than kOk pass. `line` goes into the error site
// and is what tells the failing operation apart, so an operation should keep its own number.
void judge(HResult result, int32_t line, const std::string& message = std::string()) {
    if (result < 0) {
        throw HResultException(result, kSource, line, message);
    }
}

// A newer generation of the framework, released at the end of the scope. A framework
// that does not answer the identifier raises the query's result at the operation's line.
template <typename I>
QVComRef<I> generation(ImxSysFramework* framework, const Guid& iid, int32_t line) {
    QVComRef<I> newer;
    const HResult result = framework->queryInterface(iid, reinterpret_cast<void**>(newer.out()));
    // A query that succeeds without giving a pointer is raised as kNoInterface, so callers can use
    // the returned reference without a null test.
    if (result < 0 || !newer) {
        throw HResultException(result < 0 ? result : kNoInterface, kSource, line);
    }
    return newer;
}

// Takes over a string the service handed back and converts it.
std::string takeString(wchar_t* text) {
    CqvBStr owned(text, true);
    return toUtf8(owned.get());
}

// Takes over the enumerator's reference, which is why callers pass detach(). A null enumerator
// gives an empty list.
AccessorList collect(ImxSysEnumItems* items) {
    QVComRef<ImxSysEnumItems> owned(items);
    AccessorList list;
    if (!owned) {
        return list;
    }
    for (;;) {
        IUnknown* raw = nullptr;
        // Items are fetched one at a time, so no fetched count is asked for. Any result but kOk
        // ends the walk, so a failure midway returns what was gathered up to then.
        if (owned->next(1, &raw, nullptr) != kOk) {
            break;
        }
        QVComRef<IUnknown> item(raw);
        void* bag = nullptr;
        // An item that does not answer as a property bag is left out, so the list can be shorter
        // than the enumeration. The query's reference is held until the accessor has been built.
        if (item && item->queryInterface(kIID_ImxSysPropertyBag, &bag) == kOk && bag != nullptr) {
            QVComRef<ImxSysPropertyBag> held(static_cast<ImxSysPropertyBag*>(bag));
            list.emplace_back(held.get());
        }
    }
    return list;
}

// Walks like collect but keeps items as they come, without querying them. With three items of
// which one is no property bag, collect returns two entries and this returns three.
ItemList collectItems(ImxSysEnumItems* items) {
    QVComRef<ImxSysEnumItems> owned(items);
    ItemList list;
    if (!owned) {
        return list;
    }
    for (;;) {
        IUnknown* raw = nullptr;
        if (owned->next(1, &raw, nullptr) != kOk) {
            break;
        }
        QVComRef<IUnknown> item(raw);
        list.emplace_back(item.get());
    }
    return list;
}

PropertyBagAccessor accessorOf(ImxSysPropertyBag* handedBack) {
    // The reference handed back is released on return, after the accessor has been built from it.
    QVComRef<ImxSysPropertyBag> owned(handedBack);
    return PropertyBagAccessor(owned.get());
}

}  // namespace

FrameworkHandle::~FrameworkHandle() {
    // Null as long as subscribe() has not been called, since the handler is created there on first
    // use.
    if (notificationHandler_ != nullptr) {
        notificationHandler_->release();
    }
    if (framework_ != nullptr) {
        framework_->release();
    }
}

PropertyBagAccessor FrameworkHandle::createPropertyBag() {
    ImxSysPropertyBag* bag = nullptr;
    const HResult result = framework_->createPropertyBag(&bag);
    if (result < 0) {
        // A bag handed back together with a failure is owned here, so it is released when judge
        // throws.
        QVComRef<ImxSysPropertyBag> drop(bag);
        judge(result, 215);
    }
    return accessorOf(bag);
}

AccessorList FrameworkHandle::findPropertyBagsByText(const std::string& text) {
    const std::wstring wide = toWide(text);
    ImxSysEnumItems* items = nullptr;
    const HResult result = framework_->findByText(wide.c_str(), &items);
    // Owned before the result is judged, so an enumerator that comes with a failure is released by
    // the throw. On success detach() passes the reference on, and collect releases it once.
    QVComRef<ImxSysEnumItems> owned(items);
    judge(result, 230);
    return collect(owned.detach());
}

AccessorList FrameworkHandle::findPropertyBags(const std::string& scope, uint32_t mode,
                                               const PropertyBagHandle& filter) {
    const std::wstring wide = toWide(scope);
    ImxSysEnumItems* items = nullptr;
    const HResult result = framework_->find(wide.c_str(), mode, filter.bag(), &items);
    QVComRef<ImxSysEnumItems> owned(items);
    judge(result, 247);
    return collect(owned.detach());
}

std::vector<std::string> FrameworkHandle::listNames(const std::string& text) {
    const std::wstring wide = toWide(text);
    ImxSysEnumNames* names = nullptr;
    const HResult result = framework_->listNames(wide.c_str(), &names);
    QVComRef<ImxSysEnumNames> owned(names);
    judge(result, 261);
    std::vector<std::string> list;
    // A null enumerator skips the loop and gives an empty list. Each name belongs to this side
    // once fetched, and takeString frees it after converting it.
    while (owned) {
        wchar_t* name = nullptr;
        if (owned->next(1, &name, nullptr) != kOk) {
            break;
        }
        list.push_back(takeString(name));
    }
    return list;
}

PropertyBagAccessor FrameworkHandle::getPropertyBagByText(const std::string& text) {
    const std::wstring wide = toWide(text);
    ImxSysPropertyBag* bag = nullptr;
    const HResult result = framework_->getByText(wide.c_str(), &bag);
    if (result < 0) {
        QVComRef<ImxSysPropertyBag> drop(bag);
        judge(result, 287);
    }
    return accessorOf(bag);
}

ItemList FrameworkHandle::listItems(const std::string& text) {
    const std::wstring wide = toWide(text);
    ImxSysEnumItems* items = nullptr;
    const HResult result = framework_->listItems(wide.c_str(), &items);
    QVComRef<ImxSysEnumItems> owned(items);
    judge(result, 302);
    return collectItems(owned.detach());
}

void FrameworkHandle::subscribe(const std::string& name, NotificationHandler* context) {
    const std::wstring wide = toWide(name);
    // One handler object serves every subscription of this handle; the context passed with each
    // call tells the receivers apart. The context goes over as a raw pointer and nothing here
    // keeps it alive, so the caller must do so for as long as notifications can arrive.
    if (notificationHandler_ == nullptr) {
        notificationHandler_ = CQVComObject<CmxNotificationHandler>::createInstance();
    }
    judge(framework_->subscribe(wide.c_str(), notificationHandler_, context), 329);
}

void FrameworkHandle::unsubscribe(const std::string& name) {
    const std::wstring wide = toWide(name);
    // A subscription is ended through the same service call with a null handler and context. The
    // result is not judged, so a failure code does not reach the caller.
    framework_->subscribe(wide.c_str(), nullptr, nullptr);
}

HResult FrameworkHandle::submitTags(const PropertyBagHandle& bag, const std::vector<uint32_t>& tags,
                                    bool flag) {
    // An empty list is refused before the service is called, so the call below has at least one
    // tag behind tags.data().
    if (tags.empty()) {
        throw InvalidArgException(kSource, 349);
    }
    const HResult result =
        framework_->submitTags(bag.bag(), static_cast<uint32_t>(tags.size()), tags.data(), flag ? 1 : 0);
    judge(result, 354);
    // Failures have been thrown by now, so what the caller gets is a non-negative code, which may
    // differ from kOk.
    return result;
}

void FrameworkHandle::submitTextNumber(const std::string& text, uint32_t value) {
    judge(framework_->submitTextNumber(toWide(text).c_str(), value), 362);
}

HResult FrameworkHandle::forwardArguments(const std::string& text, uint32_t value) {
    const HResult result = framework_->forwardArguments(toWide(text).c_str(), value);
    judge(result, 368);
    return result;
}

bool FrameworkHandle::checkTextPair(const std::string& first, const std::string& second, int32_t value,
                                    std::string& out1, std::string& out2) {
    int32_t flag = 0;
    CqvBStr text1;
    CqvBStr text2;
    judge(framework_->checkTextPair(toWide(first).c_str(), toWide(second).c_str(), value, &flag, &text1,
                                    &text2),
          384);
    // Reached only on success. When judge throws, out1 and out2 keep the values the caller had in
    // them.
    out1 = toUtf8(text1.get());
    out2 = toUtf8(text2.get());
    return flag != 0;
}

bool FrameworkHandle::checkPropertyBag(const PropertyBagHandle& bag, bool flag, std::string& explanation) {
    int32_t answer = 0;
    CqvBStr text;
    const HResult result = framework_->checkPropertyBag(bag.bag(), flag ? 1 : 0, &answer, &text);
    // Set before the result is judged, unlike in checkTextPair, so the service's text reaches the
    // caller on failure too. The same text becomes the exception's message.
    explanation = toUtf8(text.get());
    judge(result, 403, explanation);
    return answer != 0;
}

void FrameworkHandle::submitThreeTexts(const std::string& a, const std::string& b, const std::string& c) {
    judge(framework_->submitThreeTexts(toWide(a).c_str(), toWide(b).c_str(), toWide(c).c_str()), 418);
}

void FrameworkHandle::describePropertyBag(const PropertyBagHandle& bag, uint32_t value, std::string& out) {
    CqvBStr text;
    judge(framework_->describePropertyBag(bag.bag(), value, &text), 426);
    // Assigned after the judgement, so a failure leaves `out` untouched and the exception carries
    // no text from the service.
    out = toUtf8(text.get());
}

void FrameworkHandle::submitTextFlag(const std::string& text, bool flag) {
    judge(framework_->submitTextFlag(toWide(text).c_str(), flag ? 1 : 0), 441);
}

void FrameworkHandle::describeText(const std::string& text, bool flag, uint32_t value, std::string& out) {
    CqvBStr answer;
    judge(framework_->describeText(toWide(text).c_str(), flag ? 1 : 0, value, &answer), 454);
    out = toUtf8(answer.get());
}

void FrameworkHandle::submitTextsFlagBag(const std::string& a, const std::string& b, bool flag,
                                         const std::string& c, const PropertyBagHandle& bag) {
    judge(framework_->submitTextsFlagBag(toWide(a).c_str(), toWide(b).c_str(), flag ? 1 : 0,
                                         toWide(c).c_str(), bag.bag()),
          470);
}

void FrameworkHandle::submitTextsFlag(const std::string& a, const std::string& b, bool flag,
                                      const std::string& c) {
    judge(framework_->submitTextsFlag(toWide(a).c_str(), toWide(b).c_str(), flag ? 1 : 0, toWide(c).c_str()),
          487);
}

void FrameworkHandle::submitTextPair(const std::string& a, const std::string& b) {
    judge(framework_->submitTextPair(toWide(a).c_str(), toWide(b).c_str()), 499);
}

int32_t FrameworkHandle::queryTextNumber(const std::string& text, uint64_t value, std::string& explanation) {
    int32_t answer = 0;
    CqvBStr out;
    const HResult result = framework_->queryTextNumber(toWide(text).c_str(), value, &answer, &out);
    // Filled on success and failure alike, while the answer is returned only when the call did not
    // fail.
    explanation = toUtf8(out.get());
    judge(result, 515, explanation);
    return answer;
}

HResult FrameworkHandle::forwardFlag(bool flag, const std::string& text) {
    const HResult result = framework_->forwardFlag(flag ? 1 : 0, toWide(text).c_str());
    judge(result, 523);
    return result;
}

bool FrameworkHandle::checkPropertyBagFlags(const PropertyBagHandle& bag, bool flag1, bool flag2,
                                            std::string& explanation) {
    // One constant serves the query and the call, so a framework without this interface and a
    // failing operation are reported at the same line.
    constexpr int32_t kLine = 539;
    auto second = generation<ImxSysFramework2>(framework_, kIID_ImxSysFramework2, kLine);
    int32_t answer = 0;
    CqvBStr out;
    const HResult result =
        second->checkPropertyBagFlags(bag.bag(), flag1 ? 1 : 0, flag2 ? 1 : 0, &answer, &out);
    explanation = toUtf8(out.get());
    judge(result, kLine, explanation);
    return answer != 0;
}

PropertyBagAccessor FrameworkHandle::openPropertyBag(const std::string& name, const PropertyBagHandle& bag,
                                                     bool flag, std::string& explanation) {
    constexpr int32_t kLine = 556;
    auto second = generation<ImxSysFramework2>(framework_, kIID_ImxSysFramework2, kLine);
    const std::wstring wide = toWide(name);
    CqvBStr out;
    ImxSysPropertyBag* opened = nullptr;
    const HResult result = second->openPropertyBag(wide.c_str(), bag.bag(), flag ? 1 : 0, &out, &opened);
    // Held before the judgement, so a bag that comes with a failure is released. The explanation
    // is also copied out first, to be available to the caller when judge throws.
    QVComRef<ImxSysPropertyBag> handedBack(opened);
    explanation = toUtf8(out.get());
    judge(result, kLine, explanation);
    // With the flag set, the bag just opened is released on return and the caller gets a new one
    // from createPropertyBag(), whose own failure is raised at that operation's line.
    if (flag) {
        return createPropertyBag();
    }
    return PropertyBagAccessor(handedBack.get());
}

bool FrameworkHandle::checkTextNumber(const std::string& text, uint32_t value, std::string& explanation) {
    constexpr int32_t kLine = 585;
    // Throws before `explanation` is touched when the interface is not offered, so the caller's
    // string then keeps its old text.
    auto second = generation<ImxSysFramework2>(framework_, kIID_ImxSysFramework2, kLine);
    int32_t answer = 0;
    CqvBStr out;
    const HResult result = second->checkTextNumber(toWide(text).c_str(), value, &answer, &out);
    explanation = toUtf8(out.get());
    judge(result, kLine, explanation);
    return answer != 0;
}

AccessorList FrameworkHandle::findPropertyBagsByTextNewer(const std::string& text) {
    constexpr int32_t kLine = 596;
    // There is no fallback to findPropertyBagsByText: a framework that does not offer this
    // interface makes the operation throw.
    auto third = generation<ImxSysFramework3>(framework_, kIID_ImxSysFramework3, kLine);
    ImxSysEnumItems* items = nullptr;
    const HResult result = third->findByTextNewer(toWide(text).c_str(), &items);
    QVComRef<ImxSysEnumItems> owned(items);
    judge(result, kLine);
    return collect(owned.detach());
}

namespace {

QVComRef<ImxSysPropertyBagCollection> collectionOf(const AccessorList& list) {
    ImxSysPropertyBagCollection* raw = nullptr;
    const HResult created = qvsysCreatePropertyBagCollection(&raw);
    // Owned at once, so the collection is released if creation reports a failure or a later add is
    // refused.
    QVComRef<ImxSysPropertyBagCollection> collection(raw);
    judge(created, 772);
    // An empty list still yields a collection, just one with nothing added. The first bag that is
    // refused ends the import before the service is asked for anything.
    for (const PropertyBagAccessor& accessor : list) {
        judge(collection->add(accessor.bag()), 772);
    }
    // The import gets the pointer that the query returns, with its own reference; the one from
    // creation is released when this function ends.
    QVComRef<ImxSysPropertyBagCollection> forImport;
    judge(collection->queryInterface(kIID_ImxSysPropertyBagCollection,
                                     reinterpret_cast<void**>(forImport.out())),
          772);
    return forImport;
}

}  // namespace

ItemList FrameworkHandle::importItems(const std::string& name, const AccessorList& first,
                                      const AccessorList* second, int32_t value, const AccessorList& bags,
                                      bool flag, bool& inOut) {
    constexpr int32_t kLine = 666;
    const std::wstring wide = toWide(name);
    QVComRef<ImxSysPropertyBagCollection> firstCollection = collectionOf(first);
    QVComRef<ImxSysPropertyBagCollection> secondCollection;
    // A missing second list stays a null collection, which the service can tell from an empty
    // list, passed as an empty collection.
    if (second != nullptr) {
        secondCollection = collectionOf(*second);
    }
    // This copy keeps the bags referenced during the call. `pointers` only borrows from it and
    // adds no references, so `held` has to outlive the import.
    const AccessorList held(bags);
    std::vector<ImxSysPropertyBag*> pointers;
    for (const PropertyBagAccessor& accessor : held) {
        pointers.push_back(accessor.bag());
    }
    auto third = generation<ImxSysFramework3>(framework_, kIID_ImxSysFramework3, kLine);
    int32_t inOutValue = inOut ? 1 : 0;
    ImxSysEnumItems* results = nullptr;
    // The bags travel as a count and an array; an empty list is sent as 0 and null. inOutValue
    // goes in as 1 or 0 and may be rewritten by the service.
    const HResult result =
        third->importItems(wide.c_str(), firstCollection.get(), secondCollection.get(), value,
                           static_cast<uint32_t>(pointers.size()),
                           pointers.empty() ? nullptr : pointers.data(), flag ? 1 : 0, &inOutValue, &results);
    // The results are gathered before the code is looked at, so a failed import still hands over
    // the items it returned, inside the ImportException. Testing first would lose them and leave
    // the enumerator unreleased.
    ItemList items = collectItems(results);
    // Written back before the throw as well, so the caller sees the service's value after a failed
    // import.
    inOut = inOutValue != 0;
    if (result < 0) {
        throw ImportException(result, kSource, kLine, items);
    }
    return items;
}

void FrameworkHandle::describeTextPair(const std::string& a, bool flag, int32_t value, const std::string& b,
                                       uint32_t number, const PropertyBagHandle& bag, std::string& out1,
                                       std::string& out2) {
    constexpr int32_t kLine = 688;
    auto fourth = generation<ImxSysFramework4>(framework_, kIID_ImxSysFramework4, kLine);
    CqvBStr text1;
    CqvBStr text2;
    judge(fourth->describeTextPair(toWide(a).c_str(), flag ? 1 : 0, value, toWide(b).c_str(), number,
                                   bag.bag(), &text1, &text2),
          kLine);
    // Both texts are assigned only after success, as in checkTextPair.
    out1 = toUtf8(text1.get());
    out2 = toUtf8(text2.get());
}

void FrameworkHandle::describeTexts(const std::string& a, uint32_t value, const std::string& b,
                                    std::string& out) {
    constexpr int32_t kLine = 711;
    auto fifth = generation<ImxSysFramework5>(framework_, kIID_ImxSysFramework5, kLine);
    CqvBStr text;
    const HResult result = fifth->describeTexts(toWide(a).c_str(), value, toWide(b).c_str(), &text);
    // Copied out before the judgement, because the text serves as the exception's message and
    // stays with the caller after the throw.
    out = toUtf8(text.get());
    judge(result, kLine, out);
}

void FrameworkHandle::describeTextNumber(const std::string& text, uint32_t value, std::string& out) {
    constexpr int32_t kLine = 727;
    auto fifth = generation<ImxSysFramework5>(framework_, kIID_ImxSysFramework5, kLine);
    CqvBStr answer;
    const HResult result = fifth->describeTextNumber(toWide(text).c_str(), value, &answer);
    out = toUtf8(answer.get());
    judge(result, kLine, out);
}

void FrameworkHandle::describeTextNumberCompanion(const std::string& text, uint32_t value, std::string& out) {
    constexpr int32_t kLine = 742;
    // The operation is called on a separate interface here, not on ImxSysFramework5, so this can
    // fail where describeTextNumber works, and the other way round.
    auto companion = generation<ImxSysFrameworkCompanion>(framework_, kIID_ImxSysFrameworkCompanion, kLine);
    CqvBStr answer;
    const HResult result = companion->describeTextNumber(toWide(text).c_str(), value, &answer);
    out = toUtf8(answer.get());
    judge(result, kLine, out);
}

// ---- Notifications ----

HResult CmxNotificationHandler::notify(void* context, int32_t value, ImxSysEnumNames* names) {
    // Without a context there is no receiver, and the names are left unread. This test comes
    // first, so a call with both pointers null answers kFalse and not kNullPointer.
    if (context == nullptr) {
        return kFalse;
    }
    if (names == nullptr) {
        return kNullPointer;
    }
    // The service calls in here and expects a result code, so ordinary exceptions from the
    // conversion or the receiver are caught and translated.
    try {
        std::vector<std::string> list;
        for (;;) {
            wchar_t* name = nullptr;
            // The enumerator still belongs to the service, so it is read but not released here.
            // The fetched names are different: takeString frees each one.
            if (names->next(1, &name, nullptr) != kOk) {
                break;
            }
            list.push_back(takeString(name));
        }
        // The void pointer was made from a NotificationHandler* in subscribe(), so it must be cast
        // back to exactly that type. The receiver runs on the calling thread, and the service gets
        // its answer only when it returns.
        static_cast<NotificationHandler*>(context)->notify(value, list);
        return kOk;
    } catch (const HResultException& e) {
        // A receiver can choose the code that goes back to the service by throwing an
        // HResultException.
        return e.result();
    } catch (const abi::__forced_unwind&) {
        // This is how the runtime unwinds a cancelled thread. It must be rethrown, since glibc
        // aborts the process when it is swallowed, and its clause has to stand before the
        // catch-all.
        throw;
    } catch (...) {
        // Anything else, such as std::bad_alloc while the list grows, is reported as a plain
        // failure without its details.
        return kFail;
    }
}

}  // namespace sysapicpp
