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
/* What WaitForEvent answers when the event did not happen within its timeout, or at once when
 * nothing can still cause it (no run that will raise it, no software trigger that would). */
#define SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED ((ViStatus)0xBFFA0015)

/* The reasons of an output cutoff, for QueryLatchedOutputCutoffState and
 * ClearLatchedOutputCutoffState's `outputCutoffReason`: one of them or several OR-ed together
 * (ALL: every one). With QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED set, a channel whose enabled output
 * passes a cutoff limit the application set is cut off (it sources and measures 0) and the
 * reason stays latched until cleared: the measured voltage or current above the HIGH or below
 * the LOW limit, the change of the measured voltage or current since the channel's output was
 * last looked at (measured, sourced or queried) above the CHANGE_LIMIT_HIGH or below the
 * CHANGE_LIMIT_LOW, or, with OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, a current beyond the
 * current range in use. The cutoff delay is kept but not waited for. */
#define SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_HIGH 0x001
#define SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LOW 0x002
#define SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_MEASURE_HIGH 0x004
#define SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_MEASURE_LOW 0x008
#define SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH 0x010
#define SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW 0x020
#define SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_HIGH 0x040
#define SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_LOW 0x080
#define SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_OVERRANGE 0x100
#define SIMPLUGIN_OUTPUT_CUTOFF_ALL 0x1FF

/* QueryOutputState's `outputState` beyond constant voltage (0) and constant current (1): the
 * over-voltage protection (ConfigureOVP) or the current limit with the trip behaviour tripped;
 * the output stays off until ResetOutputProtection. */
#define SIMPLUGIN_OUTPUT_OVER_VOLTAGE 2
#define SIMPLUGIN_OUTPUT_OVER_CURRENT 3

/* The alarms of GetAlarmRaised, MaskAlarm, UnmaskAlarm and ClearAlarm, raised on a channel by
 * the conditions their names say (the instrument's temperature, as ReadCurrentTemperature
 * answers it, above SIMPLUGIN_ALARM_TEMPERATURE_LIMIT degrees C for every channel). A raised
 * alarm stays raised until ClearAlarm, and comes back at the next look while its condition
 * lasts; a masked alarm is not reported until unmasked. */
#define SIMPLUGIN_ALARM_OVER_TEMPERATURE "OverTemperature"
#define SIMPLUGIN_ALARM_OUTPUT_CUTOFF "OutputCutoff"
#define SIMPLUGIN_ALARM_OVER_VOLTAGE "OverVoltage"
#define SIMPLUGIN_ALARM_OVER_CURRENT "OverCurrent"
#define SIMPLUGIN_ALARM_TEMPERATURE_LIMIT 70.0

/* The memories of each simulated instrument (ReadRegister, WriteRegister, ReadFlashEEPROMBlock,
 * WriteFlashEEPROMBlock, EraseFlashEEPROMSector): register banks 0 to BANKS-1 of 16-bit
 * registers at offsets 0 to REGISTERS_PER_BANK-1, read into a ViUInt16; a flash EEPROM of
 * SECTORS sectors of SECTOR_SIZE bytes, addressed from 0, read and written as bytes. */
#define SIMPLUGIN_REGISTER_BANKS 4
#define SIMPLUGIN_REGISTERS_PER_BANK 256
#define SIMPLUGIN_FLASH_SECTORS 16
#define SIMPLUGIN_FLASH_SECTOR_SIZE 4096

/* The arguments of the simulated instrument's hidden functions, each about one channel whose
 * name (a const char*) is the first pointer:
 *   GetSequenceStep(vi, channel, ViInt32* next step, ViInt32* loops done)
 *   GetSequenceEngineState(vi, channel, ViInt32* engine state)
 *   GetMeasureEngineState(vi, channel, ViInt32* engine state)
 *   GetTriggerState(vi, channel, const ViInt32* trigger, ViInt32* trigger state)
 *   GetTriggerStateByName(vi, channel, trigger, ViInt32* trigger type, ViInt32* trigger state)
 * An engine is idle while the channel does not run (and a measure engine whose channel
 * measures on demand), waits for the start trigger, or runs. A trigger is disabled (type
 * NONE), armed (the channel waits for it now; a shutdown trigger always) or idle. */
