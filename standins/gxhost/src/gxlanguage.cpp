// The graphical host's language functions. Texts are length-prefixed: one length byte, then the
// characters. Callers held in GetLangStr wait in time, taking no lock, so that a fork or a
// cancellation meets nothing of this stand-in half-done.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "gxhost/gxhost_language_control.h"

namespace {

// The callers the current hold waits for (0: no hold), and those that arrived.
std::atomic<int32_t> gHeldFor{0};
std::atomic<int32_t> gArrived{0};
std::atomic<int32_t> gLookups{0};
// Held callers that left the hold once every caller it was set for had arrived.
std::atomic<int32_t> gMet{0};
// The host's language as GetLangStr names it. A name set is kept for the process: a caller may
// still be reading the one before.
std::atomic<const char*> gLanguage{"English"};

void waitForTheOthers() {
    const int32_t heldFor = gHeldFor.load();
    if (heldFor <= 0) {
        return;
    }
    const int32_t arrived = gArrived.fetch_add(1) + 1;
    if (arrived > heldFor) {
        return;  // a caller after the held ones
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (gArrived.load() < heldFor && std::chrono::steady_clock::now() < until) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    // Judged by the hold as it was set, so that a caller let through too early is not counted.
    if (gArrived.load() >= gHeldFor.load()) {
        ++gMet;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void GetLangStr(unsigned char* buffer) {
    ++gLookups;
    waitForTheOthers();
    const char* language = gLanguage.load();
    const size_t length = std::min<size_t>(std::strlen(language), 255);
    buffer[0] = static_cast<unsigned char>(length);
    std::memcpy(buffer + 1, language, length);
}

extern "C" __attribute__((visibility("default"))) int32_t PStrCmp(const unsigned char* a,
                                                                  const unsigned char* b) {
    const int common = a[0] < b[0] ? a[0] : b[0];
    const int c = std::memcmp(a + 1, b + 1, static_cast<size_t>(common));
    if (c != 0) {
        return c;
    }
    return static_cast<int32_t>(a[0]) - static_cast<int32_t>(b[0]);
}

extern "C" void gxhostLanguage_HoldLookups(int32_t callers) {
    gArrived.store(0);
    gMet.store(0);
    gHeldFor.store(callers);
}

extern "C" int32_t gxhostLanguage_Lookups(void) {
    return gLookups.load();
}

extern "C" int32_t gxhostLanguage_Met(void) {
    return gMet.load();
}

extern "C" void gxhostLanguage_SetLanguage(const char* name) {
    gLanguage.store(strdup(name != nullptr ? name : ""));
}
