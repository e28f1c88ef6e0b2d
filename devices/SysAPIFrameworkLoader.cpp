/*
 * Creates configuration frameworks through qvsysInstantiateFramework3 along two separate paths and
 * searches the second one for a device by name. getFramework works in the calling thread and keeps
 * the first handle that reaches handle_. On the other path startFrameworkInitThread starts one
 * thread, run() leaves a framework or an error in the thread object, and getBackgroundFramework
 * joins the thread before it reads either. findPropertyBagByName builds on that path, so the start
 * has to come first. Where both guards are needed, the start guard is taken before the result
 * guard.
 */
#include "devices/SysAPIFrameworkLoader.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "devices/com/CQVComObject.h"
#include "support/json_report.h"
#include "support/qvapal/thread.h"
#include "support/qvapal/tstatus.h"
#include "support/sync/cqvcs.h"

namespace kosysapiaccessor {

SysAPIFrameworkLoader::SysAPIFrameworkLoader(const std::string& expertList) : expertList_(expertList) {}

SysAPIFrameworkLoader::~SysAPIFrameworkLoader() {
    delete handle_;
}

sysapicpp::FrameworkHandle& SysAPIFrameworkLoader::getFramework() {
    {
        qvapal::PlainLock lock(mutex_);
        if (handle_ != nullptr) {
            return *handle_;
        }
    }
    // Made without the mutex: the service may call the dynamic loader while it starts, which
    // waits for the loader's lock, and a thread that holds that lock while a library's
    // constructor runs may ask for the framework here. Threads that race each make one; the
    // first to take the mutex keeps its own, the others release theirs after it.
    constexpr int32_t kLine = 60;
    const std::wstring experts = sysapicpp::toWide(expertList_);
    qvsysapi::ImxSysFramework* framework = nullptr;
    const qvsysapi::HResult result = qvsysInstantiateFramework3(1, 0, 2, experts.c_str(), &framework);
    // Takes over the reference at once, so that both throws below release a framework the service
    // may have handed out along with an error.
    QVComRef<qvsysapi::ImxSysFramework> made(framework);
    if (result < 0) {
        throw sysapicpp::HResultException(result, sysapicpp::kFrameworkHandleSource, kLine);
    }
    if (!made) {
        // Success without a framework is a fault of the service; the next call tries again.
        throw sysapicpp::UnexpectedException(sysapicpp::kFrameworkHandleSource, kLine);
    }
    // Declared before the lock, so it is destroyed after the mutex is given back: a thread that
    // lost the race deletes its own handle without holding the mutex. The winner's release()
    // leaves nothing to delete.
    std::unique_ptr<sysapicpp::FrameworkHandle> handle(new sysapicpp::FrameworkHandle(made.detach()));
    qvapal::PlainLock lock(mutex_);
    if (handle_ == nullptr) {
        handle_ = handle.release();
    }
    return *handle_;
}

}  // namespace kosysapiaccessor

