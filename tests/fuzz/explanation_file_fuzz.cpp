// Explanation files are installed data that anyone with write access to the share folder
// can change: any bytes must end in a text or a report, and a found text is always a
// part of the file. The code looked up is the first one the file defines, so the
// matching path is reached as often as the searching one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "koivi/gxErrorsParser.h"
#include "scratch_file.h"

namespace {

int32_t firstDefinedCode(const std::string& text) {
    const size_t at = text.find("code=\"");
    return at == std::string::npos ? 0 : static_cast<int32_t>(std::strtoul(text.c_str() + at + 6, nullptr, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::writeScratch("explanations.txt", data, size);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (int32_t code : {firstDefinedCode(bytes), static_cast<int32_t>(0xBFFA0054u), -1}) {
        qvhtl::BasicString text;
        qverr::Status status;
        gxErrorsParser::readExplanationFile(path.c_str(), code, text, status);
        if (text.length() > size || (status.isError() && !text.empty())) {
            std::abort();
        }
        // The same file found through its folder.
        qvhtl::BasicString searched;
        qverr::Status searchStatus;
        gxErrorsParser::searchExplanationDirectory(fuzzfiles::scratchFolder().c_str(), code, searched,
                                                   searchStatus);
        if (std::strcmp(searched.c_str(), text.c_str()) != 0 || searchStatus.code != status.code) {
            std::abort();
        }
    }
    return 0;
}
