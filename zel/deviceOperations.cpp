/*
 * Groups channel children by device, so that one session can span all the channels in use on an
 * instrument.
 */
#include "zel/deviceOperations.h"

namespace qvamporazel {

zel::ChildSessions uniqueDevicesOfChildren(zel::ChildIterator first, zel::ChildIterator last) {
    zel::ChildSessions devices;
    // Children dev1/0, dev2/0, dev1/1 give dev1 with "0,1", then dev2 with "0".
    for (zel::ChildIterator c = first; c != last; ++c) {
        bool found = false;
        for (zel::ChildSessionInfo& device : devices) {
            if (device.deviceName == c->deviceName) {
                device.channelName += ",";
                device.channelName += c->channelName;
                found = true;
                break;
            }
        }
        if (!found) {
            devices.push_back({0, c->deviceName, c->channelName, c->optionString});
        }
    }
    return devices;
}

}  // namespace qvamporazel
