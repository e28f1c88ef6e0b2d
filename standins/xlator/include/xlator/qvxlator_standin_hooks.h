/* Test hooks of the stand-in translator manager. They exist in the stand-in only;
 * product code never calls them.
 *
 * Events: when the process defines the C function
 *     void qvxlator_test_event(const char* event);
 * in its global symbol scope when the manager loads, the manager reports "createSession",
 * "createXlator <name>", "destroyXlator <name>" and "destroySession" through it. */
#ifndef QV_XLATOR_QVXLATOR_STANDIN_HOOKS_H
#define QV_XLATOR_QVXLATOR_STANDIN_HOOKS_H

#include <stdint.h>

#define QVXLATOR_STANDIN_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the library at `libraryPath` the provider of the translator `name`, ahead of the
 * manager's own table; a null registration information passes "{}". */
QVXLATOR_STANDIN_API void qvxlatorstandin_addProvider(const char* name, const char* libraryPath,
                                                      const char* registrationInfo);
/* Manager sessions fail to be created with `code` from now on (0: they succeed again). */
QVXLATOR_STANDIN_API void qvxlatorstandin_failSessions(int32_t code);
/* Manager sessions created since the last reset. */
QVXLATOR_STANDIN_API int32_t qvxlatorstandin_sessionCount(void);
/* Drops the added providers, the session failure and the count. */
QVXLATOR_STANDIN_API void qvxlatorstandin_reset(void);

#ifdef __cplusplus
}
#endif

#endif
