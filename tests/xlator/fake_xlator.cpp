// A translator library for tests: provides translators by name through
// qvxlator_exported_create, with canned texts and failures chosen by the name.
//   "fake_full"         static and dynamic descriptions
//   "fake_static_only"  no dynamic description
//   "fake_failing"      both descriptions fail with -52006
// Any other name is refused with -52005. Destroying a translator reports
// "fake destroy <name>" through the process's qvxlator_test_event, when it has one.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "koivi/xlator.h"
#include "support/json_report.h"
#include "support/qvapal_codes.h"

namespace {

using qvxlator::Xlator;

// The base stays the first member: callers hold only its address, and the callbacks cast that
// pointer back to the whole object.
struct FakeXlator {
    Xlator base;
    std::string name;
};

const char kDynamicText[] =
    "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"Channel\",\"value\":\"CH1\"}],"
    "\"debug\":[{\"type\":\"comment\",\"key\":\"where\",\"value\":\"fake\"}]}";

// Copies the text with its terminator into memory from the caller's allocator, so the caller owns
// the result. The null first argument means there is no earlier block to resize.
char* handOut(const std::string& text, qvxlator::Allocator allocator, void* data, qverr::Status& status) {
    auto* buffer = static_cast<char*>(allocator(nullptr, text.size() + 1, data, &status));
    if (buffer == nullptr || status.isError()) {
        return nullptr;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

void fail(qverr::Status& status, const char* name) {
    // The name is added to the report only when the macro's result is true.
    if (QVERR_SET_CODE(status, qvapalerr_resourceNotFound)) {
        const qverr::json::Grower grower{&qverr::statusReportGrow, &status};
        char* p = qverr::json::beginObject(status.reportCursor(2), "fake_debug", grower);
        qverr::json::addString(p, "name", name, grower);
    }
}

void destroy(Xlator* xlator) {
    auto* fake = reinterpret_cast<FakeXlator*>(xlator);
    using Sink = void (*)(const char*);
    // Looked up at run time, so the library loads in processes that don't define the function;
    // there the lookup gives null and the event is skipped.
    if (auto sink = reinterpret_cast<Sink>(dlsym(RTLD_DEFAULT, "qvxlator_test_event"))) {
        // Must come before the delete, since the message reads the object's name.
        sink(("fake destroy " + fake->name).c_str());
    }
    delete fake;
}

char* staticDesc(Xlator* xlator, int32_t code, uint32_t languageWord, qvxlator::Allocator allocator,
                 void* data, qverr::Status& status) {
    auto* fake = reinterpret_cast<FakeXlator*>(xlator);
    if (fake->name == "fake_failing") {
        fail(status, fake->name.c_str());
        return nullptr;
    }
    char text[96];
    // Only the low byte of the language word is printed: 0x0409 gives 9. The longest text has 13 +
    // 11 + 13 + 3 = 40 characters, which fits the buffer with its terminator.
    std::snprintf(text, sizeof text, "Fake text of %d in language %u", code, languageWord & 0xFFu);
    return handOut(text, allocator, data, status);
}

char* dynamicDesc(Xlator* xlator, const char* /*report*/, uint32_t /*languageWord*/, const char* format,
                  qvxlator::Allocator allocator, void* data, qverr::Status& status) {
    auto* fake = reinterpret_cast<FakeXlator*>(xlator);
    // A format other than json1 fails in the same way as the failing translator. The name is
    // tested first, so fake_failing never looks at the format.
    if (fake->name == "fake_failing" || std::strcmp(format, "json1") != 0) {
        fail(status, fake->name.c_str());
        return nullptr;
    }
    return handOut(kDynamicText, allocator, data, status);
}

}  // namespace

// C linkage and default visibility let a loader find this function by its plain name. The caller
// receives an object that must be released through the destroy function in its own table.
extern "C" __attribute__((visibility("default"))) Xlator* qvxlator_exported_create(
    const char* name, const char* registrationInfo, qverr::Status& status) {
    // An error already in the status is left as it is, and nothing is created.
    if (status.isError()) {
        return nullptr;
    }
    const std::string wanted = name;
    if (wanted != "fake_full" && wanted != "fake_static_only" && wanted != "fake_failing") {
        if (QVERR_SET_CODE(status, qvapalerr_invalidParameter)) {
            const qverr::json::Grower grower{&qverr::statusReportGrow, &status};
            char* p = qverr::json::beginObject(status.reportCursor(2), "qvxlator_debug", grower);
            // Each call returns the position where the next one continues, so the fields appear in
            // this order; the manager test matches the message directly followed by the name.
            p = qverr::json::addString(p, "qvxlator_exported", "could not find xlator", grower);
            p = qverr::json::addString(p, "name", name, grower);
            qverr::json::addString(p, "registrationInfo", registrationInfo, grower);
        }
        return nullptr;
    }
    // A null entry in the last slot marks a translator without dynamic descriptions, so
    // fake_static_only never reaches dynamicDesc.
    auto* fake = new (std::nothrow) FakeXlator{{qvxlator::kXlatorInterfaceSize, &destroy, &staticDesc,
                                                wanted == "fake_static_only" ? nullptr : &dynamicDesc},
                                               wanted};
    if (fake == nullptr) {
        QVERR_SET_CODE(status, qvapalerr_memoryFull);
        return nullptr;
    }
    return &fake->base;
}
