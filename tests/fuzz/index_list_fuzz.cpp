// Index lists come from test programs: any text ends in values or an error, a short text
// never expands beyond the list limit, and an accepted list holds exactly the numbers
// and ranges its items write, in order (read here again by splitting at the commas).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvslid/ChannelParser.h"
#include "qvslid/indexParser/parseIndicesString.h"

namespace {

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && qvslid::isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && qvslid::isBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// The values of an accepted list; every item is «digits» or «digits sep blanks digits».
std::vector<uint32_t> expected(const std::string& text) {
    std::vector<uint32_t> values;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = trimmed(text.substr(start, comma - start));
        if (!item.empty()) {
            size_t digits = 0;
            const uint64_t first = std::stoull(item, &digits);
            uint64_t last = first;
            if (digits < item.size()) {
                last = std::stoull(trimmed(item.substr(digits + 1)));
            }
            for (uint64_t v = first;; v = first <= last ? v + 1 : v - 1) {
                values.push_back(static_cast<uint32_t>(v));
                if (v == last) {
                    break;
                }
            }
        }
        if (comma == std::string::npos) {
            return values;
        }
        start = comma + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    qvhtl::Vector<uint32_t> result;
    qverr::Status status;
    qvslid::parseIndicesString(text.data(), result, status);
    if (result.size() > qvslid::kMaxIndexListValues || (status.code == 0 && result.empty())) {
        std::abort();
    }
    if (status.code == 0 && std::vector<uint32_t>(result.begin(), result.end()) != expected(text.data())) {
        std::abort();
    }
    return 0;
}
