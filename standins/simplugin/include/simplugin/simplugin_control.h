/* Test view of the simulated instrument plug-in. The plug-in's own functions are what the
 * driver binds by name; the functions below exist for tests only, which reach them by
 * loading the same copy of the plug-in and looking them up. */
#ifndef QV_SIMPLUGIN_CONTROL_H
#define QV_SIMPLUGIN_CONTROL_H

#include <stdint.h>

#include "qvAmpora.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The numbers the simulated instrument takes for SendSoftwareEdgeTrigger's `trigger`,
 * WaitForEvent's `eventId` and ExportSignal's `signal` (an event, or 10 + a trigger). */
#define SIMPLUGIN_TRIGGER_START 1
#define SIMPLUGIN_TRIGGER_SOURCE 2
#define SIMPLUGIN_TRIGGER_MEASURE 3
#define SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE 4
#define SIMPLUGIN_TRIGGER_PULSE 5
#define SIMPLUGIN_TRIGGER_SHUTDOWN 6
#define SIMPLUGIN_EVENT_SOURCE_COMPLETE 1
#define SIMPLUGIN_EVENT_MEASURE_COMPLETE 2
#define SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE 3
#define SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE 4
#define SIMPLUGIN_EVENT_PULSE_COMPLETE 5
#define SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER 6
/* What WaitForEvent answers when the event did not happen: the simulated instrument
 * produces events only when called, so it answers at once instead of waiting. */
#define SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED ((ViStatus)0xBFFA0015)

/* The journal: one line per call, "Name(arg=value, ...)", texts quoted, null texts as
 * (null), pointers as their value. */
int32_t simplugin_JournalCount(void);
/* Copies line `index` (cut, terminated) and answers its length + 1; 0 for no such line. */
int32_t simplugin_JournalLine(int32_t index, char* buffer, int32_t bufferSize);
void simplugin_JournalClear(void);

/* The next `times` calls of `callName` (-1: every call until cleared) answer `status`: an
 * error is stored and returned without doing the work; a warning is returned after the
 * work succeeded. Call names are entry names, "Gx_" + entry name for the graphical-host
 * list. */
void simplugin_ScriptStatus(const char* callName, ViStatus status, int32_t times);
void simplugin_ClearScripts(void);

/* The close function the driver handed over, null before. */
QVCloseFunction simplugin_CloseHook(void);
/* The next call of `callName` first calls the close hook for `target`; the hook's answer
 * is kept for simplugin_InsideCloseResult. */
void simplugin_CloseInsideCall(const char* callName, ViSession target);
ViStatus simplugin_InsideCloseResult(void);

/* Sessions open on the simulated instrument. */
int32_t simplugin_SessionCount(void);
/* The resistance of the simulated load on one channel of a session (1 kOhm at opening). */
ViStatus simplugin_SetLoadResistance(ViSession vi, const char* channelName, double ohms);

/* Instruments are told apart by the resource name their sessions were opened with
 * ("Dev1"); a null or empty `device` or `channel` matches every one. */

/* A fault of one instrument: calls of `callName` on a session of `device` that reach
 * `channel` (its channel string names it; calls without a channel string reach every
 * channel of the session) answer `status` once `after` such calls have passed, for `times`
 * calls (-1: every one until cleared). An error is stored on the session and returned
 * without doing the work; a warning is returned after the work succeeded. The first fault
 * set that matches a call applies. For openings, `device` is the resource name opened and
 * a channel never matches. */
void simplugin_InjectFault(const char* device, const char* channel, const char* callName, ViStatus status,
                           int32_t after, int32_t times);
/* The k-th opening (1: the next one) of `device`, counted from now over every opening
 * function, answers `status`: an error refuses it (no session, handle 0 written), a warning
 * is returned with the opened session. */
void simplugin_FailOpen(const char* device, int32_t k, ViStatus status);
/* Every call of `callName` (null or empty: every call) on `device` waits `microseconds`
 * before its work, outside every lock of the simulated instrument; 0 removes the latency. */
void simplugin_SetLatency(const char* device, const char* callName, int32_t microseconds);
/* What sessions on `device` answer for an identity attribute (IVI_ATTR_INSTRUMENT_MANUFACTURER,
 * _MODEL, _FIRMWARE_REVISION, QVAMPORA_ATTR_SERIAL_NUMBER); a null value restores the
 * instrument's own. Without a setting the serial number differs between instruments.
 * 0xBFFA0010 for another attribute or a null device. */
ViStatus simplugin_SetIdentity(const char* device, ViAttr attribute, const char* value);
/* Removes every fault, opening fault, latency and identity setting. */
void simplugin_ClearFaults(void);
/* Sessions open on one instrument. */
int32_t simplugin_SessionCountOf(const char* device);
/* 1 while the parent of a session may still close it, 0 after DisableParentSessionAutoClose,
 * -1 for no such session. */
int32_t simplugin_ParentAutoClose(ViSession vi);

#ifdef __cplusplus
}
#endif

#endif
