/*
 * Keeps a circular list of translator creators keyed by name and, while the library loads, puts
 * this library's Lua translator on that list and on the local one. Both entries share the creator
 * createLocalXlator; the local entry also takes a pointer to the registration text, which
 * therefore has to be built first. A later request through qvxlator_exported_create walks the
 * exported list by name and calls the creator of the entry it finds, or records an
 * invalid-parameter error and returns null.
 */
#include "translator/registration.h"

#include <cstdlib>
#include <cstring>

#include "koivi/mxlate.h"
#include "support/process_lifetime.h"
#include "support/qvapal_codes.h"
#include "support/report_members.h"
#include "translator/codefold.h"
#include "translator/xlatorlua.h"

namespace qvxlator {

// The sentinel is built on the first call, so an entry can register during load whatever the order
// in which static objects are constructed.
ExportedXlatorRegistration& ExportedXlatorRegistration::head() noexcept {
    static ExportedXlatorRegistration list{HeadTag{}};
    return list;
}

// Links the entry in just before the sentinel. In an empty list the sentinel's previous is the
// sentinel itself, so the same four assignments work without a special case. The name pointer is
// kept, not copied, so the text must outlive the entry.
ExportedXlatorRegistration::ExportedXlatorRegistration(const char* name_,
                                                       CreateXlatorFunction create_) noexcept
    : next(nullptr), previous(nullptr), name(name_), create(create_) {
    ExportedXlatorRegistration& list = head();
    next = &list;
    previous = list.previous;
    list.previous->next = this;
    list.previous = this;
}

ExportedXlatorRegistration::~ExportedXlatorRegistration() {
    if (name == nullptr) {
        return;  // the head outlives every entry
    }
    previous->next = next;
    next->previous = previous;
    next = previous = this;
}

const ExportedXlatorRegistration* ExportedXlatorRegistration::find(const char* wanted) noexcept {
    const ExportedXlatorRegistration& list = head();
    // The walk stops at the sentinel, whose null name must not reach strcmp. With two entries of
    // one name, the one registered earlier wins.
    for (const ExportedXlatorRegistration* node = list.next; node != &list; node = node->next) {
        if (std::strcmp(node->name, wanted) == 0) {
            return node;
        }
    }
    return nullptr;
}

}  // namespace qvxlator

namespace qvxlatorlua {

namespace {

constexpr const char* kXlatorPrefix = "mxlator_";
// The driver name goes between these two pieces unescaped, so it must not contain characters that
// JSON requires to be escaped.
constexpr const char* kInfoBefore =
    "{\"qvxlatorlua_xlator\":\"mxlator\",\"qvxlatorlua_settings\":{\"driverName\":\"";
constexpr const char* kInfoAfter =
    "\",\"qvSharedErrorsDir\":\"$_qvShared32Dir/errors\",\"KOErrorsDir\":\"$_qvShared32Dir/koerrors\"}}";

// The registration text, owned by the library from its load on.
class RegistrationText {
  public:
    RegistrationText() noexcept {
        // Skips the 8 characters of the prefix without checking them: "mxlator_qvAmpora" gives
        // "qvAmpora". A translator name must therefore start with the prefix.
        const char* driverName = kTranslatorName + std::strlen(kXlatorPrefix);
        const size_t length = std::strlen(kInfoBefore) + std::strlen(driverName) + std::strlen(kInfoAfter);
        text_ = static_cast<char*>(std::malloc(length + 1));
        if (text_ != nullptr) {
            std::strcpy(text_, kInfoBefore);
            std::strcat(text_, driverName);
            std::strcat(text_, kInfoAfter);
        }
    }
    ~RegistrationText() { std::free(text_); }
    RegistrationText(const RegistrationText&) = delete;
    RegistrationText& operator=(const RegistrationText&) = delete;

    const char* text() const noexcept { return text_ != nullptr ? text_ : ""; }

  private:
    char* text_ = nullptr;
};

const qverr::ErrorSite kNoExportedXlatorSite{"qvxlator/exported", 45, "qvampora",
                                             "qvapalerr_invalidParameter"};

// Load order: the text, the exported entry, then the local entry. They are built ahead of
// the library's other load-time objects, so the default translator registered there
// comes after this translator on the local list. Like those, they never leave
// (support/process_lifetime.h).
__attribute__((init_priority(1000))) qvapal::NeverDestroyed<RegistrationText> gRegistrationText;
__attribute__((init_priority(1000))) qvapal::NeverDestroyed<qvxlator::ExportedXlatorRegistration>
    gExportedRegistration(kTranslatorName, &createLocalXlator);
__attribute__((init_priority(1000))) qvapal::NeverDestroyed<qvxlator::LocalXlatorRegistration>
    gLocalRegistration(kTranslatorName, gRegistrationText->text(), &createLocalXlator);
// The library returns and records only codes of its own range: codes of lower layers are
// folded before they are described and stored.
qvapal::NeverDestroyed<qvmxl::CodeFoldingRegistration> gCodeFolding(&qvmxl::mapErrorCode);

}  // namespace

const char* registrationInfo() noexcept {
    return gRegistrationText->text();
}

}  // namespace qvxlatorlua

extern "C" qvxlator::Xlator* qvxlator_exported_create(const char* name, const char* registrationInfo,
                                                      qverr::Status& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    // Null becomes the empty text, because find compares with strcmp and the report fields below
    // use the same pointers.
    const char* wanted = name != nullptr ? name : "";
    const char* info = registrationInfo != nullptr ? registrationInfo : "";
    if (const qvxlator::ExportedXlatorRegistration* entry =
            qvxlator::ExportedXlatorRegistration::find(wanted)) {
        return entry->create(entry->name, info, status);
    }
    if (status.setCode(qvapalerr_invalidParameter, qvxlatorlua::kNoExportedXlatorSite)) {
        qverr::addReportObject(status, "qvxlator_debug",
                               {qverr::ReportField::ofText("qvxlator_exported", "could not find xlator"),
                                qverr::ReportField::ofText("name", wanted),
                                qverr::ReportField::ofText("registrationInfo", info)});
    }
    return nullptr;
}
