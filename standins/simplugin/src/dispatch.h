// What every exported function of the simulated plug-in does around its handler: journal the
// call with its argument values, apply a status a test scripted for it, and hand it on.
#pragma once

#include <cxxabi.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qvAmpora.h"

namespace simplugin {

// Whether calls are journalled now (off from load until simplugin_SetJournalling).
bool journalling() noexcept;

// One call as the journal keeps it: the call name and "name=value" per argument. While the
// journal is off, the arguments are not even formatted.
class Call {
  public:
    // `name` is the export's own name, a text that lives as long as the plug-in.
    explicit Call(const char* name) : name_(name), recording_(journalling()) {}

    void text(const char* argName, const char* value);
    // A password: "****" (or (null)), never its text.
    void secret(const char* argName, const char* value) {
        if (recording_) {
            text(argName, value != nullptr ? "****" : nullptr);
        }
    }
    void pointer(const char* argName, const void* value);
    void value(const char* argName, int64_t value);
    void value(const char* argName, double value);
    void value(const char* argName, ViInt32 v) { value(argName, static_cast<int64_t>(v)); }
    void value(const char* argName, ViUInt32 v) { value(argName, static_cast<int64_t>(v)); }
    void value(const char* argName, ViInt16 v) { value(argName, static_cast<int64_t>(v)); }
    void value(const char* argName, ViUInt16 v) { value(argName, static_cast<int64_t>(v)); }
    void value(const char* argName, ViUInt64 v);

    // The instrument an opening names and the channel string of a call, kept apart from the
    // journal: they choose which faults and latencies a test configured apply.
    void device(const char* resourceName) { device_ = resourceName != nullptr ? resourceName : ""; }
    void channels(const char* channelName) {
        hasChannels_ = true;
        channels_ = channelName != nullptr ? channelName : "";
    }
    const std::string& device() const noexcept { return device_; }
    bool hasChannels() const noexcept { return hasChannels_; }
    const std::string& channels() const noexcept { return channels_; }

    std::string_view name() const noexcept { return name_; }
    // Whether the call goes into the journal: it was on when the call began.
    bool recording() const noexcept { return recording_; }
    // "Name(arg=value, ...)".
    std::string line() const;

  private:
    std::string_view name_;
    bool recording_;
    std::vector<std::string> args_;
    std::string device_;
    std::string channels_;
    bool hasChannels_ = false;
};

void journal(const Call& call);

// The engine's lock of the session a call names, held while the call runs, as every function
// of a driver holds it: calls on one session take turns, and a session an application locked
// with LockSession is that thread's alone until it unlocks. UnlockSession takes none of its
// own, since the level it gives back must be one the caller took. A handle the engine does not
// know takes nothing; the handler then answers for it.
class CallLock {
  public:
    // Waits while another thread holds the lock; a thread's cancellation unwinds from here.
    CallLock(ViSession vi, std::string_view callName);
    ~CallLock();
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

  private:
    ViSession vi_;
    bool held_ = false;
};

// Under the session's lock, journals the call, then: a scripted error is stored on `vi` (0
// for calls without a session) and returned without running the handler, but for a close,
// whose handler still runs, so that the session ends, and answers the error; otherwise the
// handler runs, and a scripted warning replaces a successful result. Nothing escapes but a
// thread's cancellation, which unwinds on through the caller.
template <typename Handler>
ViStatus run(const Call& call, ViSession vi, Handler&& handler);

// The status a test scripted for the next call of that name, consumed; 0 when none (without
// a lock while no test scripted anything).
ViStatus takeScriptedStatus(std::string_view callName);
// Stores a failure of the simulated instrument as the error information of `vi`.
ViStatus fail(ViSession vi, ViStatus code, const std::string& elaboration);
// Whether the call of that name ends its session whatever it answers (the closes).
bool endsSession(std::string_view callName) noexcept;
// Leaves `code` with `elaboration` for the close of `vi` to answer once it ended the session;
// false when `vi` is no open session, which the close then refuses by itself.
bool refuseAtClose(ViSession vi, ViStatus code, const std::string& elaboration);
// The default of an entry the simulated instrument does not provide.
ViStatus unsupported(ViSession vi, const char* callName);
// Runs what a test asked to happen inside the call of that name (the close hook called
// from within a plug-in function, an exception thrown); nothing, without a lock, while no test
// asked for one.
void runInsideCallHooks(std::string_view callName);
// Must run inside a catch handler of anything but a thread's cancellation: stores on `vi` the
// failure of the call `callName` by what was thrown, with a text saying what failed, and answers
// its code (0xBFFA0056 when memory ran out, else 0xBFFA0000). Never throws.
ViStatus failByException(ViSession vi, std::string_view callName) noexcept;
// Waits the latency a test gave calls like this one and answers the fault it injected for
// the call's instrument, channels and name; 0 when none (faults.cpp).
ViStatus takeInjectedFault(const Call& call, ViSession vi, std::string& where);

// A refusal a test set for `call`. The driver forgets a handle whatever its close answers, so
// a session the refused close kept open could never be closed again, and the refusal would be
// stored on a handle nobody reads any more.
template <typename Handler>
ViStatus refuse(const Call& call, ViSession vi, ViStatus code, const std::string& elaboration,
                Handler& handler) {
    if (endsSession(call.name()) && refuseAtClose(vi, code, elaboration)) {
        return handler();
    }
    return fail(vi, code, elaboration);
}

template <typename Handler>
ViStatus run(const Call& call, ViSession vi, Handler&& handler) {
    try {
        const CallLock lock(vi, call.name());
        journal(call);
        const ViStatus scripted = takeScriptedStatus(call.name());
        if (scripted < 0) {
            return refuse(call, vi, scripted,
                          "Failure scripted by the test for " + std::string(call.name()) + ".", handler);
        }
        std::string where;
        const ViStatus injected = takeInjectedFault(call, vi, where);
        if (injected < 0) {
            return refuse(call, vi, injected,
                          "Fault injected by the test for " + std::string(call.name()) + " on " + where + ".",
                          handler);
        }
        runInsideCallHooks(call.name());
        const ViStatus result = handler();
        const ViStatus warning = scripted > 0 ? scripted : injected;
        return (warning > 0 && result == 0) ? warning : result;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return failByException(vi, call.name());
    }
}

}  // namespace simplugin