namespace qvslid {

namespace {

constexpr const char* kMgrSource = "dep_mirror/deps/qvslid/includes/qvslid/SysAPIFrameworkMgr";
constexpr const char* kSoftwareFault = "qvapalerr_softwareFaultAPALInternalUseOnly";
constexpr int32_t kSoftwareFaultCode = -52003;

// Records `code` at a site of the framework manager with its translator section.
void record(qverr::Status& status, int32_t code, int32_t line, const char* constant) {
    const qverr::ErrorSite site{kMgrSource, line, qverr::kComponent, constant};
    if (status.setCode(code, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    }
}

}  // namespace

// ---- Wide text ----

WideText::~WideText() {
    delete[] units_;
}

// Makes room for `units` units plus the closing zero. The array grows to the largest of the
// request, 127 and one and a half times the old capacity, so repeated appends do not reallocate
// each time: with capacity 127, a request for 130 gives 127 + 63 = 190, and one for 200 gives 200.
void WideText::reserve(uint64_t units, qverr::Status& status) {
    if (status.isError()) {
        return;
    }
    // A capacity of 0 means there is no array yet. Even a request for 0 units then allocates,
    // because assign and append write the closing zero through units_ afterwards.
    if (capacity_ != 0 && units <= capacity_) {
        return;
    }
    constexpr uint64_t kLargest = (uint64_t{1} << 62) - 1;
    uint64_t grown = units;
    if (grown < 127) {
        grown = 127;
    }
    if (grown < capacity_ + capacity_ / 2) {
        grown = capacity_ + capacity_ / 2;
    }
    // units_ is touched only after the new array exists, so a failure keeps the old text. The copy
    // takes length_ + 1 units to bring the closing zero along.
    wchar_t* bigger = units > kLargest ? nullptr : new (std::nothrow) wchar_t[grown + 1];
    if (bigger == nullptr) {
        const qverr::ErrorSite site{"Allocator", 32, qverr::kComponent, "qvapalerr_memoryFull"};
        status.setCode(-52000, site);
        return;
    }
    if (units_ != nullptr) {
        std::wmemcpy(bigger, units_, length_ + 1);
    } else {
        bigger[0] = L'\0';
    }
    delete[] units_;
    units_ = bigger;
    capacity_ = grown;
}

void WideText::assign(const wchar_t* text, qverr::Status& status) {
    if (status.isError()) {
        return;
    }
    // A null text counts as empty. A text that lies in this array is never longer than the
    // capacity, so reserve leaves the array where it is, and wmemmove copes with the overlap.
    const uint64_t n = text != nullptr ? std::wcslen(text) : 0;
    reserve(n, status);
    if (status.isError()) {
        return;
    }
    if (n != 0) {
        std::wmemmove(units_, text, n);
    }
    units_[n] = L'\0';
    length_ = n;
}

void WideText::append(const wchar_t* text, qverr::Status& status) {
    if (status.isError() || text == nullptr) {
        return;
    }
    const uint64_t n = std::wcslen(text);
    // The text may lie inside this array: remember where before the array moves.
    const bool inside = units_ != nullptr && text >= units_ && text <= units_ + length_;
    const uint64_t offset = inside ? static_cast<uint64_t>(text - units_) : 0;
    reserve(length_ + n, status);
    if (status.isError()) {
        return;
    }
    // Appending a text to itself works through the offset: for "abc" at offset 0 with n = 3, the
    // source is looked up in the array that reserve may have moved, and units 3 to 5 receive the
    // copy. The old closing zero is overwritten, so a new one follows.
    const wchar_t* source = inside ? units_ + offset : text;
    std::wmemmove(units_ + length_, source, n);
    length_ += n;
    units_[length_] = L'\0';
}

void WideText::push(wchar_t unit, qverr::Status& status) {
    const wchar_t pair[2] = {unit, L'\0'};
    if (unit == L'\0') {
        return;
    }
    append(pair, status);
}

// ---- The background framework ----

namespace {

class FrameworkInitThread : public nQVAPAL000::iThread {
  public:
    ~FrameworkInitThread() override {
        if (framework != nullptr) {
            framework->release();
        }
    }

    // Runs on the background thread. The service is called without the result guard, which this
    // method takes only to publish the outcome. Any result other than 0 counts as an error here,
    // positive ones included.
    void run() override {
        qverr::Status local;
        qvsysapi::ImxSysFramework* created = nullptr;
        const qvsysapi::HResult result = qvsysInstantiateFramework3(1, 0, 2, experts.c_str(), &created);
        if (result != 0) {
            record(local, result, 144, "error");
        } else if (created == nullptr) {
            record(local, kSoftwareFaultCode, 138, kSoftwareFault);
        }
        resultGuard().lock(0);
        status.copyFrom(local);
        if (!local.isError() && created != nullptr) {
            if (framework != nullptr) {
                framework->release();
            }
            // The stored pointer gets a reference of its own, because the one in `created` is
            // released below on every path. The destructor gives the stored one back.
            framework = created;
            framework->addRef();
        }
        resultGuard().unlock();
        if (created != nullptr) {
            created->release();
        }
    }

    static Wareloft::CqvCS& resultGuard() noexcept;

    WideText experts;
    qverr::Status status;
    qvsysapi::ImxSysFramework* framework = nullptr;
    nQVAPAL000::tThreadController* controller = nullptr;
};

// The process's thread object: null until the first start, never cleared afterwards.
FrameworkInitThread* gInitThread = nullptr;

}  // namespace

Wareloft::CqvCS& FrameworkInitThread::resultGuard() noexcept {
    return frameworkResultGuard();
}

namespace {

class GuardLock {
  public:
    explicit GuardLock(Wareloft::CqvCS& section) noexcept : section_(section) { section_.lock(-1); }
    ~GuardLock() { section_.unlock(); }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;

