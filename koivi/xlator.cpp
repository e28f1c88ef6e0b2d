#include "koivi/xlator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "koivi/gxErrorsParser.h"
#include "koivi/xlator_internal.h"
#include "support/json_report.h"
#include "support/process_lifetime.h"
#include "support/qvapal_codes.h"
#include "support/qvdynlib.h"
#include "support/report_members.h"

namespace qvxlator {

namespace {

// Reports of the translator core name its own unit, whatever file the code lives in.
constexpr const char* kSiteFile = "qvxlatorlua/includes/qvxlator/qvxlator";
const qverr::ErrorSite kSessionMemorySite{kSiteFile, 445, qverr::kComponent, "qvapalerr_memoryFull"};
const qverr::ErrorSite kNoStaticDescSite{kSiteFile, 511, qverr::kComponent, "qvapalerr_resourceNotFound"};
const qverr::ErrorSite kNoDynamicDescSite{kSiteFile, 536, qverr::kComponent, "qvapalerr_resourceNotFound"};
const qverr::ErrorSite kNoTranslatorKeySite{kSiteFile, 559, qverr::kComponent, "qvapalerr_resourceNotFound"};
const qverr::ErrorSite kReallocSite{kSiteFile, 164, qverr::kComponent, "qvapalerr_memoryFull"};

bool sameName(const qvhtl::BasicString& stored, const char* name, size_t length) noexcept {
    return stored.length() == length && std::memcmp(stored.c_str(), name, length) == 0;
}

// A translator whose creator returned nothing must still leave a failure behind: every
// caller treats "no translator" and "error in the status" as one.
void requireFailure(qverr::Status& status) noexcept {
    if (!status.isError()) {
        QVERR_SET_CODE(status, qvapalerr_memoryFull);
    }
}

Xlator* keep(Session* session, const char* name, Xlator* xlator, DestroyXlator* deleter,
             qverr::Status& status) noexcept {
    qvhtl::BasicString copy(name, status);
    if (!status.isError() &&
        session->xlators.emplaceBack(status, CreatedXlator{std::move(copy), xlator, deleter})) {
        return xlator;
    }
    deleter->destroy(xlator);
    return nullptr;
}

// The manager library and its four functions as the process bound them.
struct ManagerBinding {
    void* library = nullptr;
    ManagerCreateSessionFunction createSession = nullptr;
    ManagerDestroySessionFunction destroySession = nullptr;
    ManagerCreateXlatorFunction createXlator = nullptr;
    ManagerDestroyXlatorFunction destroyXlator = nullptr;
};

// The manager, once loaded, stays loaded for the process, as the libraries themselves do: a
// description runs while its call holds the session's lock, and a loader call there waits for
// the loader's lock, which a thread closing a library holds while that library's destructor
// closes the session (and a fork inside a load or unload leaves the child's loader
// inconsistent). So only the first description that needs it calls the loader, and its outcome
// holds for the process: a manager that could not be loaded or bound is not looked for again (a
// second try would call the loader under a session's lock in every later description), and every
// later description that needs it fails with that first failure. Written once, by the first
// attempt to take the slot (kBindingWriting), then read without a lock (kBindingPublished or
// kBindingFailed); never destroyed.
enum : int { kBindingNone, kBindingWriting, kBindingPublished, kBindingFailed };
ManagerBinding gManager;
std::atomic<int> gManagerState{kBindingNone};

qverr::Status& managerFailure() noexcept {
    static qvapal::NeverDestroyed<qverr::Status> failure;
    return *failure;
}

// Loads the manager and looks its functions up, with their failures in `status`; what a load
// that failed opened is given back.
bool loadManager(ManagerBinding& found, qverr::Status& status) noexcept {
    found.library = qvdynlib::load(kManagerLibrary, kManagerLoadFlags, status);
    void* library = found.library;
    found.createSession = reinterpret_cast<ManagerCreateSessionFunction>(
        qvdynlib::getSymbol(library, "qvxlatormgr_createSession", status));
    found.destroySession = reinterpret_cast<ManagerDestroySessionFunction>(
        qvdynlib::getSymbol(library, "qvxlatormgr_destroySession", status));
    found.createXlator = reinterpret_cast<ManagerCreateXlatorFunction>(
        qvdynlib::getSymbol(library, "qvxlatormgr_createXlator", status));
    found.destroyXlator = reinterpret_cast<ManagerDestroyXlatorFunction>(
        qvdynlib::getSymbol(library, "qvxlatormgr_destroyXlator", status));
    if (!status.isError()) {
        return true;
    }
    if (library != nullptr) {
        qvdynlib::unload(library);
    }
    found = ManagerBinding();
    return false;
}

// The process's manager, loading it when no description has yet. Threads that race here each
// load it; the first to take the slot keeps its opening (or its failure) for the process, and
// the others use what they found for their own description.
bool boundManager(ManagerBinding& manager, qverr::Status& status) noexcept {
    const int state = gManagerState.load(std::memory_order_acquire);
    if (state == kBindingPublished) {
        manager = gManager;
        return true;
    }
    if (state == kBindingFailed) {
        status.mergeFrom(managerFailure());
        return false;
    }
    ManagerBinding found;
    int expected = kBindingNone;
    if (!loadManager(found, status)) {
        if (gManagerState.compare_exchange_strong(expected, kBindingWriting, std::memory_order_acq_rel)) {
            managerFailure().mergeFrom(status);
            gManagerState.store(kBindingFailed, std::memory_order_release);
        }
        return false;
    }
    if (gManagerState.compare_exchange_strong(expected, kBindingWriting, std::memory_order_acq_rel)) {
        gManager = found;
        gManagerState.store(kBindingPublished, std::memory_order_release);
    }
    // A thread that lost the race keeps its opening too: the slot may hold another thread's
    // failure, which holds no library, and `found` must stay valid.
    manager = found;
    return true;
}

void clearManager(Session* session) noexcept {
    session->managerLibrary = nullptr;
    session->managerCreateSession = nullptr;
    session->managerDestroySession = nullptr;
    session->managerCreateXlator = nullptr;
    session->managerDestroyXlator = nullptr;
    session->managerSession = nullptr;
}

// Ends the session's manager session; the library stays loaded for the process.
void closeManager(Session* session) noexcept {
    if (session->managerDestroySession != nullptr && session->managerSession != nullptr) {
        session->managerDestroySession(session->managerSession);
    }
    clearManager(session);
}

// Binds the session to the process's manager and makes a manager session. A failure is
// remembered by the session so that later names fail at once; the next session makes a manager
// session again (the manager's loading is tried once per process, see boundManager).
bool openManager(Session* session, qverr::Status& status) noexcept {
    if (session->managerLibrary != nullptr) {
        return true;
    }
    if (session->ownStatus.isError()) {
        status.mergeFrom(session->ownStatus);
        return false;
    }
    ManagerBinding manager;
    if (boundManager(manager, status)) {
        session->managerLibrary = manager.library;
        session->managerCreateSession = manager.createSession;
        session->managerDestroySession = manager.destroySession;
        session->managerCreateXlator = manager.createXlator;
        session->managerDestroyXlator = manager.destroyXlator;
        session->managerSession = session->managerCreateSession(status);
    }
    if (!status.isError()) {
        return true;
    }
    closeManager(session);
    session->ownStatus.mergeFrom(status);
    return false;
}

void destroyNothing(Xlator* /*xlator*/) {}

// One record serves every session: it holds no state of its own.
Xlator defaultXlator{kXlatorInterfaceSize, &destroyNothing, &defaultTranslatorDescription, nullptr};

}  // namespace

// ---- registrations ----

LocalXlatorRegistration& LocalXlatorRegistration::head() noexcept {
    static LocalXlatorRegistration list{HeadTag{}};
    return list;
}

LocalXlatorRegistration::LocalXlatorRegistration(const char* name_, const char* registrationInfo_,
                                                 CreateXlatorFunction create_) noexcept
    : next(nullptr), previous(nullptr), name(name_), registrationInfo(registrationInfo_), create(create_) {
    LocalXlatorRegistration& list = head();
    next = &list;
    previous = list.previous;
    list.previous->next = this;
    list.previous = this;
}

LocalXlatorRegistration::~LocalXlatorRegistration() {
    if (name == nullptr) {
        return;  // the list head outlives every registration
    }
    previous->next = next;
    next->previous = previous;
    next = previous = this;
}

const LocalXlatorRegistration* LocalXlatorRegistration::find(const char* wanted) noexcept {
    const LocalXlatorRegistration& list = head();
    for (const LocalXlatorRegistration* node = list.next; node != &list; node = node->next) {
        if (std::strcmp(node->name, wanted) == 0) {
            return node;
        }
    }
    return nullptr;
}

Xlator* createDefaultTranslator(const char* /*name*/, const char* /*registrationInfo*/,
                                qverr::Status& status) noexcept {
    return status.isError() ? nullptr : &defaultXlator;
}

namespace {
// Whoever looks translators up gets the default registration too, which a program linked
// from the static library would otherwise drop.
[[maybe_unused]] __attribute__((used)) const LocalXlatorRegistration* const keepDefaultRegistration =
    &defaultXlatorRegistration;
}  // namespace

// ---- deleters ----

DestroyXlator::~DestroyXlator() = default;

void DestroyLocalXlator::destroy(Xlator* xlator) noexcept {
    if (xlator != nullptr && xlator->destroy != nullptr) {
        xlator->destroy(xlator);
    }
}

void DestroyExportedXlator::destroy(Xlator* xlator) noexcept {
    if (session_->managerDestroyXlator != nullptr) {
        session_->managerDestroyXlator(session_->managerSession, xlator);
    }
}

// ---- session ----

Session* createSession(qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    Session* session = new (std::nothrow) Session;
    if (session == nullptr) {
        if (status.setCode(qvapalerr_memoryFull, kSessionMemorySite)) {
            qverr::addReportObject(
                status, "qvxlator_debug",
                {qverr::ReportField::ofText("debug", "failed to allocate Session memory")});
        }
        return nullptr;
    }
    if (!session->xlators.reserve(kFirstXlatorSlots, status)) {
        destroySession(session);
        return nullptr;
    }
    return session;
}

void destroySession(Session* session) noexcept {
    if (session == nullptr) {
        return;
    }
    // Translators go before the manager session that made them, the manager session
    // before its library.
    for (CreatedXlator& entry : session->xlators) {
        if (entry.deleter != nullptr) {
            entry.deleter->destroy(entry.xlator);
        }
        entry.name = qvhtl::BasicString();
    }
    session->xlators = qvhtl::Vector<CreatedXlator>();
    closeManager(session);
    delete session;
}

Xlator* getTranslator(Session* session, const char* name, qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    const size_t length = std::strlen(name);
    for (const CreatedXlator& entry : session->xlators) {
        if (entry.xlator != nullptr && sameName(entry.name, name, length)) {
            return entry.xlator;
        }
    }

    if (const LocalXlatorRegistration* registration = LocalXlatorRegistration::find(name)) {
        Xlator* xlator = registration->create(registration->name, registration->registrationInfo, status);
        if (xlator == nullptr) {
            requireFailure(status);
            return nullptr;
        }
        return keep(session, name, xlator, &session->localDeleter, status);
    }

    if (!openManager(session, status)) {
        return nullptr;
    }
    Xlator* xlator = session->managerCreateXlator(session->managerSession, name, status, 0);
    if (xlator == nullptr) {
        requireFailure(status);
        return nullptr;
    }
    return keep(session, name, xlator, &session->managerDeleter, status);
}

char* getStaticDescription(Session* session, int32_t code, const char* xlatorName, uint32_t languageWord,
                           Allocator allocator, void* allocatorData, qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    Xlator* xlator = getTranslator(session, xlatorName, status);
    if (xlator == nullptr) {
        return nullptr;
    }
    if (xlator->getStaticDesc == nullptr) {
        if (status.setCode(qvapalerr_resourceNotFound, kNoStaticDescSite)) {
            qverr::addReportObject(
                status, "qvxlator_debug",
                {qverr::ReportField::ofText("debug", "xlator doesn't support getStaticDesc"),
                 qverr::ReportField::ofText("xlatorName", xlatorName)});
        }
        return nullptr;
    }
    return xlator->getStaticDesc(xlator, code, languageWord, allocator, allocatorData, status);
}

char* getDynamicDescription(Session* session, const char* reportJson, uint32_t languageWord,
                            const char* format, Allocator allocator, void* allocatorData,
                            qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    int64_t length = 0;
    const char* escaped =
        qverr::json::getString(qverr::json::findMember(reportJson, "translator"), nullptr, &length);
    if (escaped == nullptr || length == 0) {
        if (status.setCode(qvapalerr_resourceNotFound, kNoTranslatorKeySite)) {
            qverr::addReportObject(
                status, "qvxlator_debug",
                {qverr::ReportField::ofText("debug", "could not find translator key in json"),
                 qverr::ReportField::ofText("json", reportJson != nullptr ? reportJson : "")});
        }
        return nullptr;
    }
    char* name = detail::unescapedCopy(escaped, length, status);
    if (name == nullptr) {
        return nullptr;
    }
    char* result = nullptr;
    if (Xlator* xlator = getTranslator(session, name, status)) {
        if (xlator->getDynamicDesc != nullptr) {
            result = xlator->getDynamicDesc(xlator, reportJson, languageWord, format, allocator,
                                            allocatorData, status);
        } else if (status.setCode(qvapalerr_resourceNotFound, kNoDynamicDescSite)) {
            qverr::addReportObject(
                status, "qvxlator_debug",
                {qverr::ReportField::ofText("debug", "xlator doesn't support getDynamicDesc"),
                 qverr::ReportField::ofText("xlatorName", name)});
        }
    }
    std::free(name);
    return result;
}

void* reallocAllocator(void* pointer, size_t size, void* /*allocatorData*/, qverr::Status* status) noexcept {
    if (size == 0) {
        std::free(pointer);
        return nullptr;
    }
    if (status == nullptr) {
        return std::realloc(pointer, size);
    }
    if (status->isError()) {
        return nullptr;
    }
    void* grown = std::realloc(pointer, size);
    if (grown == nullptr && status->setCode(qvapalerr_memoryFull, kReallocSite)) {
        qverr::addReportObject(*status, "qvxlator_debug",
                               {qverr::ReportField::ofText("debug", "realloc failed")});
    }
    return grown;
}

}  // namespace qvxlator
