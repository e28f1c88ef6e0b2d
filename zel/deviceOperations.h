// Operations that need a whole instrument in one session: the channel children are closed,
// one temporary session per device is opened over all of the device's channels, the
// operation runs on each, and the channel children are opened again (under new handles).
#pragma once

#include <cxxabi.h>
#include <exception>
#include <functional>

#include "zel/childSessionManager.h"

namespace qvamporazel {

// One child description per device, in the order each device first occurs among the children:
// the device's channels joined with ",", the option string of its first child.
zel::ChildSessions uniqueDevicesOfChildren(zel::ChildIterator first, zel::ChildIterator last);

using DeviceOperation = std::function<void(const zel::ChildSessionInfo&)>;

// Runs `operation` once per device session, on the calling thread. The channel children are
// reopened (without reset) on success and failure alike; the first error propagates, and an
// error of the reopening is raised only when nothing else failed.
template <typename Lib, typename IviLib>
void performDeviceOperation(const Lib& library, const IviLib& ivi,
                            zel::ChildSessionManagerInterface& children, const DeviceOperation& operation) {
    zel::ChildSessions devices = uniqueDevicesOfChildren(children.begin(), children.end());
    std::exception_ptr failure;
    try {
        try {
            children.closeAll();
        } catch (const qverr::Exception&) {
            // The children are closed and forgotten either way; reopening follows.
        }
        // The device sessions are closed, in opening order, when the manager goes.
        zel::ChildSessionManager<Lib, IviLib> deviceSessions(library, ivi, std::move(devices));
        deviceSessions.open(false);
        for (auto device = deviceSessions.begin(); device != deviceSessions.end(); ++device) {
            operation(*device);
        }
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            children.open(false);
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            // The first error is the one the caller needs.
        }
        std::rethrow_exception(failure);
    }
    children.open(false);
}

}  // namespace qvamporazel
