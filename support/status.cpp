/*
 * Keeps one outcome code with the JSON text that explains it, and decides which of several
 * outcomes survives. Setting and merging pass through updateCode first and go on to the report
 * only when the new code was taken; copyFrom alone skips that rule. Report space comes from the
 * status's own reportAllocator, which also frees it when called with size 0. The JSON writer is
 * handed a grower that leads back to growReportAt.
 */
#include "support/status.h"

#include <cstdlib>
#include <cstring>

#include "support/json_report.h"

namespace qverr {

namespace {

constexpr uint32_t kFirstCapacity = 512;
constexpr uint32_t kLargestRequest = 0x80000000u;  // 2^31: refused
constexpr uint64_t kLongestText = 0x80000000u - 3;

// Zero is never taken, and a warning yields only to an error: 0 to 5 and 5 to -3 are taken, 5 to 7
// and -3 to -4 are not.
bool takesCode(int32_t current, int32_t next) noexcept {
    if (current == 0) {
        return next != 0;
    }
    if (current > 0) {
        return next < 0;
    }
    return false;
}

}  // namespace

Status::~Status() {
    if (report != nullptr) {
        reportAllocator(*this, 0);
    }
}

bool Status::defaultAllocator(Status& status, uint32_t size) noexcept {
    if (size == 0) {
        std::free(status.report);
        status.report = nullptr;
        status.reportCapacity = 0;
        return true;
    }
    if (size <= status.reportCapacity) {
        return true;
    }
    if (size >= kLargestRequest) {
        return false;
    }
    // Doubling from 512 turns a request for 513 bytes into 1024. Requests stay below 2^31, so the
    // capacity reaches 2^31 at most and cannot wrap.
    uint32_t capacity = kFirstCapacity;
    while (capacity < size) {
        capacity *= 2;
    }
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) {
        return false;
    }
    // The old text must be carried over before its buffer is freed. A failed malloc has already
    // returned, with the old report and capacity intact.
    json::initBuffer(buffer, capacity, status.report != nullptr ? status.report : "{}");
    std::free(status.report);
    status.report = buffer;
    status.reportCapacity = capacity;
    return true;
}

bool Status::updateCode(int32_t newCode) noexcept {
    if (!takesCode(code, newCode)) {
        return false;
    }
    code = newCode;
    // An existing report is emptied so that it cannot describe the replaced code; without one,
    // nothing is allocated here.
    if (report != nullptr) {
        setReportText(nullptr);
    }
    return true;
}

bool Status::setCode(int32_t newCode, const ErrorSite& site, bool* reportWritten) noexcept {
    return setCodeAt(newCode, site, true, reportWritten);
}

bool Status::setCodeWithLocation(int32_t newCode, const ErrorSite& site, bool* reportWritten) noexcept {
    return setCodeAt(newCode, site, false, reportWritten);
}

bool Status::setCodeAt(int32_t newCode, const ErrorSite& site, bool withConstant,
                       bool* reportWritten) noexcept {
    const bool taken = updateCode(newCode);
    if (reportWritten != nullptr) {
        *reportWritten = true;
    }
    if (!taken) {
        return false;
    }
    char* pos = setReportText(nullptr);
    const json::Grower grower{&statusReportGrow, this};
    if (pos != nullptr && withConstant) {
        pos = json::addString(pos, "error_constant", site.errorConstant, grower);
    }
    pos = json::addString(pos, "file", site.file, grower);
    pos = json::addInt32(pos, "line", site.line, grower);
    if (site.component != nullptr) {
        pos = json::addString(pos, "component", site.component, grower);
    }
    if (pos == nullptr && reportWritten != nullptr) {
        *reportWritten = false;
    }
    return true;
}

bool Status::mergeFrom(const Status& other, bool* reportWritten) noexcept {
    const bool taken = updateCode(other.code);
    if (reportWritten != nullptr) {
        *reportWritten = true;
    }
    if (taken && other.report != nullptr && setReportText(other.report) == nullptr &&
        reportWritten != nullptr) {
        *reportWritten = false;
    }
    return taken;
}

bool Status::mergeMove(Status& other, bool* reportWritten) noexcept {
    const bool taken = updateCode(other.code);
    if (reportWritten != nullptr) {
        *reportWritten = true;
    }
    if (!taken) {
        return false;
    }
    // With the same allocator the buffer changes owner: this status frees its own first, then the
    // other gives up its pointer so that its destructor cannot free the buffer again. The other
    // keeps its code. With different allocators the text is copied instead.
    if (reportAllocator == other.reportAllocator) {
        reportAllocator(*this, 0);
        reportCapacity = other.reportCapacity;
        report = other.report;
        if (other.report != nullptr) {
            other.reportCapacity = 0;
            other.report = nullptr;
        }
    } else if (setReportText(other.report) == nullptr && reportWritten != nullptr) {
        *reportWritten = false;
    }
    return true;
}

bool Status::copyFrom(const Status& other) noexcept {
    if (this == &other) {
        return true;
    }
    if (other.reportCapacity == 0) {
        if (report != nullptr) {
            reportAllocator(*this, 0);
        }
        code = other.code;
        return true;
    }
    // The code is assigned only once the text is stored, so a failure here leaves the old code in
    // place.
    if (setReportText(other.report) == nullptr) {
        return false;
    }
    code = other.code;
    return true;
}

char* Status::setReportText(const char* text) noexcept {
    if (text == nullptr) {
        text = "{}";
    }
    const size_t length = std::strlen(text);
    if (length > kLongestText) {
        return nullptr;
    }
    const uint32_t needed = static_cast<uint32_t>(length) + 2;
    if (reportCapacity < needed && !reportAllocator(*this, needed)) {
        return nullptr;
    }
    return json::initBuffer(report, reportCapacity, text);
}

char* Status::reportCursor(uint32_t n) noexcept {
    if (n > kLongestText) {
        return nullptr;
    }
    if (reportCapacity < n + 2 && !reportAllocator(*this, n + 2)) {
        return nullptr;
    }
    return json::endOfTopValue(report);
}

char* Status::growReportAt(char* pos) noexcept {
    if (report == nullptr || pos == nullptr) {
        return nullptr;
    }
    // Growing can move the buffer, so the position is kept as an offset. At capacity 512 the
    // request is 1020 + 2 bytes, which the default allocator rounds up to 1024.
    const ptrdiff_t offset = pos - report;
    if (reportCursor(2 * reportCapacity - 4) == nullptr) {
        return nullptr;
    }
    return report + offset;
}

char* statusReportGrow(char* pos, void* context) noexcept {
    return static_cast<Status*>(context)->growReportAt(pos);
}

}  // namespace qverr
