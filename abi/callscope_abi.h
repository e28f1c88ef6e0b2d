// The functions of the outside call logger libCallscopeLog.so, as the driver binds them by
// name. The logger is optional; its stand-in implements exactly these.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*CallscopeGetCookieFn)(int32_t apiType, int32_t functionNumber, int32_t one, const char* name);
typedef void (*CallscopeFreeCookieFn)(void* cookie);
typedef void (*CallscopeEndParamsFn)(void* cookie, int32_t recordCount);
typedef void (*CallscopeSetElementSizeFn)(void* cookie, int32_t index, const void* data, int32_t elementSize,
                                          int64_t byteCount, const char* label, int32_t typeCode);
typedef void (*CallscopeEndReturnsFn)(void** cookieVariable, int32_t recordCount);
typedef void (*CallscopeSetFuncReturnElementSizeFn)(void* cookie, int32_t index, const void* data,
                                                    int32_t elementSize, int64_t byteCount, const char* label,
                                                    int32_t typeCode, int32_t success);
typedef int32_t* (*CallscopeModeLocationFn)(void);

#define CALLSCOPE_LIBRARY_NAME "libCallscopeLog.so"

#ifdef __cplusplus
}
#endif
