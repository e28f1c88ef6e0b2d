#include "state.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "dispatch.h"
#include "ivi/iviengine.h"
#include "simplugin/simplugin_control.h"

#define SIM_CONTROL extern "C" __attribute__((visibility("default")))

namespace simplugin {
namespace {

std::mutex gSessionsMutex;
std::map<ViSession, SessionRef> gSessions;

std::mutex gJournalMutex;
std::vector<std::string> gJournal;

struct Script {
    ViStatus status;
    int32_t times;
};
std::mutex gScriptMutex;
std::map<std::string, Script> gScripts;
std::map<std::string, ViSession> gInsideCloses;
std::atomic<ViStatus> gInsideCloseResult{0};

std::atomic<QVCloseFunction> gCloseHook{nullptr};

}  // namespace

void Call::text(const char* argName, const char* value) {
    args_.push_back(std::string(argName) + "=" +
                    (value != nullptr ? "\"" + std::string(value) + "\"" : "(null)"));
}

void Call::pointer(const char* argName, const void* value) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", value);
    args_.push_back(std::string(argName) + "=" + (value != nullptr ? text : "(nil)"));
}

void Call::value(const char* argName, int64_t value) {
    args_.push_back(std::string(argName) + "=" + std::to_string(value));
}

void Call::value(const char* argName, ViUInt64 value) {
    args_.push_back(std::string(argName) + "=" + std::to_string(value));
}

void Call::value(const char* argName, double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    args_.push_back(std::string(argName) + "=" + text);
}

std::string Call::line() const {
    std::string out = name_ + "(";
    for (size_t i = 0; i < args_.size(); ++i) {
        out += (i == 0 ? "" : ", ") + args_[i];
    }
    return out + ")";
}

void journal(const Call& call) {
    std::string line = call.line();
    std::lock_guard<std::mutex> hold(gJournalMutex);
    gJournal.push_back(std::move(line));
}

ViStatus takeScriptedStatus(const std::string& callName) {
    std::lock_guard<std::mutex> hold(gScriptMutex);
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

void runInsideCallHooks(const std::string& callName) {
    ViSession target = 0;
    {
        std::lock_guard<std::mutex> hold(gScriptMutex);
        const auto found = gInsideCloses.find(callName);
        if (found == gInsideCloses.end()) {
            return;
        }
        target = found->second;
        gInsideCloses.erase(found);
    }
    const QVCloseFunction hook = closeHook();
    gInsideCloseResult.store(hook != nullptr ? hook(target) : static_cast<ViStatus>(0xBFFA0011u));
}

ViStatus fail(ViSession vi, ViStatus code, const std::string& elaboration) {
    Ivi_SetErrorInfo(vi, VI_FALSE, code, 0, elaboration.c_str());
    return code;
}

ViStatus unsupported(ViSession vi, const char* callName) {
    return fail(vi, QVAMPORA_ERROR_FUNCTION_NOT_SUPPORTED,
                std::string("The simulated instrument does not provide ") + callName + ".");
}

void addSession(const SessionRef& session) {
    std::lock_guard<std::mutex> hold(gSessionsMutex);
    gSessions[session->vi] = session;
}

SessionRef findSession(ViSession vi) {
    std::lock_guard<std::mutex> hold(gSessionsMutex);
    const auto found = gSessions.find(vi);
    return found != gSessions.end() ? found->second : SessionRef();
}

SessionRef takeSession(ViSession vi) {
    std::lock_guard<std::mutex> hold(gSessionsMutex);
    const auto found = gSessions.find(vi);
    if (found == gSessions.end()) {
        return SessionRef();
    }
    SessionRef taken = std::move(found->second);
    gSessions.erase(found);
    return taken;
}

int32_t sessionCount() {
    std::lock_guard<std::mutex> hold(gSessionsMutex);
    return static_cast<int32_t>(gSessions.size());
}

std::vector<SessionRef> allSessions() {
    std::lock_guard<std::mutex> hold(gSessionsMutex);
    std::vector<SessionRef> out;
    for (const auto& item : gSessions) {
        out.push_back(item.second);
    }
    return out;
}

void setCloseHook(QVCloseFunction hook) {
    gCloseHook.store(hook);
}

QVCloseFunction closeHook() {
    return gCloseHook.load();
}

std::string describe(ViStatus code) {
    struct Text {
        uint32_t code;
        const char* text;
    };
    static const Text kTexts[] = {
        {0xBFFA0000u, "Unexpected failure of the simulated instrument."},
        {0xBFFA0010u, "Invalid value for a parameter or property."},
        {0xBFFA0011u, "Function not supported by this instrument."},
        {0xBFFA0020u, "Unknown channel name."},
        {0xBFFA004Cu, "Bad value in the option string."},
        {0xBFFA0058u, "Null pointer passed for a parameter that needs a value."},
        {0xBFFA1190u, "The session handle is not valid."},
        {0xBFFA4000u, "No instrument is attached under this resource name."},
    };
    for (const Text& t : kTexts) {
        if (static_cast<uint32_t>(code) == t.code) {
            return t.text;
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%08" PRIX32 ".", code < 0 ? "Error" : "Warning",
                  static_cast<uint32_t>(code));
    return code == 0 ? std::string() : std::string(text);
}

}  // namespace simplugin

SIM_CONTROL int32_t simplugin_JournalCount(void) {
    std::lock_guard<std::mutex> hold(simplugin::gJournalMutex);
    return static_cast<int32_t>(simplugin::gJournal.size());
}

SIM_CONTROL int32_t simplugin_JournalLine(int32_t index, char* buffer, int32_t bufferSize) {
    std::lock_guard<std::mutex> hold(simplugin::gJournalMutex);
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

SIM_CONTROL void simplugin_JournalClear(void) {
    std::lock_guard<std::mutex> hold(simplugin::gJournalMutex);
    simplugin::gJournal.clear();
}

SIM_CONTROL void simplugin_ScriptStatus(const char* callName, ViStatus status, int32_t times) {
    if (callName == nullptr || times == 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(simplugin::gScriptMutex);
    simplugin::gScripts[callName] = {status, times};
}

SIM_CONTROL void simplugin_ClearScripts(void) {
    std::lock_guard<std::mutex> hold(simplugin::gScriptMutex);
    simplugin::gScripts.clear();
    simplugin::gInsideCloses.clear();
}

SIM_CONTROL QVCloseFunction simplugin_CloseHook(void) {
    return simplugin::closeHook();
}

SIM_CONTROL void simplugin_CloseInsideCall(const char* callName, ViSession target) {
    if (callName == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(simplugin::gScriptMutex);
    simplugin::gInsideCloses[callName] = target;
}

SIM_CONTROL ViStatus simplugin_InsideCloseResult(void) {
    return simplugin::gInsideCloseResult.load();
}

SIM_CONTROL int32_t simplugin_SessionCount(void) {
    return simplugin::sessionCount();
}
