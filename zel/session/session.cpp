#include "zel/session/session.h"

#include <cstring>
#include <utility>

#include "abi/text_cut.h"

namespace qvamporazel {

namespace dispatchMethods {

std::unique_ptr<zel::WorkQueueInterface<int>> makeParallelWorkQueue(size_t targets) {
    return std::make_unique<zel::ParallelWorkQueue<int>>(targets);
}

}  // namespace dispatchMethods

Session::Session(const Library& library, const Engine& engine, Parts parts)
    : koivi::Session(parts.parentWrapper, parts.language, parts.graphicalHostSession),
      library_(library),
      engine_(engine),
      sessionChannelCapabilities_(std::move(parts.sessionChannelCapabilities)),
      children_(std::move(parts.children)),
      statusesHandler_(std::move(parts.statusesHandler)),
      remoteSessionManager_(std::move(parts.remoteSessionManager)),
      importerExporterFactory_(std::move(parts.importerExporterFactory)),
      allChannelsResolver_(std::move(parts.allChannelsResolver)),
      allChannelsCapabilities_(std::move(parts.allChannelsCapabilities)),
      deviceFlags_(std::move(parts.deviceFlags)),
      sessionChannelResolver_(std::move(parts.sessionChannelResolver)),
      channelNameGetter_(std::move(parts.channelNameGetter)),
      selectors_(std::move(parts.selectors)) {
    remoteSessionManager_->allocate(parts.allocateServer, parts.serverAllowed);
}

// Members go in reverse order of declaration: the selectors first, the children's manager
// (closing any child still open) late, the parent's wrapper with the base last.
Session::~Session() = default;

void Session::freeRemoteSession() {
    remoteSessionManager_->free();
}

void Session::applyRemoteRevocation() {
    remoteSessionManager_->applyRevocation();
}

void Session::closeChildSessions() {
    closed_.store(true, std::memory_order_release);
    forgetKeptTargets();
    children_->closeAll();
}

// Children are asked one after another, in child order, on the calling thread: a child's
// queue is read only when every child before it had nothing, so no record is taken from a
// queue without reaching the caller. A child holds a record when its text is not empty or,
// for a size query (no text asked for), when it needs more than the terminator.
ViInt32 Session::firstRecord(const zel::TargetSelector& selector,
                             ViStatus (Library::*function)(ViSession, ViInt32, ViChar*) const,
                             ViInt32 bufferSize, ViChar* buffer) {
    const zel::DispatchTargets targets = selector.select(children_->begin(), children_->end(), "");
    if (bufferSize < 0 && buffer != nullptr) {
        zel::raiseNegativeSize("bufferSize");
    }
    const bool textAsked = buffer != nullptr && bufferSize > 0;
    std::vector<ViChar> own(textAsked ? static_cast<size_t>(bufferSize) : 0);
    bool answered = false;
    ViInt32 result = 0;
    std::vector<ViChar> answer;
    for (const zel::DispatchTarget& target : targets) {
        std::fill(own.begin(), own.end(), '\0');
        // Without a text asked for, the child gets no buffer: it never writes the caller's.
        const ViStatus status =
            (library_.*function)(target.handle, bufferSize, textAsked ? own.data() : nullptr);
        statusesHandler_->handleErrors(status, target.handle, false);
        const bool holdsRecord = textAsked ? own.front() != '\0' : status > 1;
        if (!answered) {
            answered = true;
            result = status;
            answer = own;
        }
        if (holdsRecord) {
            result = status;
            answer = own;
            break;
        }
    }
    if (textAsked && answered) {
        qvtextcut::copyWholeCharacters(buffer, answer.size(), answer.data(),
                                       strnlen(answer.data(), answer.size()));
    }
    return result;
}

}  // namespace qvamporazel
