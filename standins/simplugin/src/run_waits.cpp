// The waits of the simulated channels: WaitForEvent, and FetchMultiple's wait for measurements.
// A wait gives the session's lock back while it waits, so that another thread's call (the
// software trigger waited for, an abort) can run; it waits for as long as a run in time or such
// a trigger can still bring what it waits for, up to its time, and not at all when nothing can.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>

#include "c_locale_numbers.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "run_signals.h"
#include "simplugin/entries.h"
#include "simplugin/simplugin_control.h"

namespace simplugin {
namespace {

using namespace runs;

bool softwareEdge(const ChannelState& channel, ViInt32 trigger) {
    return integerOf(channel, findTrigger(trigger)->type) == QVAMPORA_VAL_SOFTWARE_EDGE;
}

// Whether one source step of the channel raises `event` (sourceStep).
bool sourceStepRaises(const ChannelState& channel, ViInt32 event) {
    switch (event) {
        case SIMPLUGIN_EVENT_SOURCE_COMPLETE:
            return true;
        case SIMPLUGIN_EVENT_PULSE_COMPLETE:
        case SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER:
            return pulsed(channel);
        case SIMPLUGIN_EVENT_MEASURE_COMPLETE:
            return integerOf(channel, QVAMPORA_ATTR_MEASURE_WHEN) ==
                   QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE;
        case SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE:
            return sequenceMode(channel);
        case SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE:
            return sequenceMode(channel) &&
                   integerOf(channel, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE) != 0;
        default:
            return false;
    }
}

// Whether a software trigger that another thread can still send makes the running channel
// raise `event` (sendTrigger): its start trigger, and once started its source, sequence
// advance, measure and pulse triggers. Digital edges never reach the simulated instrument, and
// a channel that does not run takes no trigger.
bool softwareTriggerCanRaise(const ChannelState& channel, ViInt32 event) {
    if (!channel.run.running) {
        return false;
    }
    if (!channel.run.started) {
        if (!softwareEdge(channel, SIMPLUGIN_TRIGGER_START)) {
            return false;
        }
        // What the start does itself (start()); the triggers it opens follow below.
        if (event == SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER && pulsed(channel)) {
            return true;
        }
        if (integerOf(channel, QVAMPORA_ATTR_SOURCE_TRIGGER_TYPE) == QVAMPORA_VAL_NONE &&
            sourceStepRaises(channel, event)) {
            return true;
        }
    }
    if ((softwareEdge(channel, SIMPLUGIN_TRIGGER_SOURCE) ||
         (softwareEdge(channel, SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE) && !stepsInTime(channel))) &&
        sourceStepRaises(channel, event)) {
        return true;
    }
    if (softwareEdge(channel, SIMPLUGIN_TRIGGER_MEASURE) && event == SIMPLUGIN_EVENT_MEASURE_COMPLETE) {
        return true;
    }
    return softwareEdge(channel, SIMPLUGIN_TRIGGER_PULSE) &&
           (event == SIMPLUGIN_EVENT_PULSE_COMPLETE || event == SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER);
}

// Whether the channel's run in time raises `event` as it goes on.
bool runInTimeRaises(const ChannelState& channel, ViInt32 event) {
    return channel.run.running && channel.run.timed && sourceStepRaises(channel, event);
}

// The earliest time the channel's run in time can raise `event` (runInTimeRaises): the end of
// the iteration under way, or of the last one, for the events of an iteration; otherwise the
// next time the run makes a step. Max when that is beyond every timed wait.
Clock::time_point earliestInTime(const ChannelState& channel, ViInt32 event) {
    const RunState& run = channel.run;
    const Clock::time_point next = run.stepBegun ? run.stepEnds : run.nextBegin;
    if (event != SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE &&
        event != SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE) {
        return next;
    }
    const Clock::time_point began = run.stepBegun || run.step != 0 ? run.iterationBegan : run.nextBegin;
    const double length = std::chrono::duration<double>(iterationLength(channel)).count();
    const double spacing = std::max(length, std::chrono::duration<double>(kIterationSpacing).count());
    const double later =
        event == SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE
            ? static_cast<double>(integerOf(channel, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT) - run.loopsDone - 1)
            : 0.0;
    const double fromBegin = length + std::max(later, 0.0) * spacing;
    if (fromBegin >= kLongestTimedWait) {
        return Clock::time_point::max();
    }
    return std::max(
        next, began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(fromBegin)));
}

std::string seconds(double value) {
    return cFormat("%g", value);
}

enum class Waited {
    // Another call may have changed the session; the call holds its level again.
    changed,
    closed,
    // The deadline came while another thread held the session's lock: the call holds no level.
    lockedOut,
};

// Counts a thread in a wait for the time it waits, however the wait ends (a thread's
// cancellation unwinds from it with the session's mutex held again).
class WaitingThread {
  public:
    explicit WaitingThread(SimSession& session) noexcept : session_(session) { ++session_.waiting; }
    ~WaitingThread() { --session_.waiting; }
    WaitingThread(const WaitingThread&) = delete;
    WaitingThread& operator=(const WaitingThread&) = delete;

