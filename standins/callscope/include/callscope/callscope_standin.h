// Test view of the stand-in call logger libCallscopeLog.so. The logger's own eight
// functions are what the driver binds by name; the functions below exist only for tests,
// which reach them by linking the stand-in or by looking them up in a loaded copy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// When this environment variable names a file as the logger loads, its constructor opens the
// file and every record is also written there as one line ("<kind> <call> <index> <label>").
#define CALLSCOPE_STANDIN_LOG_FILE_VARIABLE "CALLSCOPE_STANDIN_LOG_FILE"

// One record as the logger received it. Kinds: 'P' parameter, 'R' return, 'F' function
// result, 'E' end of parameters (count in elementSize), 'N' end of returns (count in
// elementSize), 'X' freed cookie, 'C' cookie handed out (apiType, number, name in label).
typedef struct CallscopeStandinRecord {
    uint64_t call;       // the cookie's serial number, from 1
    char kind;
    int32_t index;
    int32_t typeCode;
    int32_t elementSize;
    int64_t byteCount;
    int32_t success;     // 'F' records only
    int32_t apiType;     // 'C' records only
    int32_t number;      // 'C' records only
    char label[128];     // the label or function name, cut to 127 characters; "" for null
    int32_t labelIsNull;
    unsigned char bytes[4096];  // the recorded bytes, at most 4096 of byteCount
    int32_t bytesKept;
} CallscopeStandinRecord;

// Number of records journalled since the last clear; copies record i (false when absent).
size_t callscopeStandin_RecordCount(void);
int callscopeStandin_GetRecord(size_t i, CallscopeStandinRecord* out);
void callscopeStandin_Clear(void);

// The mode word the logger hands out; logging is on while it is non-zero. Starts at 1.
void callscopeStandin_SetMode(int32_t value);
// While set, CallscopeGetCookie answers null (the call is not recorded).
void callscopeStandin_WithholdCookies(int withhold);
// Cookies handed out and not yet freed.
int32_t callscopeStandin_OpenCookies(void);
// How many times the library was initialised in this process, and how many times its
// mode word was asked for.
int32_t callscopeStandin_LoadCount(void);
int32_t callscopeStandin_ModeLocationCalls(void);

#ifdef __cplusplus
}
#endif
