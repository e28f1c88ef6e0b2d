// Self-calibration of whole instruments: the children are closed, every flagged instrument
// that the caller's channels select is calibrated on one temporary session over its selected
// channels, the children are opened again, and the self-calibration persistence that was in
// force before is written back to them.
#pragma once

#include <cxxabi.h>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qvslid/utilities/textUtilities.h"
#include "support/ivierrors.h"
#include "support/qvsstutf8/qvsstutf8.h"
#include "zel/channelResolution.h"
#include "zel/deviceOperations.h"
#include "zel/dispatchStatusesHandler.h"

namespace qvamporazel {

constexpr ViAttr kAttrSelfCalibrationPersistence = 1150073;

// Runs a per-instrument step on temporary instrument sessions, the children closed meanwhile.
using DeviceRunner = std::function<void(const DeviceOperation&)>;

// `attributes` is the session itself: the persistence is read and written back through its
// own attribute operations, which route the attribute to each instrument's children.
// `children` gives the handle that the statuses handler blames when nothing can be calibrated.
template <typename Lib, typename Attributes>
void calSelfCalibrate(const char* channelName, zel::RepCapResolverInterface& resolver, const Lib& library,
                      const zel::ChildSessionManagerInterface& children,
                      const zel::StatusesHandlerInterface& statusesHandler, Attributes& attributes,
                      const std::map<std::string, bool>& deviceFlags, const DeviceRunner& runOnEachDevice) {
    const std::string text = qvsstutf8::mbsToUtf8OrThrow(channelName);
    resolver.resolve(text.c_str());
    // The instruments to calibrate and their selected channels, taken now: the resolver may
    // parse other texts before the temporary sessions run.
    struct Selected {
        std::string device;
        std::string channels;  // UTF-8
        ViInt32 persistence = 0;
    };
    std::vector<Selected> selected;
    for (const std::string& device : resolver.getSelectedDevices()) {
        const auto flag = deviceFlags.find(device);
        if (flag != deviceFlags.end() && flag->second) {
            selected.push_back({device, resolver.getDeviceChannelNamesString(device.c_str()), 0});
        }
    }
    if (selected.empty()) {
        const ViSession first = children.begin() != children.end() ? children.begin()->handle : 0;
        statusesHandler.handleErrorsAndWarnings(ivierrors::ERR_FUNCTION_NOT_SUPPORTED, first, false);
        // The handler raises for an error status; this line is reached only by a handler that
        // does not, and then nothing is calibrated.
        return;
    }
    for (Selected& s : selected) {
        const std::string device = zel::toLocale(s.device);
        attributes.GetAttributeWithOptionsViInt32(device.c_str(), kAttrSelfCalibrationPersistence, 1,
                                                  &s.persistence);
    }
    std::exception_ptr failure;
    try {
        runOnEachDevice([&](const zel::ChildSessionInfo& instrument) {
            for (const Selected& s : selected) {
                if (s.device != instrument.deviceName || s.channels.empty()) {
                    continue;
                }
                ViStatus status = library.qvAmpora_SetAttributeViInt32(
                    instrument.handle, "", kAttrSelfCalibrationPersistence, s.persistence);
                statusesHandler.handleErrorsAndWarnings(status, instrument.handle, false);
                status =
                    library.qvAmpora_CalSelfCalibrate(instrument.handle, zel::toLocale(s.channels).c_str());
                statusesHandler.handleErrorsAndWarnings(status, instrument.handle, false);
            }
        });
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // The reopened children carry the persistence that was in force before, also after a
    // failure; a failed write-back gives way to the failure that came first.
    for (const Selected& s : selected) {
        try {
            const std::string device = zel::toLocale(s.device);
            attributes.SetAttributeViInt32(device.c_str(), kAttrSelfCalibrationPersistence, s.persistence);
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            if (!failure) {
                throw;
            }
            break;
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace qvamporazel