#define SIMPLUGIN_ENGINE_IDLE 0
#define SIMPLUGIN_ENGINE_WAITING_FOR_START 1
#define SIMPLUGIN_ENGINE_RUNNING 2
#define SIMPLUGIN_TRIGGER_STATE_DISABLED 0
#define SIMPLUGIN_TRIGGER_STATE_ARMED 1
#define SIMPLUGIN_TRIGGER_STATE_IDLE 2

/* The untyped arguments of the other debugging and calibration-support functions:
 *   GetAttributeFlags(vi, attribute, IviAttrFlags* flags, reserved): the engine's flags
 *   GetDeviceSessionState(vi, ViInt32* state): 8 while a channel runs, else 0
 *   RequestPrivilege(vi, privilege): 0 observe or 1 control, granted at once
 *   CalAdjustResidualVoltageOffsetOnly(vi, const char* channels),
 *   CalAdjustResidualCMRRAndRangeChange(vi, const char* channels): adjustments of an
 *   external-calibration session, as CalAdjustResidualVoltageOffset
 *   GetOpenSessionsInformation(resource, char* text, ViInt32* size, reserved),
 *   GetReservedResourcesForDevice(resource, char* text, ViInt32* size, reserved): the sessions
 *   open on the instrument by rising handle, "handle:channels" joined by ";", and the channels
 *   they hold by rising number, "0,1,3"; *size gives the buffer's size and receives the size
 *   the answer needs, the buffer takes as much as fits (a null buffer or size 0 only asks)
 * GetLastRetrievedMeasurement's and GetLastRetrievedMeasurementLCR's time stamps count
 * nanoseconds since 1970, GetLiveMeasurements' seconds; all are the real time of the reading.
 * The LCR index counts the records retrieved from 0, its count is how many the last retrieval
 * delivered. */

/* The graphical host's two questions, each answered in a host array (a ViAddr that is the
 * address of the host's handle variable, which receives a new handle when it holds none) and
 * an optional ViInt32* that receives the element count:
 *   DiscoverCurrentRanges(vi, rangeData, rangeCount): the current ranges, ViReal64, rising
 *   GetNextInstructionSequence(vi, instructionData, instructionCount): the next captured
 *   sequence in 64-bit instruction words; the simulated instrument captures none (capturing
 *   cannot be enabled on it), so the array and the count are always empty.
 * The measurement record array of the host's MeasureMultipleLCR is passed as the handle itself.
 * In a program without the host's array functions every host array function answers
 * 0xBFFA0011; a host that cannot provide a block, 0xBFFA0056. */

/* The journal: one line per call, "Name(arg=value, ...)", texts quoted, null texts as
 * (null), pointers as their value. */
int32_t simplugin_JournalCount(void);
/* Copies line `index` (cut, terminated) and answers its length + 1; 0 for no such line. */
int32_t simplugin_JournalLine(int32_t index, char* buffer, int32_t bufferSize);
void simplugin_JournalClear(void);
/* Journalling is off from load, until a test switches it on (1): the journal grows with every
 * call, which a long run on simulated instruments must not do. Off (0), calls are neither
 * formatted nor kept, so that calls on separate sessions share nothing (a benchmark's wish);
 * the journal keeps what it has. */
void simplugin_SetJournalling(int32_t on);

/* The next `times` calls of `callName` (-1: every call until cleared) answer `status`: an
 * error is stored and returned without doing the work; a warning is returned after the
 * work succeeded. A close (close, CloseExtCal, their graphical-host twins, the gRPC detach)
 * that answers an error still ends its session, as every close does, and stores the error as
 * one of the calls without a session (handle 0). Call names are entry names, "Gx_" + entry
 * name for the graphical-host list. */
void simplugin_ScriptStatus(const char* callName, ViStatus status, int32_t times);
void simplugin_ClearScripts(void);

/* The close function the driver handed over, null before. */
QVCloseFunction simplugin_CloseHook(void);
/* The next call of `callName` first calls the close hook for `target`; the hook's answer
 * is kept for simplugin_InsideCloseResult. */
