// Option strings come from callers: the syntax check must survive any text, refuse bad ones
// with an exception of our own, and accept only strings that really have the shape it
// promises. The input is copied into an exactly sized string so AddressSanitizer sees
// any overread.
#include <cstdint>
#include <string>
#include <vector>

#include "qvslid/driverSetup/optionStringUtilities.h"
#include "support/exception.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace {

std::vector<std::string> pieces(const std::string& text, char separator) {
    std::vector<std::string> out(1);
    for (const char c : text) {
        if (c == separator) {
            out.emplace_back();
        } else {
            out.back().push_back(c);
        }
    }
    return out;
}

// An accepted string: every item one name and one value, both non-empty, names distinct.
void checkAccepted(const std::string& options) {
    if (options.empty()) {
        return;
    }
    std::vector<std::string> names;
    for (const std::string& item : pieces(options, ',')) {
        const std::vector<std::string> parts = pieces(item, '=');
        if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
            __builtin_trap();
        }
        for (const std::string& name : names) {
            if (qvsstutf8::compareNoCase(name, parts[0]) == 0) {
                __builtin_trap();
            }
        }
        names.push_back(parts[0]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string options(reinterpret_cast<const char*>(data), size);
    try {
        hedron::validateOptionString(options);
    } catch (const qverr::Exception&) {
        return 0;
    }
    checkAccepted(options);
    return 0;
}
