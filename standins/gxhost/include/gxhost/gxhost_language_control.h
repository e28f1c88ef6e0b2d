/* Test functions of the graphical host's language functions (GetLangStr, PStrCmp), which this
 * stand-in exports into the process that links it, as the host does for the libraries it loads.
 * The host's language is English until a test names another. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The next `callers` calls of GetLangStr each wait there until all of them have arrived (for
 * 30 s at most), so that a test can stage callers that meet in the host's language lookup. */
__attribute__((visibility("default"))) void gxhostLanguage_HoldLookups(int32_t callers);
/* Callers of the current hold that left it only once all of them had arrived: the number the
 * hold was set for when they really met. */
__attribute__((visibility("default"))) int32_t gxhostLanguage_Met(void);
/* Calls of GetLangStr so far. */
__attribute__((visibility("default"))) int32_t gxhostLanguage_Lookups(void);
/* The host's language from now on, as GetLangStr names it ("German", "French", ...). */
__attribute__((visibility("default"))) void gxhostLanguage_SetLanguage(const char* name);

#ifdef __cplusplus
}
#endif
