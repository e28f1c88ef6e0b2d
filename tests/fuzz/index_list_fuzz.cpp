// Index lists come from test programs: any text ends in values or an error, and a short
// text never expands beyond the list limit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qvslid/indexParser/parseIndicesString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    qvhtl::Vector<uint32_t> result;
    qverr::Status status;
    qvslid::parseIndicesString(text.data(), result, status);
    if (result.size() > qvslid::kMaxIndexListValues || (status.code == 0 && result.empty())) {
        std::abort();
    }
    return 0;
}
