#include "state.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <thread>

#include "abi/cancellation.h"
#include "abi/closing_stripes.h"
#include "abi/lookup_holds.h"
#include "abi/owned_lock.h"
#include "c_locale_numbers.h"
#include "dispatch.h"
#include "ivi/iviengine.h"
#include "simplugin/explanations.h"
#include "simplugin/simplugin_control.h"

#define SIM_CONTROL extern "C" __attribute__((visibility("default")))

namespace simplugin {
namespace {

// A test's signal, raised inside the next change of the table made by the thread that asked for
// it, with the change mutex and every stripe held (simplugin_RaiseInsideChange), or inside its
// next lookup, with the lookup's stripe held (simplugin_RaiseInsideLookup): 0 while none is due.
std::atomic<int> gChangeSignal{0};
std::atomic<pthread_t> gChangeSignalThread{};
std::atomic<int> gLookupSignal{0};
std::atomic<pthread_t> gLookupSignalThread{};
// Changes that wait now for a lookup to end, for tests (simplugin_SessionChangesWaiting).
std::atomic<int> gChangesWaiting{0};

void raiseFor(std::atomic<int>& due, const std::atomic<pthread_t>& thread) noexcept {
    if (due.load(std::memory_order_relaxed) == 0 ||
        pthread_equal(thread.load(std::memory_order_acquire), pthread_self()) == 0) {
        return;
    }
    const int signal = due.exchange(0, std::memory_order_acq_rel);
    if (signal != 0) {
        (void)raise(signal);
    }
}

// Each thread's record of the table's stripes it holds, on a key of its own, made while the
// plug-in loads.
const qvapal::LookupHoldsKey gTableHoldsKey;
using TableHolds = qvapal::LookupHolds<gTableHoldsKey>;

// The open sessions by handle. Every call looks its session up, so lookups on separate
// sessions must not write one shared cache line (as a single mutex, or a single reader
// count, makes them): a lookup counts itself on the stripe of its handle, and handles are given
// in turn, so sessions opened one after another have stripes of their own. Opening and closing
// change the table one at a time, as the engine's registry changes (abi/closing_stripes.h): each
// closes the stripes in turn, waits at each for the lookups in it, and holds the table's mutex
// once every stripe is closed and empty, never while it waits for a lookup. No thread holds a
// stripe or the mutex while it waits for a session's lock.
//
// A child forked by a session's holder must find every session free and whole, whatever the
// other threads were doing in calls on them: a thread that held a session's mutex at the fork
// does not exist in the child, and what it was changing would be half-changed there. So the
// fork waits: it takes the table's mutex (no session comes or goes; a signal handler's fork inside
// its own thread's change, which holds it, lets that change go on in the child as in the parent;
// one inside its thread's lookup, which a change waits for, finds the mutex given back)
// and then waits for the steps under way (every section of a session's mutex is one,
// SessionSteps) and keeps new ones out, and the child finds every session's mutex free. No
// session is touched, so a fork costs the same however many are open. That never waits for long,
// nor for the forking thread: a session's mutex is held only while a call works on the session's
// state, never while it waits (WaitForEvent and
// the wait for measurements give it back while they wait, a file export writes its file after it;
// a call takes the engine's lock of its session before the mutex, never after), and a thread
// holding it takes only the engine's locks, this plug-in's listed mutexes and the graphical
// host's, whose fork work runs after this one: the plug-in's listed mutexes are taken after it in
// the same handler, and the engine and the graphical host, which the program links, put theirs in
// place when they load, before this plug-in's, or hand them to the driver before it
// (abi/fork_host.h), which runs the latest one's prepare first, as pthread_atfork does. Loaded
// with the driver in the process, the plug-in's fork work runs from the driver's handlers, after
// every prepare handler of the program: a program's prepare handler that waits for a call on a
// session never finds that call's next step kept out.
// Threads waiting in WaitForEvent vanish in the child: each session's condition is made anew there
// at the session's first step (the mutex's lock), with nobody waiting. Lookups change nothing: the
// child counts on each stripe only the forking thread's own lookups, which go on there once its
// signal handler returns, and a change of another thread, which waited for a lookup with the
// stripes before it closed, is gone there with its closings.
//
// A signal handler may look a session up inside its own thread's lookup, while another thread's
// change has closed the stripes up to the thread's and waits for its count there: each thread
// keeps a record of the stripes it holds, and a lookup of a thread counted on a stripe goes into
// a closed one, as the engine's registry does (abi/lookup_holds.h).
class SessionTable {
  public:
    template <typename Fn>
    auto read(ViSession vi, Fn&& fn) const {
        const qvapal::StripeLookupHold<SessionTable, TableHolds> lookup(stripes_,
                                                                        static_cast<unsigned>(vi % kStripes));
        raiseFor(gLookupSignal, gLookupSignalThread);
        return fn(sessions_);
    }
    template <typename Fn>
    auto write(Fn&& fn) {
        struct Change {
            SessionTable& table;
            explicit Change(SessionTable& t) noexcept : table(t) {
                table.changes_.lock();
                qvapal::closeStripesInTurn(table.mutex_, table.stripes_, kClosed, kSealed, kCountMask,
                                           gChangesWaiting);
            }
            ~Change() {
                qvapal::openStripes(table.mutex_, table.stripes_, kClosed, kSealed);
                table.changes_.unlock();
            }
            Change(const Change&) = delete;
            Change& operator=(const Change&) = delete;
        } change(*this);
        raiseFor(gChangeSignal, gChangeSignalThread);
        return fn(sessions_);
    }

