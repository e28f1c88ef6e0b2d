// What a test makes the simulated instruments do beyond their own behaviour: faults of one
// instrument, channel and function, latencies that make concurrent calls observable, a
// failing opening, and identities that tell instruments apart.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "dispatch.h"
#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "state.h"

#define SIM_CONTROL extern "C" __attribute__((visibility("default")))

namespace simplugin {
namespace {

// The call name that stands for every opening function.
const char* const kAnyOpening = "";

struct Rule {
    std::string device;    // empty: every instrument
    std::string channel;   // empty: every channel
    std::string callName;  // empty: every call (latencies), every opening (open faults)
    ViStatus status = 0;
    int32_t after = 0;  // matching calls that pass before the fault is due
    int32_t times = 0;  // -1: every matching call once due
    int32_t latencyMicroseconds = 0;
};

// Never destroyed, like the rest of the plug-in's process-wide state (state.cpp).
ForkHeld::Mutex gRulesMutex;
const bool gRulesHeldAcrossFork = (ForkHeld::hold(gRulesMutex), true);
std::vector<Rule>& gFaults = *new std::vector<Rule>;
std::vector<Rule>& gOpenFaults = *new std::vector<Rule>;
std::vector<Rule>& gLatencies = *new std::vector<Rule>;
std::map<std::string, std::map<ViAttr, std::string>>& gIdentities =
    *new std::map<std::string, std::map<ViAttr, std::string>>;
// Calls look at the rules only once a test has set one.
std::atomic<bool> gAnyRule{false};
// How long the next call on each instrument holds its session's mutex, once inside it; looked
// at only once a test has set one. The count of calls that began such a hold.
std::map<std::string, int32_t, std::less<>>& gHoldsInside = *new std::map<std::string, int32_t, std::less<>>;
std::atomic<bool> gAnyHoldInside{false};
std::atomic<int32_t> gHeldInside{0};
// The signal the next call on each instrument raises once inside its session's mutex; looked at
// with the holds.
std::map<std::string, int, std::less<>>& gRaisesInside = *new std::map<std::string, int, std::less<>>;
// While a test watches, the thread that began watching, and of the calls that came inside on
// any other thread: how many, and how many of those left one of the program's signals open.
std::atomic<bool> gWatchingMasks{false};
pthread_t gMaskWatcher{};
std::atomic<int32_t> gWatchedCalls{0};
std::atomic<int32_t> gCallsWithSignalsOpen{0};

// Whether this thread takes some signal a program sends asynchronously: every signal but those a
// fault raises on its own thread, those nobody can block, and the C library's own below SIGRTMIN.
bool takesAsyncSignals() noexcept {
    sigset_t mask;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0) {
        return true;
    }
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
                           signal == SIGTRAP || signal == SIGSYS;
        const bool unblockable = signal == SIGKILL || signal == SIGSTOP;
        const bool libraryOwn = signal > SIGSYS && signal < SIGRTMIN;
        if (!fault && !unblockable && !libraryOwn && sigismember(&mask, signal) == 0) {
            return true;
        }
    }
    return false;
}

std::string text(const char* value) {
    return value != nullptr ? value : "";
}

// Whether a call of `session` with the channel string `channels` (none: a call on the whole
// session) reaches `channel`.
bool reachesChannel(const SimSession* session, const Call& call, const std::string& channel) {
    if (channel.empty()) {
        return true;
    }
    if (session == nullptr) {
        return false;
    }
    // Channel names never change after the opening, so they are read without the session lock.
    std::vector<size_t> picked;
    std::string bad;
    if (!resolveChannels(session->channels, call.hasChannels() ? call.channels().c_str() : nullptr, picked,
                         bad)) {
        return false;
    }
    return std::any_of(picked.begin(), picked.end(),
                       [&](size_t k) { return session->channels[k].name == channel; });
}

// Takes the fault of the first rule that matches and is due; counts the matching calls of
// the rules before their fault is due. Requires: gRulesMutex held.
ViStatus takeFrom(std::vector<Rule>& rules, const std::string& device, const std::string& callName,
                  const SimSession* session, const Call* call, std::string& where) {
    for (auto rule = rules.begin(); rule != rules.end(); ++rule) {
        if ((!rule->device.empty() && rule->device != device) ||
            (!rule->callName.empty() && rule->callName != callName) ||
            (call != nullptr ? !reachesChannel(session, *call, rule->channel) : !rule->channel.empty())) {
            continue;
        }
        if (rule->after > 0) {
            --rule->after;
            continue;
        }
        const ViStatus status = rule->status;
        where = device + (rule->channel.empty() ? "" : "/" + rule->channel);
        if (rule->times > 0 && --rule->times == 0) {
            rules.erase(rule);
        }
        return status;
    }
    return 0;
}

