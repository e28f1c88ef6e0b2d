// A DriverSetup text read against declared tags, as the driver's users of the general
// parser do: any text ends in a filled table or an error, a restricted parse never adds
// a tag, and every typed getter keeps its contract on whatever value the text gave.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvslid/DriverSetupParser.h"

namespace {

const char* const kTags[] = {"Model", "Priority", "Token0", "Simulate", "AutoCloseBehavior", "Coexistence"};

void checkString(qvslid::DriverSetupParser& parser, const char* tag, int32_t bufferSize) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    bool found = true;
    qverr::Status status;
    const int32_t result = parser.getString(tag, buffer, bufferSize, &found, status);
    if (status.isError()) {
        if (result != 0 || found) {
            std::abort();
        }
        return;
    }
    if (!found) {
        if (result != 0) {
            std::abort();
        }
    } else if (result < bufferSize) {
        if (std::strlen(buffer) != static_cast<size_t>(result)) {
            std::abort();
        }
    } else if (buffer[0] != 'x') {  // too small: nothing written
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    qvslid::DriverSetupParser parser;
    qverr::Status declared;
    for (const char* tag : kTags) {
        parser.declareTag(tag, declared);
    }
    if (declared.isError()) {
        std::abort();
    }
    qverr::Status status;
    parser.parse(text.c_str(), status);
    if (parser.tags().size() != sizeof kTags / sizeof kTags[0] || parser.isParsed() == status.isError()) {
        std::abort();
    }
    for (const char* tag : kTags) {
        checkString(parser, tag, 0);
        checkString(parser, tag, 6);
        checkString(parser, tag, 16);
        bool found = false;
        qverr::Status getter;
        int64_t i64 = 0;
        uint64_t u64 = 0;
        int32_t i32 = 0;
        uint32_t u32 = 0;
        bool flag = false;
        parser.getInt64(tag, &i64, &found, getter);
        parser.getUInt64(tag, &u64, &found, getter);
        parser.getInt32(tag, &i32, &found, getter);
        parser.getUInt32(tag, &u32, &found, getter);
        parser.getBoolean(tag, &flag, &found, getter);
        qverr::Status words;
        parser.getAutoCloseBehavior(tag, &i32, &found, words);
        if (!words.isError() && (i32 < 0 || i32 > 2)) {
            std::abort();
        }
        qverr::Status coexistence;
        parser.getCoexistenceBehavior(tag, &i32, &found, coexistence);
        if (!coexistence.isError() && (i32 < 0 || i32 > 1)) {
            std::abort();
        }
    }
    return 0;
}
