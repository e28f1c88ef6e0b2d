// Option strings come from callers: reading, splitting and rewriting them must survive
// any text, refuse bad ones with an exception of our own, and never read past a text.
// The input is copied into exactly sized buffers so that AddressSanitizer sees any
// overread.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qvslid/DriverSetupParser.h"
#include "qvslid/driverSetup/optionStringUtilities.h"
#include "qvslid/driverSetup/utilities.h"
#include "support/exception.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace {

void editOptionString(const std::string& options) {
    try {
        const std::string value = hedron::getDriverSetupValue(options);
        const hedron::TagGroups groups = hedron::splitDriverSetup(value, {});
        const std::string joined = hedron::joinDriverSetup(groups);
        // What the split produced comes back the same through the text form.
        if (hedron::joinDriverSetup(hedron::splitDriverSetup(joined, {})) != joined) {
            __builtin_trap();
        }
        if (!groups.empty() && !groups[0].empty()) {
            hedron::getTagValue(groups, groups[0][0].tag);
        }
        hedron::selectResourceGroup(groups, "dev1");
    } catch (const qverr::Exception&) {
    }
    try {
        hedron::addDriverSetupTag(options, "ParentSession", "5");
    } catch (const qverr::Exception&) {
    }
    try {
        hedron::setDriverSetupValue(options, "Model:x");
    } catch (const qverr::Exception&) {
    }
}

void parseOptionString(const char* options) {
    qvslid::DriverSetupParser parser;
    qverr::Status status;
    qvhtl::BasicString driverSetup;
    parser.getDriverSetup(options, driverSetup, status);
    parser.parseDriverSetup(driverSetup.c_str(), false, status);
    for (const auto& entry : parser.tags()) {
        int64_t number = 0;
        bool found = false;
        qverr::Status getterStatus;
        parser.getInt64(entry.tag.c_str(), &number, &found, getterStatus);
        char buffer[8];
        parser.getString(entry.tag.c_str(), buffer, sizeof buffer, &found, getterStatus);
    }
    char language[qvslid::DriverSetupParser::kLanguageBufferSize];
    char remaining[qvslid::DriverSetupParser::kRemainingBufferSize];
    qverr::Status languageStatus;
    parser.extractLanguageToBuffers(options, language, remaining, languageStatus);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string options(reinterpret_cast<const char*>(data),
                              strnlen(reinterpret_cast<const char*>(data), size));
    editOptionString(options);
    std::unique_ptr<char[]> text(new char[options.size() + 1]);
    std::memcpy(text.get(), options.c_str(), options.size() + 1);
    parseOptionString(text.get());

    // The two halves as bounded ranges without terminators.
    const size_t half = size / 2;
    std::unique_ptr<char[]> a(new char[half + 1]);
    std::unique_ptr<char[]> b(new char[size - half + 1]);
    std::memcpy(a.get(), data, half);
    std::memcpy(b.get(), data + half, size - half);
    const int ab = qvsstutf8::compareNoCase(a.get(), a.get() + half, b.get(), b.get() + (size - half));
    const int ba = qvsstutf8::compareNoCase(b.get(), b.get() + (size - half), a.get(), a.get() + half);
    if (ab != -ba) {
        __builtin_trap();
    }
    const char* cursor = a.get();
    uint32_t codePoint = 0;
    while (cursor < a.get() + half && qvsstutf8::validateUtf8Char(cursor, a.get() + half, codePoint) == 0) {
    }
    return 0;
}