void simplugin_CloseInsideCall(const char* callName, ViSession target);
ViStatus simplugin_InsideCloseResult(void);
/* The next call of `callName` fails inside, as a fault of the simulated instrument's own code
 * would: it throws (OUT_OF_MEMORY: std::bad_alloc, STANDARD: a std::runtime_error, OTHER: an
 * object of no standard exception class). The call answers as every call that fails so: 0xBFFA0056
 * for the memory, else 0xBFFA0000, with the error stored on the session saying what failed.
 * simplugin_ClearScripts removes it. */
#define SIMPLUGIN_THROW_OUT_OF_MEMORY 1
#define SIMPLUGIN_THROW_STANDARD 2
#define SIMPLUGIN_THROW_OTHER 3
void simplugin_ThrowInsideCall(const char* callName, int32_t kind);

/* Sessions open on the simulated instrument. */
int32_t simplugin_SessionCount(void);
/* The resistance of the simulated load on one channel of a session (1 kOhm at opening). */
ViStatus simplugin_SetLoadResistance(ViSession vi, const char* channelName, double ohms);

/* Stops the clock the runs in time go by at `nanoseconds` (stopped != 0), so that a test places
 * every call of a run at a time it chooses, or lets it run with the steady clock again
 * (stopped 0). While it is stopped, a wait for an event or measurements not there yet answers
 * at once that its time is up; stopped 2 drives it by the waits instead: such a wait moves the
 * clock on to the time it would wake at (the earliest a run can bring what it waits for or end,
 * or its timeout), never back, as though it had slept until then, and one that only another
 * thread's call can end waits for that call. Runs started under one clock are for that clock
 * only. simplugin_ClockNow answers the nanoseconds the clock stands at. */
void simplugin_SetClock(int32_t stopped, int64_t nanoseconds);
int64_t simplugin_ClockNow(void);

/* Whether runs in time pass many steps at once where what they do follows without making each
 * (taken != 0, as from load), or make every step one by one (0), for a test that compares the
 * two, which must end the same. */
void simplugin_SetShortcuts(int32_t taken);
/* The steps of runs in time that calls made one by one since load, on every session: each begun
 * and ended on its own, where a call could not pass it at once with the steps around it. A
 * benchmark of such steps reads it before and after its calls to know how many it timed. */
int64_t simplugin_StepsMadeOneByOne(void);
/* How many times since load, on every session, the judgement of a guarded run read every step of
 * the sequence it steps through to find the first that trips, where the ends of what the steps
 * set could not clear the run at once: a test reads it before and after its calls to know whether
 * they judged the run whole. */
int64_t simplugin_StepTreesMade(void);

/* Instruments are told apart by the resource name their sessions were opened with
 * ("Dev1"); a null or empty `device` or `channel` matches every one. */

/* A fault of one instrument: calls of `callName` on a session of `device` that reach
 * `channel` (its channel string names it; calls without a channel string reach every
 * channel of the session) answer `status` once `after` such calls have passed, for `times`
 * calls (-1: every one until cleared). An error is stored on the session and returned
 * without doing the work, but a close still ends its session and stores the error on
 * handle 0, as simplugin_ScriptStatus says; a warning is returned after the work succeeded.
 * The first fault set that matches a call applies. For openings, `device` is the resource
 * name opened and a channel never matches. */
void simplugin_InjectFault(const char* device, const char* channel, const char* callName, ViStatus status,
                           int32_t after, int32_t times);
/* The k-th opening (1: the next one) of `device`, counted from now over every opening
 * function, answers `status`: an error refuses it (no session, handle 0 written), a warning
 * is returned with the opened session. */
void simplugin_FailOpen(const char* device, int32_t k, ViStatus status);
/* Every call of `callName` (null or empty: every call) on `device` waits `microseconds`
 * before its work, outside every lock of the simulated instrument; 0 removes the latency. */
void simplugin_SetLatency(const char* device, const char* callName, int32_t microseconds);
/* The next call on a session of `device` that works on the session's state holds the
 * session's lock `milliseconds` once inside it, as a long call would; 0 removes what was set.
 * simplugin_HeldInsideCalls counts the calls that began such a hold, so that a test knows
 * when one is inside. */
