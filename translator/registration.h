// The registrations of the Lua translator: on the exported list, through which the
// outside translator manager creates translators of this library by name, and on the
// local list of the library's own translator sessions.
#pragma once

#include "koivi/xlator.h"
#include "support/status.h"

namespace qvxlator {

// An entry of the exported list, a circular doubly linked list with a sentinel head;
// entries add themselves at the tail when the library loads and would leave when destroyed,
// which the library's own never are.
class ExportedXlatorRegistration {
  public:
    ExportedXlatorRegistration(const char* name, CreateXlatorFunction create) noexcept;
    ~ExportedXlatorRegistration();
    ExportedXlatorRegistration(const ExportedXlatorRegistration&) = delete;
    ExportedXlatorRegistration& operator=(const ExportedXlatorRegistration&) = delete;

    // The first entry of exactly this name (byte comparison), or null.
    static const ExportedXlatorRegistration* find(const char* name) noexcept;

    ExportedXlatorRegistration* next;
    ExportedXlatorRegistration* previous;
    const char* name;
    CreateXlatorFunction create;

  private:
    struct HeadTag {};
    explicit constexpr ExportedXlatorRegistration(HeadTag) noexcept
        : next(this), previous(this), name(nullptr), create(nullptr) {}
    static ExportedXlatorRegistration& head() noexcept;
};

}  // namespace qvxlator

namespace qvxlatorlua {

constexpr const char* kTranslatorName = "mxlator_qvAmpora";

// The registration information of the translator: compact JSON, built at load; the empty
// text when it could not be built.
const char* registrationInfo() noexcept;

}  // namespace qvxlatorlua

// The translator of `name` from the exported list, for the outside translator manager;
// null with a negative status when there is none or it could not be made.
extern "C" __attribute__((visibility("default"))) qvxlator::Xlator* qvxlator_exported_create(
    const char* name, const char* registrationInfo, qverr::Status& status) noexcept;
