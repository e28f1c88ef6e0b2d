#include "zel/dispatchTargets.h"

namespace zel {

qverr::ElaborationWriter& addDeviceChannelContext(qverr::ElaborationWriter& out, const DispatchTarget& target) {
    out.addUsage("kUsageTypeDevice", target.deviceName.c_str());
    if (!target.channelText.empty()) {
        out.addUsage("kUsageTypeChannelName", target.channelText.c_str());
    }
    return out;
}

}  // namespace zel