    // As many as the engine's.
    static constexpr ViSession kStripes = 32;
    // A stripe's word: the lookups in it, whether a change closed it and whether the change has
    // since found it empty and waits no more for it (sealed), and the forks made since (a child's
    // count of the stripe is never a value the parent's had). A word, not a reader-writer lock: a
    // child of a fork that a signal handler made inside its own thread's change keeps what that
    // change closed, and counts the forking thread's lookups alone, by rewriting the words (a lock
    // held by the parent's thread could not be given back by the child's).
    static constexpr uint64_t kCountMask = 0x3FFFFFFF;
    static constexpr uint64_t kSealed = uint64_t{1} << 30;
    static constexpr uint64_t kClosed = uint64_t{1} << 31;
    static constexpr uint64_t kGeneration = uint64_t{1} << 32;
    // Two cache lines each: neighbouring lines move between cores together.
    struct alignas(128) Stripe {
        std::atomic<uint64_t> word{0};
    };

  private:
    friend struct simplugin::SessionTableFork;

    // One change at a time; a fork never waits for it.
    qvapal::OwnedLock changes_;
    // Held by a change once every stripe is closed and empty, and by a fork. Knows its holder: a
    // fork made by a signal handler of the changing thread neither waits for it nor gives it back
    // in the child, where that thread's change goes on.
    qvapal::OwnedLock mutex_;
    mutable Stripe stripes_[kStripes];
    std::map<ViSession, SessionRef> sessions_;
};

// The plug-in's process-wide state is never destroyed: calls of other threads, and exit
// handlers of the program, may still reach it while the process ends. The plug-in host never
// unloads a plug-in.
//
// Made at its first use, not as a variable of this file: the fork work that nests around it is
// put in place by whichever file of the plug-in first lists a mutex, which the loader may
// initialise before this one, and a thread that forks from then on must find the table made. A
// fork that meets the table half-made waits until it is.
SessionTable& sessionTable() noexcept {
    static SessionTable& table = *new SessionTable;
    return table;
}

}  // namespace

namespace {

// Whether the fork under way took the table's mutex: a signal handler that forks may have
// interrupted its own thread's change, which holds it.
bool gForkTookMutex = false;

}  // namespace

void SessionTableFork::prepareFork() noexcept {
    SessionTable& sessions = sessionTable();
    const bool ownChange = sessions.mutex_.heldByCaller();
    if (!ownChange) {
        sessions.mutex_.lock();
    }
    // Written and read only while the fork's thread holds the table's mutex.
    gForkTookMutex = !ownChange;
    SessionSteps::prepareFork();
}

void SessionTableFork::parentAfterFork() noexcept {
    SessionSteps::parentAfterFork();
    if (gForkTookMutex) {
        sessionTable().mutex_.unlock();
    }
}

void SessionTableFork::childAfterFork() noexcept {
    SessionSteps::childAfterFork();
    SessionTable& sessions = sessionTable();
    // Only a change of the forking thread's own keeps its stripes closed, goes on, and opens them.
    const bool ownChange = sessions.changes_.heldByCaller();
    qvapal::countForkingThreadsHolds<SessionTable, TableHolds>(sessions.stripes_, ownChange);
    sessions.changes_.childAfterFork();
    if (gForkTookMutex) {
        sessions.mutex_.unlock();
    }
}

namespace {

// In place while the plug-in loads (with the driver's handlers when the driver is in the process),
// before any program's handlers that its calls may serve. The table is made here too, so that no
// fork after the load, even one made by a signal handler that interrupted an allocation, is the
// one that makes it.
const bool gForksHandled = (sessionTable(), ForkHeld::handle());

// Off until a test switches it on: a program on simulated instruments keeps no record of its
// calls, so a long run stays in flat memory.
std::atomic<bool> gJournalling{false};
ForkHeld::Mutex gJournalMutex;
const bool gJournalHeldAcrossFork = (ForkHeld::hold(gJournalMutex), true);
std::vector<std::string>& gJournal = *new std::vector<std::string>;

struct Script {
    ViStatus status;
    int32_t times;
};
ForkHeld::Mutex gScriptMutex;
const bool gScriptHeldAcrossFork = (ForkHeld::hold(gScriptMutex), true);
// Calls look at the scripts and inside-call hooks only once a test has set one.
std::atomic<bool> gAnyScript{false};
std::map<std::string, Script, std::less<>>& gScripts = *new std::map<std::string, Script, std::less<>>;
std::map<std::string, ViSession, std::less<>>& gInsideCloses =
    *new std::map<std::string, ViSession, std::less<>>;
std::map<std::string, int32_t, std::less<>>& gInsideThrows = *new std::map<std::string, int32_t, std::less<>>;
std::atomic<ViStatus> gInsideCloseResult{0};

std::atomic<QVCloseFunction> gCloseHook{nullptr};

// A test's hold of a lookup inside the session table (simplugin_HoldLookup): the handle whose
// next lookup stays there, whether held lookups stay, and the count of lookups that began a hold.
std::atomic<ViSession> gLookupToHold{0};
std::atomic<bool> gLookupsHeld{false};
std::atomic<int32_t> gHeldLookups{0};

// A test's hold of a call between two of its steps (simplugin_HoldBetweenSteps), as above.
std::atomic<ViSession> gStepsToHold{0};
std::atomic<bool> gStepsHeld{false};
std::atomic<int32_t> gHeldBetweenSteps{0};

// Requires: the stripe of `vi` held by this thread.
void holdLookup(ViSession vi) noexcept {
    ViSession asked = vi;
    if (!gLookupToHold.compare_exchange_strong(asked, 0)) {
        return;
    }
    const qvapal::CancellationDeferred deferred;
    gHeldLookups.fetch_add(1, std::memory_order_release);
    while (gLookupsHeld.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void holdBetweenSteps(ViSession vi) noexcept {
    if (gStepsToHold.load(std::memory_order_relaxed) == 0) {
        return;
    }
    ViSession asked = vi;
    if (!gStepsToHold.compare_exchange_strong(asked, 0)) {
        return;
    }
    const qvapal::CancellationDeferred deferred;
    gHeldBetweenSteps.fetch_add(1, std::memory_order_release);
    while (gStepsHeld.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SessionMutex::lock() noexcept {
    mutex_.lock();
    const uint64_t now = SessionSteps::generation();
    if (generation_ == now) {
        return;
    }
    generation_ = now;
    // The parent's waiting threads are not in the child; the condition still counts them. Its
    // making takes memory: without it, the old one stays (its waiters are gone all the same).
    try {
        new (&session_.changed) std::condition_variable_any;
    } catch (const std::bad_alloc&) {
    }
    session_.waiting = 0;
    session_.longReads = 0;
}

Discarded::~Discarded() {
    if (!held_.empty()) {
        holdBetweenSteps(vi_);
    }
}

bool journalling() noexcept {
    return gJournalling.load(std::memory_order_relaxed);
}

void Call::text(const char* argName, const char* value) {
    if (!recording_) {
        return;
    }
    args_.push_back(std::string(argName) + "=" +
                    (value != nullptr ? "\"" + std::string(value) + "\"" : "(null)"));
}

void Call::pointer(const char* argName, const void* value) {
    if (!recording_) {
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%p", value);
    args_.push_back(std::string(argName) + "=" + (value != nullptr ? text : "(nil)"));
}

void Call::value(const char* argName, int64_t value) {
    if (!recording_) {
        return;
    }
    args_.push_back(std::string(argName) + "=" + std::to_string(value));
}

void Call::value(const char* argName, ViUInt64 value) {
    if (!recording_) {
        return;
    }
    args_.push_back(std::string(argName) + "=" + std::to_string(value));
}

void Call::value(const char* argName, double value) {
    if (!recording_) {
        return;
    }
    args_.push_back(std::string(argName) + "=" + cFormat("%.17g", value));
}

std::string Call::line() const {
    std::string out = std::string(name_) + "(";
    for (size_t i = 0; i < args_.size(); ++i) {
        out += (i == 0 ? "" : ", ") + args_[i];
    }
    return out + ")";
}

void journal(const Call& call) {
    if (!call.recording()) {
        return;
    }
    std::string line = call.line();
    std::lock_guard<ForkHeld::Mutex> hold(gJournalMutex);
    gJournal.push_back(std::move(line));
}

ViStatus takeScriptedStatus(std::string_view callName) {
    if (!gAnyScript.load(std::memory_order_acquire)) {
        return 0;
    }
    std::lock_guard<ForkHeld::Mutex> hold(gScriptMutex);
    const auto found = gScripts.find(callName);
    if (found == gScripts.end()) {
        return 0;
    }
    const ViStatus status = found->second.status;
    if (found->second.times > 0 && --found->second.times == 0) {
        gScripts.erase(found);
    }
    return status;
}

void runInsideCallHooks(std::string_view callName) {
    if (!gAnyScript.load(std::memory_order_acquire)) {
        return;
    }
    int32_t thrown = 0;
    bool closes = false;
    ViSession target = 0;
    {
        std::lock_guard<ForkHeld::Mutex> hold(gScriptMutex);
        const auto found = gInsideCloses.find(callName);
        if (found != gInsideCloses.end()) {
            closes = true;
            target = found->second;
            gInsideCloses.erase(found);
        }
        const auto throwing = gInsideThrows.find(callName);
        if (throwing != gInsideThrows.end()) {
            thrown = throwing->second;
            gInsideThrows.erase(throwing);
        }
    }
    if (closes) {
        const QVCloseFunction hook = closeHook();
        gInsideCloseResult.store(hook != nullptr ? hook(target) : static_cast<ViStatus>(0xBFFA0011u));
    }
    struct NoStandardException {};
    switch (thrown) {
        case SIMPLUGIN_THROW_OUT_OF_MEMORY:
            throw std::bad_alloc();
        case SIMPLUGIN_THROW_STANDARD:
            throw std::runtime_error("a fault the test put into " + std::string(callName));
        case SIMPLUGIN_THROW_OTHER:
            throw NoStandardException();
        default:
            break;
    }
}

CallLock::CallLock(ViSession vi, std::string_view callName) : vi_(vi) {
    held_ = vi != 0 && callName != "UnlockSession" && Ivi_LockSession(vi, VI_NULL) == VI_SUCCESS;
}

CallLock::~CallLock() {
    if (held_) {
        // Fails only when the call closed its own session, which ended the lock with it, or
        // when a wait whose time was up could not take its level back (run_waits.cpp).
        (void)Ivi_UnlockSession(vi_, VI_NULL);
    }
}

ViStatus fail(ViSession vi, ViStatus code, const std::string& elaboration) {
    Ivi_SetErrorInfo(vi, VI_FALSE, code, 0, elaboration.c_str());
    return code;
}

bool endsSession(std::string_view callName) noexcept {
    return callName == "close" || callName == "CloseExtCal" || callName == "Gx_close" ||
           callName == "Gx_CloseExtCal" || callName == "Gx_DetachGrpcSession";
}

bool refuseAtClose(ViSession vi, ViStatus code, const std::string& elaboration) {
    const SessionRef session = findSession(vi);
    if (!session) {
        return false;
    }
    std::lock_guard<SessionMutex> hold(session->mutex);
    session->closeRefusal = code;
    session->closeRefusalText = elaboration;
    return true;
}

ViStatus failByException(ViSession vi, std::string_view callName) noexcept {
    // Recording must not end at a cancellation point: this function cannot pass its unwinding.
    const qvapal::CancellationDeferred deferred;
    ViStatus code = QVAMPORA_ERROR_GENERAL;
    const char* fixed = "The simulated instrument failed unexpectedly.";
    std::string what;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        code = QVAMPORA_ERROR_OUT_OF_MEMORY;
        fixed = "The simulated instrument ran out of memory.";
    } catch (const std::exception& e) {
        try {
            what = e.what();
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        const std::string text =
            code == QVAMPORA_ERROR_OUT_OF_MEMORY
                ? "The simulated instrument ran out of memory in " + std::string(callName) + "."
                : "The simulated instrument failed unexpectedly in " + std::string(callName) + ": " +
                      (what.empty() ? std::string("an exception of no standard kind") : what) + ".";
        Ivi_SetErrorInfo(vi, VI_FALSE, code, 0, text.c_str());
    } catch (...) {
        Ivi_SetErrorInfo(vi, VI_FALSE, code, 0, fixed);
    }
    return code;
}

ViStatus unsupported(ViSession vi, const char* callName) {
    return fail(vi, QVAMPORA_ERROR_FUNCTION_NOT_SUPPORTED,
                std::string("The simulated instrument does not provide ") + callName + ".");
}

void addSession(const SessionRef& session) {
    sessionTable().write([&](std::map<ViSession, SessionRef>& sessions) { sessions[session->vi] = session; });
}

SessionRef findSession(ViSession vi) {
    return sessionTable().read(vi, [&](const std::map<ViSession, SessionRef>& sessions) {
        if (gLookupToHold.load(std::memory_order_relaxed) != 0) {
            holdLookup(vi);
        }
        const auto found = sessions.find(vi);
        return found != sessions.end() ? found->second : SessionRef();
    });
}

SessionRef takeSession(ViSession vi) {
    return sessionTable().write([&](std::map<ViSession, SessionRef>& sessions) {
        const auto found = sessions.find(vi);
        if (found == sessions.end()) {
            return SessionRef();
        }
        SessionRef taken = std::move(found->second);
        sessions.erase(found);
        return taken;
    });
}

int32_t sessionCount() {
    return sessionTable().read(0, [](const std::map<ViSession, SessionRef>& sessions) {
        return static_cast<int32_t>(sessions.size());
    });
}

std::vector<SessionRef> allSessions() {
    return sessionTable().read(0, [](const std::map<ViSession, SessionRef>& sessions) {
        std::vector<SessionRef> out;
        for (const auto& item : sessions) {
            out.push_back(item.second);
        }
        return out;
    });
}

void setCloseHook(QVCloseFunction hook) {
    gCloseHook.store(hook);
}

QVCloseFunction closeHook() {
    return gCloseHook.load();
}

TextLanguage textLanguageOf(std::string_view twoLetterCode) {
    static const struct {
        const char* code;
        TextLanguage language;
    } kCodes[] = {{"en", kEnglish}, {"fr", kFrench}, {"de", kGerman}, {"jp", kJapanese}};
    if (twoLetterCode.size() == 2) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        for (const auto& known : kCodes) {
            if (lower(twoLetterCode[0]) == known.code[0] && lower(twoLetterCode[1]) == known.code[1]) {
                return known.language;
            }
        }
    }
    return kEnglish;
}

std::string describe(ViStatus code, TextLanguage language) {
    if (code == 0) {
        return std::string();  // success has no text; every graphical-host close asks
    }
    const uint32_t wanted = static_cast<uint32_t>(code);
    const auto found = std::lower_bound(std::begin(kExplanations), std::end(kExplanations), wanted,
                                        [](const Explanation& row, uint32_t c) { return row.code < c; });
    if (found != std::end(kExplanations) && found->code == wanted) {
        const char* text = found->texts[language];
        return text != nullptr ? text : found->texts[kEnglish];
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%08" PRIX32 ".", code < 0 ? "Error" : "Warning", wanted);
    return std::string(text);
}

}  // namespace simplugin

SIM_CONTROL int32_t simplugin_JournalCount(void) {
    std::lock_guard<simplugin::ForkHeld::Mutex> hold(simplugin::gJournalMutex);
    return static_cast<int32_t>(simplugin::gJournal.size());
}

SIM_CONTROL int32_t simplugin_JournalLine(int32_t index, char* buffer, int32_t bufferSize) {
    std::lock_guard<simplugin::ForkHeld::Mutex> hold(simplugin::gJournalMutex);
    if (index < 0 || index >= static_cast<int32_t>(simplugin::gJournal.size())) {
        return 0;
    }
    const std::string& line = simplugin::gJournal[static_cast<size_t>(index)];
    if (buffer != nullptr && bufferSize > 0) {
        const size_t n = std::min(line.size(), static_cast<size_t>(bufferSize - 1));
        std::memcpy(buffer, line.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int32_t>(line.size() + 1);
}

SIM_CONTROL void simplugin_SetJournalling(int32_t on) {
    simplugin::gJournalling.store(on != 0, std::memory_order_relaxed);
}

SIM_CONTROL void simplugin_JournalClear(void) {
    std::lock_guard<simplugin::ForkHeld::Mutex> hold(simplugin::gJournalMutex);
    simplugin::gJournal.clear();
}

SIM_CONTROL void simplugin_ScriptStatus(const char* callName, ViStatus status, int32_t times) {
    if (callName == nullptr || times == 0) {
        return;
    }
    std::lock_guard<simplugin::ForkHeld::Mutex> hold(simplugin::gScriptMutex);
    simplugin::gScripts[callName] = {status, times};
    simplugin::gAnyScript.store(true, std::memory_order_release);
}

SIM_CONTROL void simplugin_ClearScripts(void) {
    std::lock_guard<simplugin::ForkHeld::Mutex> hold(simplugin::gScriptMutex);
    simplugin::gScripts.clear();
    simplugin::gInsideCloses.clear();
    simplugin::gInsideThrows.clear();
    simplugin::gAnyScript.store(false, std::memory_order_release);
}

SIM_CONTROL QVCloseFunction simplugin_CloseHook(void) {
    return simplugin::closeHook();
}

SIM_CONTROL void simplugin_CloseInsideCall(const char* callName, ViSession target) {
    if (callName == nullptr) {
        return;
    }
    std::lock_guard<simplugin::ForkHeld::Mutex> hold(simplugin::gScriptMutex);
    simplugin::gInsideCloses[callName] = target;
    simplugin::gAnyScript.store(true, std::memory_order_release);
}

SIM_CONTROL void simplugin_ThrowInsideCall(const char* callName, int32_t kind) {
    if (callName == nullptr) {
        return;
    }
    std::lock_guard<simplugin::ForkHeld::Mutex> hold(simplugin::gScriptMutex);
    simplugin::gInsideThrows[callName] = kind;
    simplugin::gAnyScript.store(true, std::memory_order_release);
}

SIM_CONTROL ViStatus simplugin_InsideCloseResult(void) {
    return simplugin::gInsideCloseResult.load();
}

SIM_CONTROL void simplugin_HoldLookup(ViSession vi) {
    using namespace simplugin;
    if (vi != 0) {
        gLookupsHeld.store(true, std::memory_order_release);
        gLookupToHold.store(vi, std::memory_order_release);
    } else {
        gLookupToHold.store(0, std::memory_order_release);
        gLookupsHeld.store(false, std::memory_order_release);
    }
}

SIM_CONTROL int32_t simplugin_HeldLookups(void) {
    return simplugin::gHeldLookups.load(std::memory_order_acquire);
}

SIM_CONTROL void simplugin_RaiseInsideChange(int32_t signalNumber) {
    using namespace simplugin;
    gChangeSignal.store(0, std::memory_order_release);
    gChangeSignalThread.store(pthread_self(), std::memory_order_release);
    gChangeSignal.store(signalNumber, std::memory_order_release);
}

SIM_CONTROL void simplugin_RaiseInsideLookup(int32_t signalNumber) {
    using namespace simplugin;
    gLookupSignal.store(0, std::memory_order_release);
    gLookupSignalThread.store(pthread_self(), std::memory_order_release);
    gLookupSignal.store(signalNumber, std::memory_order_release);
}

SIM_CONTROL int32_t simplugin_SessionChangesWaiting(void) {
    return simplugin::gChangesWaiting.load(std::memory_order_relaxed);
}

SIM_CONTROL void simplugin_HoldBetweenSteps(ViSession vi) {
    using namespace simplugin;
    if (vi != 0) {
        gStepsHeld.store(true, std::memory_order_release);
        gStepsToHold.store(vi, std::memory_order_release);
    } else {
        gStepsToHold.store(0, std::memory_order_release);
        gStepsHeld.store(false, std::memory_order_release);
    }
}

SIM_CONTROL int32_t simplugin_HeldBetweenSteps(void) {
    return simplugin::gHeldBetweenSteps.load(std::memory_order_acquire);
}

SIM_CONTROL int32_t simplugin_SessionCount(void) {
    return simplugin::sessionCount();
}
