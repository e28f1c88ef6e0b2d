// The session's operations on whole instruments: self-calibration, self test and the reset
// of the devices behind every child.
#include "zel/session/deviceWideOperations.h"

#include <cstring>

#include "abi/text_cut.h"
#include "zel/session/session.h"

namespace qvamporazel {

void Session::CalSelfCalibrate(ViConstString channelName) {
    refuseAfterFailedReopen();
    calSelfCalibrate(channelName, *sessionChannelResolver_, library_, *children_, *statusesHandler_, *this,
                     deviceFlags_, [this](const DeviceOperation& operation) { runOnEachDevice(operation); });
}

// Every instrument is tested on a buffer of its own, so that a later instrument that passes
// cannot hide an earlier one that failed: the first non-zero result is the answer, its
// message prefixed with the instrument's name; only when all passed, 0 and the last message.
void Session::self_test(ViInt16* selfTestResult, ViChar selfTestMessage[256]) {
    refuseAfterFailedReopen();
    ViInt16 answer = 0;
    std::string message;
    bool failed = false;
    runOnEachDevice([&](const zel::ChildSessionInfo& instrument) {
        ViInt16 result = 0;
        ViChar text[256] = {};
        const ViStatus status = library_.qvAmpora_self_test(instrument.handle, &result, text);
        statusesHandler_->handleErrorsAndWarnings(status, instrument.handle, false);
        qvtextcut::dropCharacterCutByWriter(text, sizeof text, sizeof text - 1);
        if (failed) {
            return;
        }
        if (result != 0) {
            failed = true;
            answer = result;
            message = zel::toLocale(instrument.deviceName) + ": " + text;
        } else {
            message = text;
        }
    });
    if (selfTestResult != nullptr) {
        *selfTestResult = answer;
    }
    if (selfTestMessage != nullptr) {
        qvtextcut::copyWholeCharacters(selfTestMessage, 256, message.data(), message.size());
    }
}

void Session::ResetDevice() {
    refuseAfterFailedReopen();
    // An instrument is reset once for each of its channels in the session; the first error
    // leaves every child open as it was.
    std::vector<ViSession> handles;
    for (auto child = children_->begin(); child != children_->end(); ++child) {
        handles.push_back(child->handle);
    }
    for (ViSession handle : handles) {
        statusesHandler_->handleErrorsAndWarnings(library_.qvAmpora_ResetDevice(handle), handle, false);
    }
    forgetKeptTargets();
    try {
        children_->closeAll();
    } catch (const qverr::Exception&) {
        // The children are closed and forgotten either way; reopening follows.
    }
    reopenChildren();
}

}  // namespace qvamporazel
