// The object behind one independent-channels session handle: a parent IVI session whose
// channels lie on one or more instruments, served by one child session of the public library
// per channel. Every operation picks its children with one of six selectors, calls the public
// function of the same name on each of them (at the same time when there are several), turns
// their statuses into one error or warning on the parent and writes one merged result.
//
// The session has no lock of its own: every export holds the parent's IVI lock for the whole
// call, and the selectors and resolvers, which change state without locking, rely on that. A
// call that waits in its children gives the lock back while they wait (givingLockBackWhile), and
// touches nothing of that state meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/ivilibrary_table.h"
#include "catalogue/qvamporalibrary_table.h"
#include "koivi/entryguard.h"
#include "koivi/session.h"
#include "qvslid/ChannelParser.h"
#include "session/session_interface.h"
#include "support/sync/fork_handled.h"
#include "zel/channelResolution.h"
#include "zel/childSessionManager.h"
#include "zel/deviceOperations.h"
#include "zel/dispatchStatusesHandler.h"
#include "zel/dispatchTargetSelectors.h"
#include "zel/session/operationSupport.h"
#include "zel/session/sessionParts.h"

namespace qvamporazel {

class Session : public SessionInterface, public koivi::Session {
  public:
    using Library = qvampora_wrapper::QVAmporaLibraryInterface;
    using Engine = ivi_wrapper::IVILibraryInterface;
    using Capabilities = std::vector<std::unique_ptr<qvslid::iRepCapInfo>>;
    using ImporterExporterFactory = zel::ImporterExporterFactoryInterface<Session>;

    // What a session is made of. The selectors have no empty state, so they are given first;
    // every other part is set by name.
    struct Parts {
        explicit Parts(DispatchTargetSelectors targetSelectors) : selectors(std::move(targetSelectors)) {}

        // The parent's engine session; the session owns it from its construction on.
        koivi::IviWrapperInterface* parentWrapper = nullptr;
        std::unique_ptr<zel::ChildSessionManagerInterface> children;
        std::unique_ptr<zel::StatusesHandlerInterface> statusesHandler;
        std::unique_ptr<nQVKORemote100::RemoteSessionManagerInterface> remoteSessionManager;
        std::unique_ptr<ImporterExporterFactory> importerExporterFactory;
        // Every channel of the session's devices, and the channels the session was opened on.
        std::unique_ptr<zel::RepCapResolverInterface> allChannelsResolver;
        Capabilities allChannelsCapabilities;
        std::map<std::string, bool> deviceFlags;
        std::unique_ptr<zel::RepCapResolverInterface> sessionChannelResolver;
        std::unique_ptr<zel::ChannelNameGetterInterface> channelNameGetter;
        // Over the session-channel resolver.
        DispatchTargetSelectors selectors;
        Capabilities sessionChannelCapabilities;
        int32_t language = 0;
        bool graphicalHostSession = false;
        // The two conditions under which the remote session manager allocates a server.
        bool allocateServer = false;
        bool serverAllowed = false;
    };

    // Takes over every part; the tables are kept by reference. As its last step asks the
    // remote session manager to allocate a server under the two conditions.
    Session(const Library& library, const Engine& engine, Parts parts);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A child made by fork has none of the parent's other threads: a call one of them was in on
    // this session goes no further there. What it kept for the call may be half changed (a clear
    // under way), and what its finished parts recorded on the children stays unread, where the
    // engine would keep it in place of the next call's error. The child starts without either:
    // every call of the entry frame, and every use of what is kept, calls this first; the kept
    // memory is left as it is, half freed perhaps.
    void dropParentsCallInChild() noexcept;

    void freeRemoteSession();
    void applyRemoteRevocation();
    // The close's: a call that waits in the children meanwhile ends as its children's waits
    // end, and then answers that the session was closed.
    void closeChildSessions();

