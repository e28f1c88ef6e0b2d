// A stand-in for the independent-channels plug-in, built as "libqvamporazel.so" in a test
// folder: the openings record their arguments and hand out handles of their own, close
// takes them back. Tests reach the zeltest_ functions through the loaded copy.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qvAmpora.h"

#define ZEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex gMutex;
std::vector<std::string> gCalls;
std::set<ViSession> gOpen;
ViSession gNextHandle = 0x7A000001;
ViStatus gNextResult = 0;

std::string text(const char* value) {
    return value != nullptr ? "\"" + std::string(value) + "\"" : std::string("(null)");
}

ViStatus open(const std::string& call, ViSession* newVi) {
    std::lock_guard<std::mutex> hold(gMutex);
    gCalls.push_back(call);
    const ViStatus result = gNextResult;
    gNextResult = 0;
    if (result < 0) {
        return result;
    }
    const ViSession handle = gNextHandle++;
    gOpen.insert(handle);
    *newVi = handle;
    return result;
}

}  // namespace

ZEL_EXPORT ViStatus qvAmporaZel_SetCloseFunctionPointer(QVCloseFunction) {
    return 0;
}

ZEL_EXPORT ViStatus qvAmporaZel_InitializeWithIndependentChannels(ViConstString resourceName, ViBoolean reset,
                                                                  ViConstString optionString,
                                                                  ViSession* newVi) {
    return open("InitializeWithIndependentChannels(" + text(resourceName) + ", " + std::to_string(reset) +
                    ", " + text(optionString) + ")",
                newVi);
}

ZEL_EXPORT ViStatus Gx_qvAmporaZel_InitializeWithIndependentChannels(
    ViConstString resourceName, ViBoolean reset, ViConstString optionString, ViSession* newVi,
    ViInt32 errorBufferSize, ViChar errorMessage[]) {
    const ViStatus result =
        open("Gx_InitializeWithIndependentChannels(" + text(resourceName) + ", " + std::to_string(reset) +
                 ", " + text(optionString) + ", " + std::to_string(errorBufferSize) + ")",
             newVi);
    if (errorMessage != nullptr && errorBufferSize > 0) {
        std::snprintf(errorMessage, static_cast<size_t>(errorBufferSize), "%s",
                      result < 0 ? "independent channels refused" : "");
    }
    return result;
}

ZEL_EXPORT ViStatus qvAmporaZel_close(ViSession vi) {
    std::lock_guard<std::mutex> hold(gMutex);
    gCalls.push_back("close(" + std::to_string(vi) + ")");
    return gOpen.erase(vi) == 1 ? 0 : static_cast<ViStatus>(0xBFFA1190u);
}

// The length of the calls so far, one per line; with a buffer, copies them and forgets them.
ZEL_EXPORT int32_t zeltest_TakeCalls(char* buffer, int32_t bufferSize) {
    std::lock_guard<std::mutex> hold(gMutex);
    std::string all;
    for (const std::string& call : gCalls) {
        all += call + "\n";
    }
    if (buffer != nullptr && bufferSize > 0) {
        std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s", all.c_str());
        gCalls.clear();
    }
    return static_cast<int32_t>(all.size());
}

// The result of the next opening; an error opens nothing.
ZEL_EXPORT void zeltest_SetNextResult(ViStatus result) {
    std::lock_guard<std::mutex> hold(gMutex);
    gNextResult = result;
}

ZEL_EXPORT int32_t zeltest_OpenCount() {
    std::lock_guard<std::mutex> hold(gMutex);
    return static_cast<int32_t>(gOpen.size());
}
