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

#ifdef __cplusplus
}
#endif

#endif
