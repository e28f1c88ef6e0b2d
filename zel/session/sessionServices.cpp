// The session services: channel counts and names, the parent's error information and its
// IVI lock, and the memory of a failed reopening of the children.
#include "zel/session/sessionServices.h"

#include <cstring>

#include "koivi/erroraccessor.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvsstutf8/qvsstutf8.h"
#include "zel/session/session.h"

namespace qvamporazel {

namespace {

// What the translator is asked for when it describes the parent's error.
constexpr uint32_t kDescriptionOptions = 0x40000000u;

// Forwards to the session's children, remembering why an opening failed.
class RememberingChildren : public zel::ChildSessionManagerInterface {
  public:
    RememberingChildren(zel::ChildSessionManagerInterface& children, qverr::Status& failure)
        : children_(children), failure_(failure) {}
    zel::ChildIterator begin() const override { return children_.begin(); }
    zel::ChildIterator end() const override { return children_.end(); }
    void closeAll() override { children_.closeAll(); }
    void open(bool reset) override {
        try {
            children_.open(reset);
        } catch (const qverr::Exception& e) {
            remember(e.status());
            throw;
        } catch (...) {
            qverr::Status outOfMemory;
            QVERR_SET_CODE(outOfMemory, ivierrors::ERR_OUT_OF_MEMORY);
            remember(outOfMemory);
            throw;
        }
    }

  private:
    void remember(const qverr::Status& status) noexcept {
        if (failure_.code != 0) {
            return;
        }
        if (status.code < 0) {
            failure_.copyFrom(status);
        } else {
            // Any status other than 0 fails an opening, a warning too: the child is missing
            // either way, so the session refuses with an error.
            QVERR_SET_CODE(failure_, ivierrors::ERR_INVALID_SESSION_HANDLE);
        }
    }

    zel::ChildSessionManagerInterface& children_;
    qverr::Status& failure_;
};

}  // namespace

void parseChannelCount(zel::RepCapResolverInterface& resolver, const char* channelText,
                       ViUInt32* numberOfChannels) {
    if (numberOfChannels == nullptr) {
        qverr::Status status;
        if (QVERR_SET_CODE(status, ivierrors::ERR_NULL_POINTER)) {
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
                .addUsage("kUsageTypeParameterName", "numberOfChannels");
        }
        qverr::throwStatus(status);
    }
    const std::string text = qvsstutf8::mbsToUtf8OrThrow(channelText);
    resolver.resolve(text.c_str());
    *numberOfChannels = static_cast<ViUInt32>(resolver.getFullyQualifiedNames().size());
}

void Session::refuseAfterFailedReopen() const {
    if (reopenFailure_.code != 0) {
        qverr::Status status;
        status.copyFrom(reopenFailure_);
        qverr::throwStatus(status);
    }
}

void Session::raiseClosedWhileWaiting() {
    qverr::Status status;
    if (QVERR_SET_CODE(status, ivierrors::ERR_INVALID_SESSION_HANDLE)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addElaboration("The session was closed while the call waited.");
    }
    qverr::throwStatus(status);
}

void Session::reopenChildren() {
    forgetKeptTargets();
    RememberingChildren children(*children_, reopenFailure_);
    children.open(false);
}

void Session::runOnEachDevice(const DeviceOperation& operation) {
    forgetKeptTargets();
    RememberingChildren children(*children_, reopenFailure_);
    performDeviceOperation(library_, engine_, children, operation);
}

void Session::ParseChannelCount(ViConstString channelName, ViUInt32* numberOfChannels) {
    refuseAfterFailedReopen();
    parseChannelCount(*sessionChannelResolver_, channelName, numberOfChannels);
}

ViInt32 Session::GetChannelName(ViInt32 index, ViInt32 bufferSize, ViChar channelName[]) {
    refuseAfterFailedReopen();
    return zel::copyChannelName(*channelNameGetter_, index, bufferSize, channelName);
}

ViInt32 Session::GetChannelNameFromString(ViConstString index, ViInt32 bufferSize, ViChar channelName[]) {
    refuseAfterFailedReopen();
    return zel::copyChannelNamesFromString(*channelNameGetter_, index, bufferSize, channelName);
}

// Answers after a failed reopening too: it is how the caller reads that failure.
ViInt32 Session::GetError(ViStatus* errorCode, ViInt32 bufferSize, ViChar description[]) {
    return koivi::processErrorAccessor().getError(static_cast<uint32_t>(getLanguage()), *getIviWrapper(),
                                                  isGraphicalHostSession(), errorCode, bufferSize,
                                                  description, kDescriptionOptions);
}

// error_message's text comes from the first child, which answers for every code it knows;
// a code the driver's translator describes is then given as GetError gives it, in the
// session's language, which the children were not opened with.
void Session::describeInSessionLanguage(ViStatus code, ViChar text[256]) const {
    if (text == nullptr) {
        return;
    }
    ViChar described[koivi::kErrorMessageBufferSize] = {};
    koivi::processErrorAccessor().errorMessage(static_cast<uint32_t>(getLanguage()), code, described,
                                               kDescriptionOptions);
    if (described[0] != '\0' && std::strcmp(described, koivi::kNoDescriptionMessage) != 0 &&
        std::strcmp(described, koivi::kUnknownCodeDescription) != 0) {
        std::memcpy(text, described, std::strlen(described) + 1);
    }
}

// The levels are counted for the waits (dispatchWait); with a flag that says the caller holds the
// lock already, the engine takes none.
void Session::LockSession(ViBoolean* callerHasLock) {
    refuseAfterFailedReopen();
    const bool takesLevel = callerHasLock == nullptr || *callerHasLock == VI_FALSE;
    getIviWrapper()->LockSession(callerHasLock, 0);
    if (takesLevel) {
        ++lockSessionLevels_;
        lockSessionOwner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
}

// Releases also after a failed reopening: a caller that locked before it must be able to let
// go, or every other thread would wait on the parent's lock until the session is closed. The
// count changes while the level is still held; a refused unlock leaves it as it was.
void Session::UnlockSession(ViBoolean* callerHasLock) {
    const bool givesLevel = callerHasLock == nullptr || *callerHasLock != VI_FALSE;
    const bool counted = givesLevel && heldByLockSessionHere();
    if (counted && --lockSessionLevels_ == 0) {
        lockSessionOwner_.store(std::thread::id(), std::memory_order_relaxed);
    }
    try {
        getIviWrapper()->UnlockSession(callerHasLock, 0);
    } catch (...) {
        if (counted && lockSessionLevels_++ == 0) {
            lockSessionOwner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        throw;
    }
}

}  // namespace qvamporazel
