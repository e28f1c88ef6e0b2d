// The binary contract between this library, the outside translator manager
// "libqvxlator.so.1" and the translator libraries the manager loads: the translator
// record, the allocator translators hand their texts out through, and the manager's four
// functions. Every party compiles against this one header; the layouts cross library
// boundaries by address, so field order and widths change only together with every party.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qverr {
class Status;
}

namespace qvxlator {

// The allocator through which translators hand out their texts, with the semantics of a
// reallocation: size 0 frees the pointer and returns null.
using Allocator = void* (*)(void* pointer, size_t size, void* allocatorData, qverr::Status* status);

static_assert(sizeof(Allocator) == sizeof(void*), "the allocator crosses as a plain function address");

// The interface every translator presents. Its layout crosses into the manager and into
// translator libraries: keep the field order and widths.
struct Xlator {
    uint64_t interfaceSize;  // always kXlatorInterfaceSize
    void (*destroy)(Xlator* xlator);
    // Text of a code; null when it failed. A null field: not supported.
    char* (*getStaticDesc)(Xlator* xlator, int32_t code, uint32_t languageWord, Allocator allocator,
                           void* allocatorData, qverr::Status& status);
    // Text built from a report in the named format ("json1"). A null field: not supported.
    char* (*getDynamicDesc)(Xlator* xlator, const char* reportJson, uint32_t languageWord, const char* format,
                            Allocator allocator, void* allocatorData, qverr::Status& status);
};

constexpr uint64_t kXlatorInterfaceSize = 32;
static_assert(sizeof(Xlator) == kXlatorInterfaceSize, "the translator record crosses library boundaries");
static_assert(offsetof(Xlator, destroy) == 8 && offsetof(Xlator, getStaticDesc) == 16 &&
                  offsetof(Xlator, getDynamicDesc) == 24,
              "translator record layout");

using CreateXlatorFunction = Xlator* (*)(const char* name, const char* registrationInfo,
                                         qverr::Status& status);

constexpr const char* kManagerLibrary = "libqvxlator.so.1";

// The four functions of the translator manager.
extern "C" {
using ManagerCreateSessionFunction = void* (*)(qverr::Status& status);
using ManagerDestroySessionFunction = void (*)(void* managerSession);
using ManagerCreateXlatorFunction = Xlator* (*)(void* managerSession, const char* name, qverr::Status& status,
                                                int32_t reserved);
using ManagerDestroyXlatorFunction = void (*)(void* managerSession, Xlator* xlator);
}

}  // namespace qvxlator
