// The status record through which operations report their outcome: a 32-bit code and a
// JSON report held in one growable buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef QV_COMPONENT_WORD
#error "QV_COMPONENT_WORD must name the library the code is built into"
#endif

namespace qverr {

// One place in the code that raises a code. Built once per raise site by QVERR_SET_CODE.
struct ErrorSite {
    const char* file;
    int32_t line;
    const char* component;      // null writes no "component" member
    const char* errorConstant;  // the source text of the code argument
};

class Status;

// Provides, grows (size above the capacity) and frees (size 0) a status's report buffer.
using ReportAllocator = bool (*)(Status& status, uint32_t size);

class Status {
  public:
    // The layout crosses into an outside library by address: keep the field order.
    int32_t code;
    uint32_t reportCapacity;
    ReportAllocator reportAllocator;
    char* report;

    Status() noexcept : code(0), reportCapacity(0), reportAllocator(&defaultAllocator), report(nullptr) {}
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    static bool defaultAllocator(Status& status, uint32_t size) noexcept;

    bool isError() const noexcept { return code < 0; }

    // Severity rule: the first error stays, an error replaces a warning, repeating a
    // code never resets the report.
    bool updateCode(int32_t newCode) noexcept;
    bool setCode(int32_t newCode, const ErrorSite& site, bool* reportWritten = nullptr) noexcept;
    bool setCodeWithLocation(int32_t newCode, const ErrorSite& site, bool* reportWritten = nullptr) noexcept;
    bool mergeFrom(const Status& other, bool* reportWritten = nullptr) noexcept;
    bool mergeMove(Status& other, bool* reportWritten = nullptr) noexcept;
    // Plain assignment: may turn an error back into success.
    bool copyFrom(const Status& other) noexcept;

    char* setReportText(const char* text) noexcept;
    char* reportCursor(uint32_t n) noexcept;
    char* growReportAt(char* pos) noexcept;

  private:
    bool setCodeAt(int32_t newCode, const ErrorSite& site, bool withConstant, bool* reportWritten) noexcept;
};

static_assert(sizeof(Status) == 24, "qverr::Status crosses library boundaries");
static_assert(offsetof(Status, code) == 0, "qverr::Status layout");
static_assert(offsetof(Status, reportCapacity) == 4, "qverr::Status layout");
static_assert(offsetof(Status, reportAllocator) == 8, "qverr::Status layout");
static_assert(offsetof(Status, report) == 16, "qverr::Status layout");

// Grower callback that ties a status (the context) to the report writer.
char* statusReportGrow(char* pos, void* context) noexcept;

// The component word of the library this copy of the code is built into.
constexpr const char* kComponent = QV_COMPONENT_WORD;

}  // namespace qverr

#define QVERR_ERROR_SITE_(codeText) QVERR_ERROR_SITE_AT_(__FILE__, __LINE__, codeText)
#define QVERR_ERROR_SITE_AT_(file, line, codeText) \
    ::qverr::ErrorSite {                           \
        file, line, ::qverr::kComponent, codeText  \
    }

// Records `code` into `status` at this raise site; true when the code was taken.
#define QVERR_SET_CODE(status, code) QVERR_SET_CODE_F(status, code, nullptr)
#define QVERR_SET_CODE_F(status, code, flag)                                    \
    ([&]() -> bool {                                                            \
        static const ::qverr::ErrorSite qverr_site_ = QVERR_ERROR_SITE_(#code); \
        return (status).setCode((code), qverr_site_, (flag));                   \
    }())
// Records `code` at a raise site whose source unit and line are stated rather than taken
// from where the call stands: the report names them whatever file holds the code.
#define QVERR_SET_CODE_AT(status, code, file, line)                                            \
    ([&]() -> bool {                                                                           \
        static const ::qverr::ErrorSite qverr_site_ = QVERR_ERROR_SITE_AT_(file, line, #code); \
        return (status).setCode((code), qverr_site_, nullptr);                                 \
    }())
#define QVERR_SET_CODE_WITH_LOCATION(status, code)                              \
    ([&]() -> bool {                                                            \
        static const ::qverr::ErrorSite qverr_site_ = QVERR_ERROR_SITE_(#code); \
        return (status).setCodeWithLocation((code), qverr_site_);               \
    }())
