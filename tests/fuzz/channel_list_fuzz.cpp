// Channel lists come from test programs: any text must end in a result or an error, with
// the error token a part of the text, and never read beyond the terminator, also when
// the items name their devices.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qvslid/ChannelParser.h"
#include "qvslid/FullyQualifiedChannelParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    static qverr::Status built;
    static qvslid::ChanCapInfo channels(8, built);
    static qvslid::RepCapInfo members("a, b, Cc, d_1, !x", built);
    for (const qvslid::iRepCapInfo* info : {static_cast<const qvslid::iRepCapInfo*>(&channels),
                                            static_cast<const qvslid::iRepCapInfo*>(&members)}) {
        qvslid::ChannelParser parser(info);
        qverr::Status status;
        parser.parse(text.data(), status);
        if (status.isError()) {
            if (std::strlen(parser.getErrorToken()) > size) {
                std::abort();
            }
            continue;
        }
        std::vector<bool> seen(info->getCount(), false);
        for (uint32_t index : parser.getIndices()) {
            if (index >= info->getCount() || seen[index]) {
                std::abort();
            }
            seen[index] = true;
        }
    }

    // The same text over a table of two devices, with and without device names.
    static const qvslid::DeviceDescription table[] = {{"devA", &channels}, {"b", &members}};
    static qvslid::FullyQualifiedChannelParser qualified(table, 2, built);
    qverr::Status status;
    qualified.parse(text.data(), (size & 1) != 0, status);
    qvslid::StringList names;
    qverr::Status queried;
    qualified.getFullyQualifiedNames(names, queried);
    qualified.getSelectedDevices(names, queried);
    qualified.getDeviceChannelNames("DEVA", names, queried);
    if (queried.isError() || names.size() > channels.getCount()) {
        std::abort();
    }
    return 0;
}
