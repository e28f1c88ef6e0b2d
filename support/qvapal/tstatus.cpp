/*
 * Keeps an error or warning code with its origin in fixed-size fields and converts it to and from
 * qverr::Status, whose details live in a JSON report. mergeFrom and copyFromStatus both store
 * through setCode, so the rule in takesCode decides which code may replace another. copyToStatus
 * and throwIfError lead the other way, into a report or an exception. The allocating helpers do
 * nothing when the status they are given is already in error.
 */
#include "support/qvapal/tstatus.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "support/exception.h"
#include "support/json_report.h"

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

namespace {

// An error (negative) replaces success or a warning (positive), and a warning replaces only
// success; within one class the first code stays. So 5 then -3 ends as -3, while -3 followed by 5
// or -8 stays -3.
bool takesCode(int64_t current, int64_t next) noexcept {
    if (current == 0) {
        return next != 0;
    }
    if (current > 0) {
        return next < 0;
    }
    return false;
}

// Copies at most `limit` characters and clears the rest of the field.
void storeField(char* field, size_t fieldSize, const char* text, size_t limit) noexcept {
    std::memset(field, 0, fieldSize);
    if (text == nullptr) {
        return;
    }
    const size_t length = strnlen(text, limit);
    std::memcpy(field, text, length);
}

// Component text of a report member: its first characters, unescaped.
void readComponent(const char* member, char* out, size_t outChars) noexcept {
    // out must hold outChars + 1 bytes. It stays untouched when no string is found, so the caller
    // clears it beforehand.
    int64_t length = 0;
    const char* escaped = qverr::json::getString(member, nullptr, &length);
    if (escaped == nullptr) {
        return;
    }
    qverr::json::UnescapingReader reader(escaped, length);
    size_t n = 0;
    for (char c = reader(); c != '\0' && n < outChars; c = reader()) {
        out[n++] = c;
    }
    out[n] = '\0';
}

// File text of a report member: its last `outChars` characters, unescaped, with
// backslashes at the start of that tail skipped.
void readFileTail(const char* member, char* out, size_t outChars) noexcept {
    int64_t length = 0;
    const char* escaped = qverr::json::getString(member, nullptr, &length);
    if (escaped == nullptr) {
        return;
    }
    // A ring of the last characters seen; the report text may be of any length.
    char ring[tStatus::kFileChars];
    size_t total = 0;
    qverr::json::UnescapingReader reader(escaped, length);
    for (char c = reader(); c != '\0'; c = reader()) {
        ring[total % outChars] = c;
        ++total;
    }
    const size_t kept = total < outChars ? total : outChars;
    // outChars must not exceed kFileChars. With 4 and the text abcdef the ring ends as e, f, c, d;
    // total is 6 and first is 2, so reading from index 2 and wrapping round gives cdef.
    const size_t first = total - kept;
    size_t i = 0;
    // Only a tail that was really cut loses its leading backslashes; a text that fits keeps them.
    if (total > outChars) {
        while (i < kept && ring[(first + i) % outChars] == '\\') {
            ++i;
        }
    }
    size_t n = 0;
    for (; i < kept; ++i) {
        out[n++] = ring[(first + i) % outChars];
    }
    out[n] = '\0';
}

}  // namespace

tStatus::tStatus() noexcept : structSize(kFullSize), code(0), component{}, file{}, line(0), extra{} {}

bool tStatus::setCode(int64_t newCode, const char* componentName, const char* filePath,
                      uint64_t lineNumber) noexcept {
    if (!takesCode(code, newCode)) {
        return false;
    }
    code = newCode;
    // A status that is not full size takes the code alone, as writing the later fields could run
    // past its end.
    if (!isFullSize()) {
        return true;
    }
    storeField(component, sizeof component, componentName, kComponentChars);
    const size_t pathLength = filePath != nullptr ? std::strlen(filePath) : 0;
    if (pathLength <= kFileChars) {
        storeField(file, sizeof file, filePath, kFileChars);
    } else {
        // Both ends of a long path say more than either end alone.
        constexpr size_t kHalf = (kFileChars - 2) / 2;
        std::memset(file, 0, sizeof file);
        std::memcpy(file, filePath, kHalf);
        std::memcpy(file + kHalf, "..", 2);
        std::memcpy(file + kHalf + 2, filePath + pathLength - kHalf, kHalf);
    }
    line = lineNumber;
    extra[0] = 0;
    return true;
}

