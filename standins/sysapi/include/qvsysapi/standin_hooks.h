// Test hooks of the stand-in system configuration service. Only tests and examples call
// them; the driver never does.
//
// The inventory. Every framework of the process sees the same items. At first use the
// stand-in reads "qvsysapi-inventory.txt" in the folder of its own library file when one
// is there, and otherwise starts empty; qvsysStandin_LoadInventory reads another file
// instead. The file format:
//
//   # comment
//   [item]                      one configuration item per section
//   name = Dev1                 string 0x101F000 (the alias a session names)
//   product = K401              uint32 0x1005000 from a model text or a number
//   simulated = 1               bool 0x1009000
//   eligible = 1                int32 0x1024000: 1 unless given; "absent" leaves it out
//   string 0x1007000 = 1A2B     any typed property: bool, int32, uint32, double, guid
//   guid 0x1022000 = 01234567-89AB-CDEF-0011-223344556677
//   refuse-bag-query = 1        the item answers no property-bag interface
//
// Numbers take C syntax (0x for hexadecimal). A line the stand-in cannot read makes the
// whole load fail and leaves the inventory as it was.
#pragma once

#include <cstdint>
#include <cwchar>

#if defined(__GNUC__)
#define QVSYS_STANDIN_API __attribute__((visibility("default")))
#else
#define QVSYS_STANDIN_API
#endif

extern "C" {

// Replaces the inventory with the items of a file. Answers 0, or -1 with a message of at
// most `errorSize` bytes (the line that failed) when the file cannot be read.
QVSYS_STANDIN_API int32_t qvsysStandin_LoadInventory(const char* path, char* error, uint32_t errorSize);
// Replaces the inventory with the items of a text in the file format.
QVSYS_STANDIN_API int32_t qvsysStandin_LoadInventoryText(const char* text, char* error, uint32_t errorSize);
// Empties the inventory and clears every injected failure and counter below.
QVSYS_STANDIN_API void qvsysStandin_Reset(void);

// The next `times` instantiations answer `result`; a result of 0 hands out no framework.
QVSYS_STANDIN_API void qvsysStandin_FailInstantiation(int32_t result, uint32_t times);
// Makes each instantiation wait this long first (to let threads meet at first use).
QVSYS_STANDIN_API void qvsysStandin_SetInstantiationDelay(uint32_t milliseconds);
QVSYS_STANDIN_API uint32_t qvsysStandin_InstantiationCount(void);

// The next `times` calls of the framework operation at vtable `position` (3-39, or 104 for
// the companion's position 4) answer `result` without doing their work. When the operation
// hands back a string, `explanation` (may be null) is handed back with it; when it hands
// back an object or enumerator, none is handed back unless `withEmptyResult` is set, in
// which case an empty one (an empty enumerator, or for position 10 a null bag) is.
QVSYS_STANDIN_API void qvsysStandin_FailOperation(uint32_t position, int32_t result,
                                                  const wchar_t* explanation, int32_t withEmptyResult,
                                                  uint32_t times);
// How often the framework operation at `position` was called since the last reset.
QVSYS_STANDIN_API uint32_t qvsysStandin_OperationCount(uint32_t position);

// The next `times` string writes into a filter bag (a bag the framework created) answer
// `result` and change nothing.
QVSYS_STANDIN_API void qvsysStandin_FailFilterWrite(int32_t result, uint32_t times);

// Copies the string property `tag` of the filter of the last search (position 4) into
// `buffer` (at most size - 1 characters and a zero) and answers its length in characters,
// or -1 when the last filter had no such string.
QVSYS_STANDIN_API int32_t qvsysStandin_LastFilterString(uint32_t tag, wchar_t* buffer, uint32_t size);

// Objects of the stand-in alive now, and the sum of their reference counts.
QVSYS_STANDIN_API uint32_t qvsysStandin_LiveObjects(void);
QVSYS_STANDIN_API uint64_t qvsysStandin_ReferenceTotal(void);

// Calls every handler subscribed under `name` with `value` and an enumerator over the
// given names. Answers the number of handlers called.
QVSYS_STANDIN_API uint32_t qvsysStandin_Notify(const wchar_t* name, int32_t value,
                                               const wchar_t* const* names, uint32_t count);
}