uint32_t nameHash(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

}  // namespace

ViStatus takeInjectedFault(const Call& call, ViSession vi, std::string& where) {
    if (!gAnyRule.load(std::memory_order_acquire)) {
        return 0;
    }
    const SessionRef session = vi != 0 ? findSession(vi) : SessionRef();
    const std::string device = !call.device().empty() ? call.device()
                               : session              ? session->resourceName
                                                      : std::string();
    int32_t latency = 0;
    ViStatus status = 0;
    {
        std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
        for (const Rule& rule : gLatencies) {
            if ((rule.device.empty() || rule.device == device) &&
                (rule.callName.empty() || rule.callName == call.name())) {
                latency = rule.latencyMicroseconds;
                break;
            }
        }
        status = takeFrom(gFaults, device, std::string(call.name()), session.get(), &call, where);
    }
    if (latency > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(latency));
    }
    return status;
}

void holdInsideCall(const SimSession& session) {
    if (!gAnyHoldInside.load(std::memory_order_acquire)) {
        return;
    }
    if (gWatchingMasks.load(std::memory_order_acquire) && pthread_equal(pthread_self(), gMaskWatcher) == 0) {
        gWatchedCalls.fetch_add(1, std::memory_order_relaxed);
        if (takesAsyncSignals()) {
            gCallsWithSignalsOpen.fetch_add(1, std::memory_order_relaxed);
        }
    }
    int32_t milliseconds = 0;
    int raised = 0;
    {
        std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
        const auto found = gHoldsInside.find(session.resourceName);
        if (found != gHoldsInside.end()) {
            milliseconds = found->second;
            gHoldsInside.erase(found);
        }
        const auto raise = gRaisesInside.find(session.resourceName);
        if (raise != gRaisesInside.end()) {
            raised = raise->second;
            gRaisesInside.erase(raise);
        }
    }
    // Its handler runs on this thread before raise returns, inside the call's step.
    if (raised != 0) {
        (void)::raise(raised);
    }
    if (milliseconds > 0) {
        gHeldInside.fetch_add(1, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

ViStatus takeOpenFault(const std::string& device) {
    if (!gAnyRule.load(std::memory_order_acquire)) {
        return 0;
    }
    std::string where;
    std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
    return takeFrom(gOpenFaults, device, kAnyOpening, nullptr, nullptr, where);
}

bool isIdentityAttribute(ViAttr attribute) {
    return attribute == IVI_ATTR_INSTRUMENT_MANUFACTURER || attribute == IVI_ATTR_INSTRUMENT_MODEL ||
           attribute == IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION || attribute == QVAMPORA_ATTR_SERIAL_NUMBER;
}

bool identityText(const SimSession& session, ViAttr attribute, std::string& out) {
    if (!isIdentityAttribute(attribute)) {
        return false;
    }
    {
        std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
        const auto device = gIdentities.find(session.resourceName);
        if (device != gIdentities.end()) {
            const auto value = device->second.find(attribute);
            if (value != device->second.end()) {
                out = value->second;
                return true;
            }
        }
    }
    switch (attribute) {
        case IVI_ATTR_INSTRUMENT_MANUFACTURER:
            out = "Velmora (simulated)";
            break;
        case IVI_ATTR_INSTRUMENT_MODEL:
            out = session.model;
            break;
        case IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION:
            out = "1.0.0 (simulated)";
            break;
        default: {
            char serial[16];
            std::snprintf(serial, sizeof serial, "SIM%08" PRIX32, nameHash(session.resourceName));
            out = serial;
        }
    }
    return true;
}

}  // namespace simplugin

SIM_CONTROL void simplugin_InjectFault(const char* device, const char* channel, const char* callName,
                                       ViStatus status, int32_t after, int32_t times) {
    using namespace simplugin;
    if (callName == nullptr || callName[0] == '\0' || status == 0 || times == 0 || after < 0) {
        return;
    }
    std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
    gFaults.push_back(Rule{text(device), text(channel), callName, status, after, times, 0});
    gAnyRule.store(true, std::memory_order_release);
}

SIM_CONTROL void simplugin_FailOpen(const char* device, int32_t k, ViStatus status) {
    using namespace simplugin;
    if (k < 1 || status == 0) {
        return;
    }
    std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
    gOpenFaults.push_back(Rule{text(device), std::string(), kAnyOpening, status, k - 1, 1, 0});
    gAnyRule.store(true, std::memory_order_release);
}

SIM_CONTROL void simplugin_SetLatency(const char* device, const char* callName, int32_t microseconds) {
    using namespace simplugin;
    std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
    gLatencies.erase(std::remove_if(gLatencies.begin(), gLatencies.end(),
                                    [&](const Rule& rule) {
                                        return rule.device == text(device) && rule.callName == text(callName);
                                    }),
                     gLatencies.end());
    if (microseconds > 0) {
        Rule rule;
        rule.device = text(device);
        rule.callName = text(callName);
        rule.latencyMicroseconds = microseconds;
        gLatencies.push_back(rule);
        gAnyRule.store(true, std::memory_order_release);
    }
}

SIM_CONTROL void simplugin_HoldInsideCall(const char* device, int32_t milliseconds) {
    using namespace simplugin;
    std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
    if (milliseconds > 0) {
        gHoldsInside[text(device)] = milliseconds;
        gAnyHoldInside.store(true, std::memory_order_release);
    } else {
        gHoldsInside.erase(text(device));
    }
}

SIM_CONTROL void simplugin_RaiseInsideCall(const char* device, int32_t signalNumber) {
    using namespace simplugin;
    std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
    if (signalNumber > 0) {
        gRaisesInside[text(device)] = signalNumber;
        gAnyHoldInside.store(true, std::memory_order_release);
    } else {
        gRaisesInside.erase(text(device));
    }
}

SIM_CONTROL void simplugin_WatchSignalMasks(int32_t on) {
    using namespace simplugin;
    gWatchingMasks.store(false, std::memory_order_release);
    if (on != 0) {
        gMaskWatcher = pthread_self();
        gWatchedCalls.store(0, std::memory_order_relaxed);
        gCallsWithSignalsOpen.store(0, std::memory_order_relaxed);
        gWatchingMasks.store(true, std::memory_order_release);
        gAnyHoldInside.store(true, std::memory_order_release);
    }
}

SIM_CONTROL void simplugin_WatchedSignalMasks(int32_t* callsOnOtherThreads, int32_t* withSignalsOpen) {
    using namespace simplugin;
    if (callsOnOtherThreads != nullptr) {
        *callsOnOtherThreads = gWatchedCalls.load(std::memory_order_relaxed);
    }
    if (withSignalsOpen != nullptr) {
        *withSignalsOpen = gCallsWithSignalsOpen.load(std::memory_order_relaxed);
    }
}

SIM_CONTROL int32_t simplugin_HeldInsideCalls(void) {
    return simplugin::gHeldInside.load(std::memory_order_acquire);
}

SIM_CONTROL ViStatus simplugin_SetIdentity(const char* device, ViAttr attribute, const char* value) {
    using namespace simplugin;
    if (device == nullptr || !isIdentityAttribute(attribute)) {
        return QVAMPORA_ERROR_INVALID_VALUE;
    }
    std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
    if (value == nullptr) {
        gIdentities[device].erase(attribute);
    } else {
        gIdentities[device][attribute] = value;
    }
    return 0;
}

SIM_CONTROL void simplugin_ClearFaults(void) {
    using namespace simplugin;
    std::lock_guard<ForkHeld::Mutex> hold(gRulesMutex);
    gFaults.clear();
    gOpenFaults.clear();
    gLatencies.clear();
    gIdentities.clear();
    gHoldsInside.clear();
    gRaisesInside.clear();
    gAnyRule.store(false, std::memory_order_release);
}

SIM_CONTROL int32_t simplugin_SessionCountOf(const char* device) {
    const std::string name = simplugin::text(device);
    int32_t count = 0;
    for (const simplugin::SessionRef& session : simplugin::allSessions()) {
        count += session->resourceName == name ? 1 : 0;
    }
    return count;
}

SIM_CONTROL int32_t simplugin_WaitingCallsOf(const char* device) {
    const std::string name = simplugin::text(device);
    int32_t count = 0;
    for (const simplugin::SessionRef& session : simplugin::allSessions()) {
        if (session->resourceName == name) {
            std::lock_guard<simplugin::SessionMutex> hold(session->mutex);
            count += session->waiting;
        }
    }
    return count;
}

SIM_CONTROL int32_t simplugin_ParentAutoClose(ViSession vi) {
    const simplugin::SessionRef session = simplugin::findSession(vi);
    if (!session) {
        return -1;
    }
    std::lock_guard<simplugin::SessionMutex> hold(session->mutex);
    return session->parentAutoClose ? 1 : 0;
}