void simplugin_HoldInsideCall(const char* device, int32_t milliseconds);
int32_t simplugin_HeldInsideCalls(void);
/* The next call on a session of `device` that works on the session's state raises
 * `signalNumber` on its own thread once inside the session's lock, where a timer's signal may
 * interrupt a long call; the handler runs before the call goes on. 0 removes what was set. */
void simplugin_RaiseInsideCall(const char* device, int32_t signalNumber);
/* While watching (1 begins and clears the counts, 0 ends), every call that comes inside a
 * session's lock on a thread other than the one that began watching is counted, and counted
 * again when its thread leaves one of the signals a program sends asynchronously unblocked
 * (every signal but those a fault raises, SIGKILL, SIGSTOP and the C library's own). */
void simplugin_WatchSignalMasks(int32_t on);
void simplugin_WatchedSignalMasks(int32_t* callsOnOtherThreads, int32_t* withSignalsOpen);
/* The next lookup of session `vi` (every call looks its session up first) stays inside the
 * plug-in's table of sessions, the part of it that holds `vi` taken for reading, until
 * simplugin_HoldLookup(0), as a thread descheduled there would. simplugin_HeldLookups counts
 * the lookups that began such a hold, so that a test knows when one is inside. */
void simplugin_HoldLookup(ViSession vi);
int32_t simplugin_HeldLookups(void);
/* The next opening or close of a session made by the calling thread raises `signalNumber` on that
 * thread once inside the plug-in's table of sessions, the whole table held for the change, where
 * a timer's signal may interrupt it; the handler runs before the change goes on. 0 removes what
 * was set. */
void simplugin_RaiseInsideChange(int32_t signalNumber);
/* The next lookup of a session made by the calling thread raises `signalNumber` on that thread
 * once inside the plug-in's table of sessions, with the session's share of it taken for
 * the lookup; the handler runs before the lookup goes on. 0 removes what was set.
 * simplugin_SessionChangesWaiting counts the openings and closes that wait now for a lookup to
 * end, so that a handler knows when one waits for its thread. */
void simplugin_RaiseInsideLookup(int32_t signalNumber);
int32_t simplugin_SessionChangesWaiting(void);
/* The next configuration export, configuration import or reset of session `vi` (ResetDevice
 * through any session of its instrument) stays between two of its steps on the session's state,
 * no lock of the plug-in held, until simplugin_HoldBetweenSteps(0): an export once it wrote the
 * first part of the block (a block of one part: once it wrote it, before its checksum), an import once it read and checked the block, before it applies it,
 * a reset once done, before it frees what the session held. simplugin_HeldBetweenSteps counts
 * the calls that began such a hold, so that a test knows when one is there. */
void simplugin_HoldBetweenSteps(ViSession vi);
int32_t simplugin_HeldBetweenSteps(void);
/* What sessions on `device` answer for an identity attribute (IVI_ATTR_INSTRUMENT_MANUFACTURER,
 * _MODEL, _FIRMWARE_REVISION, QVAMPORA_ATTR_SERIAL_NUMBER); a null value restores the
 * instrument's own. Without a setting the serial number differs between instruments.
 * 0xBFFA0010 for another attribute or a null device. */
ViStatus simplugin_SetIdentity(const char* device, ViAttr attribute, const char* value);
/* Removes every fault, opening fault, latency and identity setting. */
void simplugin_ClearFaults(void);
/* Sessions open on one instrument. */
int32_t simplugin_SessionCountOf(const char* device);
/* Threads that sleep in a wait of a session on `device` (WaitForEvent, FetchMultiple waiting
 * for measurements), having given the session's lock back: a test knows when a wait is under
 * way. */
int32_t simplugin_WaitingCallsOf(const char* device);
/* 1 while the parent of a session may still close it, 0 after DisableParentSessionAutoClose,
 * -1 for no such session. */
int32_t simplugin_ParentAutoClose(ViSession vi);

#ifdef __cplusplus
}
#endif

#endif
