// Dynamic descriptions and reports come from translators and child sessions: the json1
// formatting must survive any text. The input is split at its first zero byte into the
// report and the translator's dynamic description.
#include <cstdint>
#include <cstring>
#include <string>

#include "koivi/json1.h"
#include "koivi/xlator.h"

namespace {

// Carries the second part of the input to dynamicDesc, whose parameters have no place for it;
// every run that reaches the formatting has set it afresh.
std::string gDynamic;

// The copy lives in memory from the caller's allocator, sized to include the terminator; a null
// allocation is passed on as null.
char* handOut(const std::string& text, qvxlator::Allocator allocator, void* data, qverr::Status& status) {
    auto* out = static_cast<char*>(allocator(nullptr, text.size() + 1, data, &status));
    if (out != nullptr) {
        std::memcpy(out, text.c_str(), text.size() + 1);
    }
    return out;
}

// The inner newline and the trailing CR LF put line breaks before the formatter whatever the input
// holds.
char* staticDesc(qvxlator::Xlator*, int32_t code, uint32_t, qvxlator::Allocator allocator, void* data,
                 qverr::Status& status) {
    return handOut("line one\nline " + std::to_string(code) + "\r\n", allocator, data, status);
}

char* dynamicDesc(qvxlator::Xlator*, const char*, uint32_t, const char*, qvxlator::Allocator allocator,
                  void* data, qverr::Status& status) {
    return handOut(gDynamic, allocator, data, status);
}

// Nothing to free: create hands out the one static gXlator each time.
void destroy(qvxlator::Xlator*) {}

qvxlator::Xlator gXlator{qvxlator::kXlatorInterfaceSize, &destroy, &staticDesc, &dynamicDesc};

qvxlator::Xlator* create(const char*, const char*, qverr::Status&) {
    return &gXlator;
}

qvxlator::LocalXlatorRegistration gRegistration("fuzz", "{}", &create);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string report = input.substr(0, split);
    // c_str() ends the description at the next zero byte: "A\0B\0C" gives report "A" and
    // description "B".
    gDynamic = split == std::string::npos ? "{}" : input.substr(split + 1).c_str();

    qverr::Status status;
    status.code = -1;
    if (status.setReportText(report.c_str()) == nullptr) {
        return 0;
    }
    // In binary 1111, 1011 and 0011: the second round clears bit 4, the third also bit 8.
    for (uint32_t flags : {15u, 11u, 3u}) {
        // A fresh status keeps one round's error out of the next.
        qverr::Status result;
        qvxlator::Session* session = qvxlator::createSession(result);
        qvhtl::BasicString text;
        qvxlator::json1::translateErrStatusToRawText(session, status, 0, flags, &text, result);
        qvxlator::destroySession(session);
    }
    return 0;
}