  private:
    Wareloft::CqvCS& section_;
};

}  // namespace

void startFrameworkInitThread(const wchar_t* expertList, qverr::Status& status) {
    if (status.isError()) {
        return;
    }
    GuardLock start(frameworkStartGuard());
    if (gInitThread != nullptr) {
        return;
    }
    auto* thread = new (std::nothrow) FrameworkInitThread;
    if (thread == nullptr) {
        const qverr::ErrorSite site{"Allocator", 32, qverr::kComponent, "qvapalerr_memoryFull"};
        status.setCode(-52000, site);
        return;
    }
    gInitThread = thread;
    thread->experts.assign(expertList, status);
    // A failed copy of the list takes the object away again, so a later call can try once more.
    if (status.isError()) {
        delete thread;
        gInitThread = nullptr;
        return;
    }
    thread->controller = new (std::nothrow) nQVAPAL000::tThreadController;
    nQVAPAL000::tStatus platform;
    if (thread->controller == nullptr) {
        platform.setCode(-52000, qverr::kComponent, "quarks/memory", 393);
    } else {
        thread->controller->startDefault(*thread, platform);
    }
    // A thread that could not start is reported through its own status, not the caller's:
    // gInitThread stays set, and getBackgroundFramework passes the failure on later.
    if (platform.code != 0) {
        GuardLock result(frameworkResultGuard());
        qverr::Status failure;
        platform.copyToStatus(failure);
        thread->status.mergeFrom(failure);
    }
}

qvsysapi::ImxSysFramework* getBackgroundFramework(qverr::Status& status) {
    if (status.isError()) {
        return nullptr;
    }
    GuardLock start(frameworkStartGuard());
    if (gInitThread == nullptr) {
        record(status, kSoftwareFaultCode, 251, kSoftwareFault);
        return nullptr;
    }
    if (gInitThread->controller != nullptr) {
        // Joined before the result guard is taken, because run() needs that guard to publish and
        // could otherwise never end. Clearing the controller makes later calls skip the join.
        gInitThread->controller->join();
        delete gInitThread->controller;
        gInitThread->controller = nullptr;
    }
    GuardLock result(frameworkResultGuard());
    qverr::Status local;
    local.mergeFrom(gInitThread->status);
    if (local.isError()) {
        status.mergeMove(local);
    }
    return gInitThread->framework;
}

// `out` is written only at the end, so on an error, an ambiguous name or a kFalse from find it
// keeps what the caller put there; the caller has to set it to null first. An enumeration without
// an eligible entry writes null.
void findPropertyBagByName(const wchar_t* name, qvsysapi::ImxSysPropertyBag** out, qverr::Status& status) {
    using namespace qvsysapi;
    if (status.isError()) {
        return;
    }
    if (name == nullptr || out == nullptr) {
        record(status, kSoftwareFaultCode, 317, kSoftwareFault);
        return;
    }
    ImxSysFramework* framework = getBackgroundFramework(status);
    if (framework == nullptr) {
        record(status, kSoftwareFaultCode, 329, kSoftwareFault);
        return;
    }
    QVComRef<ImxSysPropertyBag> filter;
    HResult result = framework->createPropertyBag(filter.out());
    if (result < 0 || !filter) {
        record(status, result < 0 ? result : kUnexpected, 439, "error");
        return;
    }
    filter->setString(tag::kAliasFilter, name);
    filter->setString(tag::kUserAlias, name);

    WideText scope;
    scope.assign(L"//localhost/", status);
    {
        GuardLock guard(frameworkResultGuard());
        scope.append(gInitThread->experts.c_str(), status);
    }
    if (status.isError()) {
        return;
    }
    QVComRef<ImxSysEnumItems> items;
    result = framework->find(scope.c_str(), 2, filter.get(), items.out());
    if (result == kFalse) {
        return;
    }
    if (result < 0) {
        record(status, result, 439, "error");
        return;
    }
    QVComRef<ImxSysPropertyBag> held;
    int candidates = 0;
    bool ambiguous = false;
    for (;;) {
        IUnknown* raw = nullptr;
        if (!items || items->next(1, &raw, nullptr) != kOk) {
            break;
        }
        QVComRef<IUnknown> item(raw);
        QVComRef<ImxSysPropertyBag> entry;
        if (!item ||
            item->queryInterface(kIID_ImxSysPropertyBag, reinterpret_cast<void**>(entry.out())) != kOk ||
            !entry) {
            continue;
        }
        int32_t eligible = 0;
        if (entry->getInt32(tag::kEligible, &eligible) != kOk || eligible != 1) {
            continue;
        }
        ++candidates;
        if (!held) {
            held = std::move(entry);
        } else {
            // Of two eligible entries, the one whose flag is 0 is kept. Flags 1 then 0 swap the
            // new entry in, 0 then 1 keep the held one, and two equal flags are ambiguous. Both
            // start at 0, so a getBool that writes nothing counts as 0.
            int32_t heldPreference = 0;
            int32_t newPreference = 0;
            held->getBool(tag::kPreferenceFlag, &heldPreference);
            entry->getBool(tag::kPreferenceFlag, &newPreference);
            if (heldPreference != 0) {
                held.reset();
            }
            if (newPreference == 0) {
                if (!held) {
                    held = std::move(entry);
                } else {
                    ambiguous = true;
                }
            } else if (!held) {
                ambiguous = true;
            }
        }
        // A third eligible entry is ambiguous whatever its flag.
        if (!held || candidates > 2) {
            ambiguous = true;
        }
        if (ambiguous) {
            break;
        }
    }
    if (ambiguous) {
        record(status, kAmbiguousName, 439, "error");
        return;
    }
    *out = held.detach();
}

}  // namespace qvslid