    // An export asks each channel of the session about every attribute the channel has, one
    // question at a time, and sending each of those questions through the whole dispatch
    // costs more than the child's answer. While one of these is alive, the child a selector
    // picks for a text is kept when it is the only one, and the questions with one answer
    // (the was-set question, the typed reads, the scalar questions to the named channels)
    // go straight to it, with the same status handling. The texts an export gives are the
    // session's channel and instrument names, so what is kept stays small; it is dropped at
    // the end of the export.
    class ChannelTargetsKept {
      public:
        explicit ChannelTargetsKept(Session& session);
        ~ChannelTargetsKept();
        ChannelTargetsKept(const ChannelTargetsKept&) = delete;
        ChannelTargetsKept& operator=(const ChannelTargetsKept&) = delete;

      private:
        Session& session_;
    };

#include "session/session_declarations.inc"

  private:
    // Steps of every generated operation up to the statuses: the channel text in UTF-8, the
    // targets, one tuple per target, the calls (in parallel for two or more targets; `effect` is
    // what they do to the channels) and the statuses handler. A raised error leaves before any
    // output is merged. While targets are kept, a call to the named channels that selects one
    // child takes it from there.
    // `waits`: the children wait (for an event), and the parent's lock is given back meanwhile.
    template <typename Fn, typename... Kinds>
    void run(dispatchMethods::Dispatch<Kinds...>& d, const zel::TargetSelector& selector,
             const char* channelText, Fn function, bool errorsOnly, bool channelContext,
             zel::CallEffect effect, bool waits, const Kinds&... callerSide) {
        d.channelText = qvsstutf8::mbsToUtf8OrThrow(channelText);
        const KeptTarget* kept = keptTarget(selector, channelText);
        d.targets = kept != nullptr
                        ? kept->targets
                        : selector.select(children_->begin(), children_->end(), d.channelText.c_str());
        d.tuples = zel::allocateChildParams(d.targets, callerSide...);
        if (kept != nullptr) {
            // The one child is called here, as the queue calls a single task.
            auto arguments = zel::callArguments(d.tuples.front());
            d.statuses.assign(
                1,
                std::apply([&](auto... a) { return static_cast<int>(std::invoke(function, library_, a...)); },
                           arguments));
        } else {
            if (waits) {
                d.statuses = givingLockBackWhile([&](bool callerLocked) {
                    return zel::runParts(*statusesHandler_, d.targets, [&] {
                        return dispatchWait(function, d.tuples, d.targets, effect, callerLocked);
                    });
                });
            } else {
                d.statuses = zel::runParts(*statusesHandler_, d.targets, [&] {
                    return dispatchMethods::dispatch(library_, function, d.tuples, d.targets, effect);
                });
            }
        }
        if (errorsOnly) {
            statusesHandler_->handleErrors(d.statuses.cbegin(), d.statuses.cend(), d.targets.cbegin(),
                                           d.targets.cend(), channelContext);
        } else {
            statusesHandler_->handleErrorsAndWarnings(d.statuses.cbegin(), d.statuses.cend(),
                                                      d.targets.cbegin(), d.targets.cend(), channelContext);
        }
    }

    // Runs `wait`, the children's parts of a call that waits in them (for an event, for
    // measurements), once the call gave its level of the parent's lock back for the rest of the
    // call, as a wait on an instrument's own session gives that session's lock back: another
    // thread's call (an abort, a reset, the close above all) is not held up by the wait, and ends
    // the children's waits as it ends them on their own sessions. The call, from here on, uses
    // nothing of the session but the statuses handler, which changes nothing of it, and its own
    // targets and arguments: the rest may change meanwhile. When the session was closed
    // meanwhile, a child's failure is that: 0xBFFA1190, recorded as a call on no session records.
    // `wait` learns whether the calling thread keeps the parent's lock by LockSession meanwhile.
    template <typename Wait>
    zel::Statuses givingLockBackWhile(Wait&& wait) {
        const bool callerLocked = heldByLockSessionHere();
        const koivi::IviWrapperInterface* const parent = getIviWrapper();
        koivi::SessionLock* const call =
            parent != nullptr ? koivi::SessionLock::ofCallOn(parent->getSession()) : nullptr;
        if (call == nullptr || !call->giveBack()) {
            return wait(callerLocked);
        }
        zel::Statuses statuses = wait(callerLocked);
        if (closed_.load(std::memory_order_acquire)) {
            call->noteSessionClosed();
            for (const ViStatus status : statuses) {
                if (status < 0) {
                    raiseClosedWhileWaiting();
                }
            }
        }
        return statuses;
    }
    [[noreturn]] static void raiseClosedWhileWaiting();

