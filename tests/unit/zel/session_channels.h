// A small session for framework tests: devices A (channels 0 and 1) and B (channel 0),
// one child per channel with handles 101, 102 and 103, and the resolver over them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qvslid/ChannelParser.h"
#include "zel/channelResolution.h"
#include "zel/dispatchTargets.h"

namespace zeltest {

struct SessionChannels {
    qverr::Status built;
    qvslid::RepCapInfo channelsA{"0,1", built};
    qvslid::RepCapInfo channelsB{"0", built};
    std::vector<std::string> devices{"A", "B"};
    std::unique_ptr<zel::FullyQualifiedChannelResolver> resolver =
        zel::makeFullyQualifiedChannelResolver(devices, {&channelsA, &channelsB});
    zel::ChildSessions children{{101, "A", "0", ""}, {102, "A", "1", ""}, {103, "B", "0", ""}};
};

}  // namespace zeltest
