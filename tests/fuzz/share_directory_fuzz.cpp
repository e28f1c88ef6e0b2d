// The share-directory file is installed data: reading it whole must give exactly its
// bytes and a terminator, and the share directory taken from any content is a text no
// longer than the file, or the fallback.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scratch_file.h"
#include "support/qvsysq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzfiles::writeScratch("share.dir", data, size);

    qvsysq::FileBuffer buffer;
    qverr::Status read;
    qvsysq::readWholeFile(path.c_str(), buffer, read);
    if (!read.isError() &&
        (buffer.size() != size + 1 || buffer[size] != '\0' || std::memcmp(buffer.begin(), data, size) != 0)) {
        std::abort();
    }

    qvhtl::BasicString directory;
    qverr::Status outStatus;
    qverr::Status guard;
    qvsysq::loadShareDirectoryFrom(path.c_str(), directory, outStatus, guard);
    if (!outStatus.isError() && directory.length() > size &&
        std::strcmp(directory.c_str(), qvsysq::kShareDirectoryFallback) != 0) {
        std::abort();
    }
    return 0;
}