  private:
    SimSession& session_;
};

// Waits until another call changed the session, or until `wake` (the next time a run in time
// makes a step, or may trip; max for none), or until `deadline` when `timed`; a driven clock is
// moved there instead. The call's level of the session's lock is given back meanwhile, so that
// other threads' calls (the software trigger waited for, an abort) can run, and taken again before
// the session is looked at once more: a timed wait waits for it no later than its deadline,
// whoever holds the lock then, so that it answers by its timeout.
Waited waitForChange(SessionCall& call, bool timed, Clock::time_point deadline, Clock::time_point wake) {
    SimSession& session = call.session();
    std::unique_lock<SessionMutex>& hold = call.hold();
    // Never fails inside a call (CallLock); let go of the mutex only once it is given back.
    const bool released = Ivi_UnlockSession(call.vi(), VI_NULL) == VI_SUCCESS;
    {
        const WaitingThread waiting(session);
        const Clock::time_point until = timed ? std::min(deadline, wake) : wake;
        if (until == Clock::time_point::max()) {
            session.changed.wait(hold);
        } else if (clockDriven()) {
            driveClockTo(until);
        } else {
            session.changed.wait_until(hold, until);
        }
    }
    if (session.closed) {
        return Waited::closed;
    }
    if (released) {
        // The lock comes before the mutex, as in every call.
        hold.unlock();
        ViStatus relocked = VI_SUCCESS;
        // A driven clock's deadline is no time of the steady clock's.
        if (timed && !clockDriven()) {
            const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
            relocked = ivistandin_LockSessionWithin(call.vi(), std::chrono::duration<double>(left).count());
        } else {
            relocked = Ivi_LockSession(call.vi(), VI_NULL);
        }
        hold.lock();
        if (relocked == IVISTANDIN_LOCK_TIMED_OUT) {
            // Holding no level at all (a level of its own beyond the call's would have been
            // taken again at once), so the call's unlock at its end is refused and changes
            // nothing.
            return session.closed ? Waited::closed : Waited::lockedOut;
        }
        if (relocked != VI_SUCCESS || session.closed) {
            return Waited::closed;
        }
    }
    return Waited::changed;
}

// What a wait waits for on each channel of its call: whether the channel has it, the event that
// brings more of it, the wait's subject in its texts ("the source complete event") and, for a
// channel that lacks it, what it lacks ("No source complete event on channel 0").
struct Awaited {
    ViInt32 event;
    std::function<bool(const ChannelState&)> there;
    std::string subject;
    std::function<std::string(const ChannelState&)> lacking;
    // Why the channel can never have it, whatever its run does; empty while it can. Null: always can.
    std::function<std::string(const ChannelState&)> never = nullptr;
};

// Waits until every channel of the call has what is awaited: at once when they have it, for as
// long as a run in time or another thread's software trigger can still bring it (up to the
// wait's time), not at all when nothing can.
ViStatus awaitOnChannels(SessionCall& call, const WaitTime& time, const Awaited& awaited) {
    for (bool first = true;; first = false) {
        if (!first) {
            bringRunsUpToDate(call.session());
        }
        const ChannelState* missing = nullptr;
        bool needsTrigger = false;
        Clock::time_point wake = Clock::time_point::max();
        for (ChannelState* channel : call.channels()) {
            if (awaited.there(*channel)) {
                continue;
            }
            const std::string never = awaited.never ? awaited.never(*channel) : std::string();
            if (!never.empty()) {
                return call.fail(SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED, awaited.lacking(*channel) + ": " + never);
            }
            if (runInTimeRaises(*channel, awaited.event)) {
                // A trip ends the run before what it waits for, and the wait answers then, whether
                // or not another call looks in between.
                wake = std::min({wake, earliestInTime(*channel, awaited.event), earliestTrip(*channel)});
            } else if (softwareTriggerCanRaise(*channel, awaited.event)) {
                needsTrigger = true;
            } else {
                // A trip that ended the run is what the program needs to hear of first; the rest
                // stays short, so that the whole text fits where a session keeps 255 characters.
                const std::string tripped = tripDescription(call.session(), *channel);
                return call.fail(SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED,
                                 tripped.empty() ? awaited.lacking(*channel) +
                                                       ": the simulated instrument has nothing left that "
                                                       "would cause it."
                                                 : tripped + " " + awaited.lacking(*channel) +
                                                       ", and none can come.");
            }
            if (missing == nullptr) {
                missing = channel;
            }
        }
        if (missing == nullptr) {
            return 0;
        }
        const std::string none = awaited.lacking(*missing);
        if ((time.timed && runClock() >= time.deadline) || (clockStopped() && !clockDriven())) {
            return call.fail(SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED,
                             none + " within the timeout of " + seconds(time.timeout) + " s.");
        }
        if (needsTrigger && holdsApplicationLock(call.session())) {
            return call.fail(SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED,
                             none +
                                 " yet, and none can come while this thread holds the session's lock "
                                 "(LockSession): another thread's software trigger waits for the unlock.");
        }
        const Waited waited = waitForChange(call, time.timed, time.deadline, wake);
        if (waited == Waited::closed) {
            return fail(0, QVAMPORA_ERROR_INVALID_SESSION_HANDLE,
                        "The session was closed while the call waited for " + awaited.subject + ".");
        }
        if (waited == Waited::lockedOut) {
            return call.fail(SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED,
                             none + " within the timeout of " + seconds(time.timeout) +
                                 " s: another thread held the session's lock when the time was up.");
        }
    }
}

ViStatus waitForEvent(ViSession vi, const char* channelName, ViInt32 eventId, ViReal64 timeout) {
    const EventAttributes* e = findEvent(eventId);
    if (e == nullptr) {
        return fail(
            vi, QVAMPORA_ERROR_INVALID_VALUE,
            "Event " + std::to_string(eventId) + " is none of the simulated instrument's events (1 to 6).");
    }
    if (std::isnan(timeout)) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The timeout is not a number.");
    }
    const WaitTime time(timeout);
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    const Awaited awaited{
        eventId, [eventId](const ChannelState& channel) { return channel.run.events[eventId - 1] != 0; },
        "the " + std::string(e->name) + " event",
        [e, &call](const ChannelState& channel) {
            return "No " + std::string(e->name) + " event on " + outputName(call.session(), channel, false);
        }};
    const ViStatus waited = awaitOnChannels(call, time, awaited);
    if (waited < 0) {
        return waited;
    }
    for (ChannelState* channel : call.channels()) {
        --channel->run.events[eventId - 1];
    }
    return 0;
}

}  // namespace

