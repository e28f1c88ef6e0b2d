// One loaded copy of the simulated instrument plug-in and its test functions. Loading a copy
// by path with global binding decides which copy the driver finds when it opens the plug-in
// by its bare file name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvAmpora.h"

namespace qvtest {

class SimulatedPlugin {
  public:
    // `variant` is a folder of the simulated plug-in build ("pal", "boreal", "minimal", ...),
    // `library` the file inside it.
    SimulatedPlugin(const std::string& variant, const std::string& library = "libqvamporapal.so",
                    const std::string& prefix = "qvAmporaPAL_")
        : prefix_(prefix) {
        const std::string path = std::string(QV_SIMPLUGIN_DIR) + "/" + variant + "/" + library;
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    bool loaded() const { return handle_ != nullptr; }

    template <typename Fn>
    Fn fn(const std::string& name) const {
        return handle_ != nullptr ? reinterpret_cast<Fn>(dlsym(handle_, name.c_str())) : nullptr;
    }
    // A function of the plug-in's own public list ("ConfigureVoltageLevel").
    template <typename Fn>
    Fn entry(const std::string& name) const {
        return fn<Fn>(prefix_ + name);
    }

    // The journal of calls is off from load: a test that reads it switches it on first, before
    // the calls it looks at (the copy keeps journalling for the rest of the process). Answers
    // this object, so that an initialiser can switch it on.
    const SimulatedPlugin& journalOn() const {
        const auto setJournalling = fn<void (*)(int32_t)>("simplugin_SetJournalling");
        EXPECT_NE(setJournalling, nullptr);
        if (setJournalling != nullptr) {
            setJournalling(1);
        }
        return *this;
    }

    std::vector<std::string> journal() const {
        std::vector<std::string> out;
        const auto count = fn<int32_t (*)()>("simplugin_JournalCount");
        const auto line = fn<int32_t (*)(int32_t, char*, int32_t)>("simplugin_JournalLine");
        if (count == nullptr || line == nullptr) {
            return out;
        }
        for (int32_t i = 0, n = count(); i < n; ++i) {
            std::string text(static_cast<size_t>(line(i, nullptr, 0)), '\0');
            line(i, text.data(), static_cast<int32_t>(text.size()));
            text.resize(text.size() - 1);
            out.push_back(text);
        }
        return out;
    }
    // Journal lines that start with `call` + "(".
    std::vector<std::string> calls(const std::string& call) const {
        std::vector<std::string> out;
        for (const std::string& line : journal()) {
            if (line.rfind(call + "(", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }
    void clearJournal() const { fn<void (*)()>("simplugin_JournalClear")(); }
    void script(const char* call, ViStatus status, int32_t times = 1) const {
        fn<void (*)(const char*, ViStatus, int32_t)>("simplugin_ScriptStatus")(call, status, times);
    }
    QVCloseFunction closeHook() const { return fn<QVCloseFunction (*)()>("simplugin_CloseHook")(); }
    void closeInsideCall(const char* call, ViSession target) const {
        fn<void (*)(const char*, ViSession)>("simplugin_CloseInsideCall")(call, target);
    }
    ViStatus insideCloseResult() const { return fn<ViStatus (*)()>("simplugin_InsideCloseResult")(); }
    int32_t sessionCount() const { return fn<int32_t (*)()>("simplugin_SessionCount")(); }
    ViStatus setLoad(ViSession vi, const char* channel, double ohms) const {
        return fn<ViStatus (*)(ViSession, const char*, double)>("simplugin_SetLoadResistance")(vi, channel,
                                                                                               ohms);
    }

    // Faults, latencies and identities of single instruments (simplugin_control.h).
    void injectFault(const char* device, const char* channel, const char* call, ViStatus status,
                     int32_t after = 0, int32_t times = 1) const {
        fn<void (*)(const char*, const char*, const char*, ViStatus, int32_t, int32_t)>(
            "simplugin_InjectFault")(device, channel, call, status, after, times);
    }
    void failOpen(const char* device, int32_t k, ViStatus status) const {
        fn<void (*)(const char*, int32_t, ViStatus)>("simplugin_FailOpen")(device, k, status);
    }
    void setLatency(const char* device, const char* call, int32_t microseconds) const {
        fn<void (*)(const char*, const char*, int32_t)>("simplugin_SetLatency")(device, call, microseconds);
    }
    ViStatus setIdentity(const char* device, ViAttr attribute, const char* value) const {
        return fn<ViStatus (*)(const char*, ViAttr, const char*)>("simplugin_SetIdentity")(device, attribute,
                                                                                           value);
    }
    void clearFaults() const { fn<void (*)()>("simplugin_ClearFaults")(); }
    int32_t sessionCountOf(const char* device) const {
        return fn<int32_t (*)(const char*)>("simplugin_SessionCountOf")(device);
    }
    int32_t parentAutoClose(ViSession vi) const {
        return fn<int32_t (*)(ViSession)>("simplugin_ParentAutoClose")(vi);
    }

  private:
    void* handle_ = nullptr;
    std::string prefix_;
};

// Loads the platform copy of the simulated plug-in (which the driver then finds) and opens a
// session over `channels` of `device`, a simulated instrument of `model`.
inline ViSession openSimulated(const char* device, const char* channels = "", const char* model = "K411") {
    static const SimulatedPlugin pal("pal");
    ViSession vi = 0;
    const std::string options = std::string("Simulate=1,DriverSetup=Model:") + model;
    EXPECT_EQ(qvAmpora_InitializeWithChannels(device, channels, VI_FALSE, options.c_str(), &vi), 0);
    return vi;
}

#ifdef QV_LIBQVAMPORAZEL_PATH
// Loads the platform copy of the simulated plug-in and the independent-channels library, and
// opens an independent-channels session over "SimA/0-1,SimB/0", simulated instruments of `model`.
inline ViSession openIndependentSimulated(const char* model = "K411") {
    static const SimulatedPlugin pal("pal");
    static void* const zel = dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(zel, nullptr) << dlerror();
    ViSession vi = 0;
    const std::string options = std::string("Simulate=1,DriverSetup=Model:") + model;
    EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, options.c_str(), &vi),
              0);
    return vi;
}
#endif

// A session's stored error: its code and text, read (and cleared) with GetError.
struct StoredError {
    ViStatus code = 0;
    std::string text;
};

inline StoredError takeStoredError(ViSession vi) {
    StoredError out;
    char buffer[2048] = "";
    EXPECT_EQ(qvAmpora_GetError(vi, &out.code, sizeof buffer, buffer), 0);
    out.text = buffer;
    return out;
}

// The text of a pointer as the plug-in's journal writes it.
inline std::string pointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

}  // namespace qvtest