    // A caller that keeps the parent's lock by LockSession keeps every other thread's call from
    // the children while it waits, a software trigger among them. Each child's wait then runs
    // under the child's own LockSession, taken on the thread that runs that wait, so that the
    // child answers as an ordinary session does whose caller holds its lock: at once for what
    // only another thread's trigger could cause, by its timeout for what its run still raises.
    template <typename Fn, typename Tuples>
    zel::Statuses dispatchWait(Fn function, Tuples& tuples, const zel::DispatchTargets& targets,
                               zel::CallEffect effect, bool callerLocked) {
        if (!callerLocked) {
            return dispatchMethods::dispatch(library_, function, tuples, targets, effect);
        }
        const auto underChildLock = [function](const Library& library, ViSession child, auto... rest) -> int {
            const ViStatus locked = library.qvAmpora_LockSession(child, VI_NULL);
            if (locked < 0) {
                return static_cast<int>(locked);
            }
            const int status = static_cast<int>(std::invoke(function, library, child, rest...));
            (void)library.qvAmpora_UnlockSession(child, VI_NULL);
            return status;
        };
        return dispatchMethods::dispatch(library_, underChildLock, tuples, targets, effect);
    }

    // Whether the calling thread holds a level of the parent's lock it took with LockSession.
    bool heldByLockSessionHere() const noexcept {
        return lockSessionOwner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // The one child a selector picks for a channel text, while targets are kept
    // (ChannelTargetsKept): `targets` holds it alone, `childChannel` its channel text as the
    // child receives it. Null when nothing is kept or the selector does not pick exactly one
    // child; the caller then takes the dispatch, which also raises what selecting raises.
    struct KeptTarget {
        zel::DispatchTargets targets;
        std::string childChannel;
    };
    // What it answers stays until the export ends: a child's call may reach this session
    // again and ask more.
    const KeptTarget* keptTarget(const zel::TargetSelector& selector, ViConstString channelName);
    // The children change (closed, opened again): what is kept may name children that are gone,
    // so nothing more is taken from it in this export.
    void forgetKeptTargets() noexcept {
        keptValid_ = false;
    }
    // Calls `function` on the kept child and judges its status as the dispatch does.
    template <typename Fn, typename... Arguments>
    void callKept(const KeptTarget& kept, Fn function, Arguments... arguments) {
        const zel::DispatchTarget& target = kept.targets.front();
        keptStatus_.resize(1);
        keptStatus_.front() = (library_.*function)(target.handle, kept.childChannel.c_str(), arguments...);
        statusesHandler_->handleErrorsAndWarnings(keptStatus_.cbegin(), keptStatus_.cend(),
                                                  kept.targets.cbegin(), kept.targets.cend(), false);
    }

    // One scalar answer of the kept child to `function` (inputs, then the answer's address),
    // written to `answer` as the merge of one child's answer writes it.
    template <typename T, typename Fn, typename... Inputs>
    void askKept(const KeptTarget& kept, Fn function, T* answer, Inputs... inputs) {
        T value{};
        callKept(kept, function, inputs..., answer != nullptr ? &value : nullptr);
        if (answer != nullptr) {
            *answer = value;
        }
    }
    // A typed read (the identifier, then the options where the read takes them) from the
    // child kept for the read's selector and text; false leaves the read to the dispatch.
    template <typename T, typename Fn, typename... Inputs>
    bool readFromKeptTarget(const zel::TargetSelector& selector, Fn function, ViConstString channelName,
                            T* attributeValue, Inputs... inputs);

    // Attributes answered at the parent rather than by sending the call on unchanged
    // (Session_attributeMethods.cpp): the channel count, the parent IVI session's own
    // strings, and the merged channels translated between parent and child forms.
    ViInt32 getChannelCountAttribute(ViConstString channelName, ViInt32* value) const;
    ViInt32 getParentStringAttribute(ViConstString channelName, ViAttr attributeId, ViInt32 bufferSize,
                                     ViChar* value) const;
    ViInt32 getMergedChannels(ViConstString channelName, ViAttr attributeId, ViInt32 bufferSize,
                              ViChar* value);
    void setMergedChannels(ViConstString channelName, ViAttr attributeId, ViConstString value);

    // Once the children could not all be opened again, every operation but the error
    // message raises that failure, which names the device whose child is missing: the calls
    // would otherwise skip its channels and report success.
    void refuseAfterFailedReopen() const;
    // Replaces a child's description of `code` in `text` (256 bytes, may be null) by the
    // translator's in the session's language, where the translator has one.
    void describeInSessionLanguage(ViStatus code, ViChar text[256]) const;
    // Opens the children again, remembering a failure for refuseAfterFailedReopen.
    void reopenChildren();
    // performDeviceOperation over the children, remembering a failed reopening.
    void runOnEachDevice(const DeviceOperation& operation);

    // The graphical host's measurements: the values of the named channels into host arrays.
    void measureMultipleIntoGxArrays(ViConstString channelName, QVGxArrayHandle* voltageMeasurements,
                                     QVGxArrayHandle* currentMeasurements, QVGxArrayHandle* inCompliance,
                                     ViBoolean waitForCompliance);
    void measureMultipleLCRIntoGxArray(ViConstString channelName, QVGxArrayHandle measurements);

    // The next record of the first child, in child order, that holds one.
    ViInt32 firstRecord(const zel::TargetSelector& selector,
                        ViStatus (Library::*function)(ViSession, ViInt32, ViChar*) const, ViInt32 bufferSize,
                        ViChar* buffer);

    const Library& library_;
    const Engine& engine_;
    Capabilities sessionChannelCapabilities_;
    std::unique_ptr<zel::ChildSessionManagerInterface> children_;
    std::unique_ptr<zel::StatusesHandlerInterface> statusesHandler_;
    std::unique_ptr<nQVKORemote100::RemoteSessionManagerInterface> remoteSessionManager_;
    std::unique_ptr<ImporterExporterFactory> importerExporterFactory_;
    std::unique_ptr<zel::RepCapResolverInterface> allChannelsResolver_;
    Capabilities allChannelsCapabilities_;
    std::map<std::string, bool> deviceFlags_;
    std::unique_ptr<zel::RepCapResolverInterface> sessionChannelResolver_;
    std::unique_ptr<zel::ChannelNameGetterInterface> channelNameGetter_;
    DispatchTargetSelectors selectors_;
    // The failure of the last reopening of the children; code 0 while they are all open.
    qverr::Status reopenFailure_;
    // See ChannelTargetsKept: by selector (an export uses two or three), then by the
    // caller's channel text. An export asks attribute by attribute, each of every channel in
    // turn, so the text asked for is mostly the one asked for last or the one first asked
    // after it: those two are compared before the texts are looked up.
    // Deques, so that what was kept stays where it is while more is added.
    struct KeptForSelector {
        const zel::TargetSelector* selector = nullptr;
        std::deque<std::pair<std::string, KeptTarget>> inOrder;  // in the order first asked
        std::unordered_map<std::string, size_t> byText;          // positions in inOrder
        size_t last = 0;
    };
    int keptDepth_ = 0;       // ChannelTargetsKept alive (an export within a child's call adds one)
    bool keptValid_ = false;  // while any is alive and the children stayed as they were
    std::deque<KeptForSelector> keptTargets_;
    zel::Statuses keptStatus_;

    // Set by the close before it closes the children, whose waits then end: a call that waited
    // in them without the parent's lock learns from it why.
    std::atomic<bool> closed_{false};
    // The thread that holds the levels of the parent's lock taken with LockSession, and how many:
    // changed only by that thread while it holds the lock, so the lock guards the count; the
    // owner is read by any thread, which finds its own id there only when it set it.
    std::atomic<std::thread::id> lockSessionOwner_{};
    int lockSessionLevels_ = 0;
    // See dropParentsCallInChild: the fork generation the session was last used in.
    uint64_t generation_ = qvapal::forkGeneration();
};

}  // namespace qvamporazel