WaitTime::WaitTime(double seconds)
    : timeout(seconds),
      timed(seconds < kLongestTimedWait),
      deadline(runClock() + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(timed && seconds > 0.0 ? seconds : 0.0))) {}

ViStatus awaitMeasurements(SessionCall& call, size_t count, const WaitTime& time) {
    const Awaited awaited{
        SIMPLUGIN_EVENT_MEASURE_COMPLETE,
        [count](const ChannelState& channel) { return channel.run.measurements.size() >= count; },
        "the measurements",
        [count, &call](const ChannelState& channel) {
            return outputName(call.session(), channel, true) + " has " +
                   std::to_string(channel.run.measurements.size()) +
                   " of the " + std::to_string(count) + " measurements asked for";
        },
        // Another thread may lower the buffer's size while the fetch waits.
        [count](const ChannelState& channel) {
            const size_t capacity = measureBufferCapacity(channel);
            return count > capacity ? "its measure buffer keeps at most " + std::to_string(capacity) +
                                          " (" + attributeText(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE) + ")."
                                    : std::string();
        }};
    return awaitOnChannels(call, time, awaited);
}

// Every call that looked at the session through a SessionCall may have changed what a wait
// waits for.
SessionCall::~SessionCall() {
    if (hold_.owns_lock() && session_->waiting > 0) {
        session_->changed.notify_all();
    }
}

namespace entries {

ViStatus public_WaitForEvent(ViSession vi, ViInt32 eventId, ViReal64 timeout) {
    return waitForEvent(vi, nullptr, eventId, timeout);
}
ViStatus public_WaitForEventWithChannels(ViSession vi, ViConstString channelName, ViInt32 eventId,
                                         ViReal64 timeout) {
    return waitForEvent(vi, channelName, eventId, timeout);
}

}  // namespace entries
}  // namespace simplugin
