// Translators turn a status code, or a status report, into text in a given language.
// They are known by name: the translators registered inside this library are found on
// the local registration list, every other name is asked of the outside translator
// manager "libqvxlator.so.1". A translator session is the short-lived object of one
// description request: it creates each translator it needs once, by name, and releases
// them all when it ends. The manager library itself is loaded once for the process, by the
// first session that needs it, and stays loaded: descriptions run under a session's lock,
// where a call of the dynamic loader could wait for ever (xlator.cpp says how).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "abi/xlator_abi.h"
#include "support/qvhtl/basic_string.h"
#include "support/qvhtl/vector.h"
#include "support/status.h"

namespace qvxlator {

// The manager and the translators record their failures into the caller's status as it
// lies in memory.
static_assert(sizeof(qverr::Status) == 24 && std::is_standard_layout<qverr::Status>::value,
              "qverr::Status crosses into the translator manager");

constexpr const char* kDefaultXlatorName = "qvxlator_default";
constexpr int32_t kManagerLoadFlags = 2;  // immediate binding

// A translator this library provides itself. Registrations are static objects: each adds
// itself to the end of the process-wide list when the library loads and would leave it when
// destroyed, which the library's own never are. The list is read without a lock.
class LocalXlatorRegistration {
  public:
    LocalXlatorRegistration(const char* name, const char* registrationInfo,
                            CreateXlatorFunction create) noexcept;
    ~LocalXlatorRegistration();
    LocalXlatorRegistration(const LocalXlatorRegistration&) = delete;
    LocalXlatorRegistration& operator=(const LocalXlatorRegistration&) = delete;

    // The first registration of exactly this name, or null.
    static const LocalXlatorRegistration* find(const char* name) noexcept;

    LocalXlatorRegistration* next;
    LocalXlatorRegistration* previous;
    const char* name;
    const char* registrationInfo;
    CreateXlatorFunction create;

  private:
    struct HeadTag {};
    explicit constexpr LocalXlatorRegistration(HeadTag) noexcept
        : next(this), previous(this), name(nullptr), registrationInfo(nullptr), create(nullptr) {}
    static LocalXlatorRegistration& head() noexcept;
};

// The registration of kDefaultXlatorName with the information "{}". Defined with the
// other load-time objects of the library, which fixes its place in the load order.
extern LocalXlatorRegistration& defaultXlatorRegistration;

struct Session;

// Releases a translator record the way its creator expects.
class DestroyXlator {
  public:
    virtual ~DestroyXlator();
    virtual void destroy(Xlator* xlator) noexcept = 0;
};

// Translators of the local registrations release themselves.
class DestroyLocalXlator final : public DestroyXlator {
  public:
    void destroy(Xlator* xlator) noexcept override;
};

// Translators of the manager go back to the manager session that made them.
class DestroyExportedXlator final : public DestroyXlator {
  public:
    explicit DestroyExportedXlator(Session* session) noexcept : session_(session) {}
    void destroy(Xlator* xlator) noexcept override;

  private:
    Session* session_;
};

struct CreatedXlator {
    qvhtl::BasicString name;
    Xlator* xlator;
    DestroyXlator* deleter;
};

struct Session {
    // The process's manager library once this session is bound to it (never closed by it).
    void* managerLibrary = nullptr;
    // Remembers a failure to bind the manager: later names fail at once with it.
    qverr::Status ownStatus;
    ManagerCreateSessionFunction managerCreateSession = nullptr;
    ManagerDestroySessionFunction managerDestroySession = nullptr;
    ManagerCreateXlatorFunction managerCreateXlator = nullptr;
    ManagerDestroyXlatorFunction managerDestroyXlator = nullptr;
    void* managerSession = nullptr;
    DestroyLocalXlator localDeleter;
    DestroyExportedXlator managerDeleter{this};
    qvhtl::Vector<CreatedXlator> xlators;
};

constexpr size_t kFirstXlatorSlots = 4;

// Null when the status held an error or the session could not be made (the status then
// holds the failure).
Session* createSession(qverr::Status& status) noexcept;
// Releases every translator, then the manager session; the manager library stays loaded.
void destroySession(Session* session) noexcept;

Xlator* getTranslator(Session* session, const char* name, qverr::Status& status) noexcept;

char* getStaticDescription(Session* session, int32_t code, const char* xlatorName, uint32_t languageWord,
                           Allocator allocator, void* allocatorData, qverr::Status& status) noexcept;
// The translator is the one the report names under "translator".
char* getDynamicDescription(Session* session, const char* reportJson, uint32_t languageWord,
                            const char* format, Allocator allocator, void* allocatorData,
                            qverr::Status& status) noexcept;

// The translator of codes from the status explanation files, registered under
// kDefaultXlatorName in every library; static descriptions only.
Xlator* createDefaultTranslator(const char* name, const char* registrationInfo,
                                qverr::Status& status) noexcept;

// The allocator this system passes to translators.
void* reallocAllocator(void* pointer, size_t size, void* allocatorData, qverr::Status* status) noexcept;

}  // namespace qvxlator