bool tStatus::mergeFrom(const tStatus& other) noexcept {
    const bool otherFull = other.isFullSize();
    const bool taken = otherFull ? setCode(other.code, other.component, other.file, other.line)
                                 : setCode(other.code, "", "", 0);
    // setCode has just cleared extra[0]. The words are copied up to and including the first zero,
    // which ends the list; words behind it keep their old values.
    if (taken && otherFull && isFullSize()) {
        for (size_t i = 0; i < kExtraWords; ++i) {
            extra[i] = other.extra[i];
            if (other.extra[i] == 0) {
                break;
            }
        }
    }
    return taken;
}

tStatus tStatus::copyFromStatus(const qverr::Status& status) noexcept {
    tStatus result;
    if (status.code == 0) {
        return result;
    }
    char componentText[kComponentChars + 1] = {};
    char fileText[kFileChars + 1] = {};
    uint64_t lineNumber = 0;
    if (status.report != nullptr) {
        readComponent(qverr::json::findMember(status.report, "component"), componentText, kComponentChars);
        readFileTail(qverr::json::findMember(status.report, "file"), fileText, kFileChars);
        const char* lineMember = qverr::json::findMember(status.report, "line");
        if (lineMember != nullptr) {
            lineNumber = static_cast<uint64_t>(static_cast<int64_t>(qverr::json::getInt32(lineMember, 0)));
        }
    }
    // result still has code 0, so setCode takes any code here, and the file tail already fits
    // kFileChars, so the path is not shortened again.
    result.setCode(status.code, componentText, fileText, lineNumber);
    return result;
}

bool tStatus::copyToStatus(qverr::Status& status) const noexcept {
    if (code == 0) {
        return true;
    }
    // When the code is not taken the report stays as it is, so this status's origin is not
    // attached to another code.
    if (!status.updateCode(static_cast<int32_t>(code)) || !isFullSize()) {
        return true;
    }
    bool fitted = true;
    if (file[0] != '\0') {
        char* pos = status.reportCursor(256);
        pos = pos != nullptr ? qverr::json::insertString(pos, "file", file) : nullptr;
        pos = pos != nullptr ? qverr::json::insertUInt32(pos, "line", static_cast<uint32_t>(line)) : nullptr;
        fitted = pos != nullptr;
    }
    if (component[0] != '\0') {
        char* pos = status.reportCursor(256);
        pos = pos != nullptr ? qverr::json::insertString(pos, "component", component) : nullptr;
        fitted = pos != nullptr;
    }
    return fitted;
}

void tStatus::throwIfError() const {
    if (code >= 0) {
        return;
    }
    qverr::Status empty;
    qverr::Exception local(empty);
    copyToStatus(local.status());
    throw local;
}

ThrowingTStatus::~ThrowingTStatus() noexcept(false) {
    // Throwing while another exception unwinds could end the process, so the error is dropped in
    // that case. Destructors are noexcept by default, hence the explicit noexcept(false).
    if (std::uncaught_exceptions() == 0) {
        throwIfError();
    }
}

void* allocate(uint64_t size, tStatus& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    // At least one byte is requested, so null can only mean failure. The block goes back through
    // deallocate, not deleteArray.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        raise(status, qvapalerr_memoryFull, site::kAllocate);
    }
    return block;
}

void deallocate(void* block) noexcept {
    std::free(block);
}

char* newArrayNoThrow(uint64_t size, tStatus& status) noexcept {
    if (status.isError()) {
        return nullptr;
    }
    // Where size_t has 32 bits, a larger size would shrink on conversion; the comparison reports
    // it as a full memory instead.
    char* block = size <= SIZE_MAX ? new (std::nothrow) char[size] : nullptr;
    if (block == nullptr) {
        raise(status, qvapalerr_memoryFull, site::kNewArray);
    }
    return block;
}

void deleteArray(char* block) noexcept {
    delete[] block;
}

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000
