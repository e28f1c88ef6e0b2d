/* A program that ends with sessions still open, as a script that leaves on an error path
 * does. It is run by sessions_open_at_exit_test, which checks that the process ends with the
 * program's own status and prints nothing.
 *
 *     sessions_open_at_exit <steps> <return|exit> <status>
 *
 * Steps, one letter each, in order:
 *     i  open one session over channels of two simulated instruments ("SimA/0-1,SimB/0")
 *     j  open one session over a single channel ("SimA/0")
 *     o  open an ordinary session on a simulated instrument ("SimC", all channels)
 *     c  close the session opened last that is still open
 *     u  give the public library back to the loader (only when it was loaded at run time)
 * Then the program returns from main or calls exit with the status.
 *
 * Built twice: linked to the public library, and (QV_LOAD_AT_RUN_TIME) loading it with
 * dlopen from QV_LIBQVAMPORA_PATH. A step that fails prints what failed and ends with 90. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvAmpora.h"

#ifdef QV_LOAD_AT_RUN_TIME
#include <dlfcn.h>
#endif

#define OPTIONS "Simulate=1,DriverSetup=Model:K411"

typedef ViStatus (*IndependentOpen)(ViConstString, ViBoolean, ViConstString, ViSession*);
typedef ViStatus (*ChannelsOpen)(ViConstString, ViConstString, ViBoolean, ViConstString, ViSession*);
typedef ViStatus (*Close)(ViSession);

static IndependentOpen openIndependent;
static ChannelsOpen openChannels;
static Close closeSession;
#ifdef QV_LOAD_AT_RUN_TIME
static void* library;
#endif

static int fail(const char* what, long status) {
    fprintf(stderr, "%s failed: %lx\n", what, status);
    return 90;
}

static int bind(void) {
#ifdef QV_LOAD_AT_RUN_TIME
    library = dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 0;
    }
    openIndependent = (IndependentOpen)dlsym(library, "qvAmpora_InitializeWithIndependentChannels");
    openChannels = (ChannelsOpen)dlsym(library, "qvAmpora_InitializeWithChannels");
    closeSession = (Close)dlsym(library, "qvAmpora_close");
#else
    openIndependent = qvAmpora_InitializeWithIndependentChannels;
    openChannels = qvAmpora_InitializeWithChannels;
    closeSession = qvAmpora_close;
#endif
    return openIndependent != NULL && openChannels != NULL && closeSession != NULL;
}

int main(int argc, char** argv) {
    ViSession open[32];
    int count = 0;
    if (argc != 4 || strlen(argv[1]) > 32 || !bind()) {
        return fail("start", 0);
    }
    for (const char* step = argv[1]; *step != '\0'; ++step) {
        ViStatus status = 0;
        ViSession vi = 0;
        switch (*step) {
            case 'i':
                status = openIndependent("SimA/0-1,SimB/0", VI_FALSE, OPTIONS, &vi);
                break;
            case 'j':
                status = openIndependent("SimA/0", VI_FALSE, OPTIONS, &vi);
                break;
            case 'o':
                status = openChannels("SimC", "", VI_FALSE, OPTIONS, &vi);
                break;
            case 'c':
                if (count == 0) {
                    return fail("close of nothing", 0);
                }
                status = closeSession(open[--count]);
                if (status != 0) {
                    return fail("close", status);
                }
                continue;
            case 'u':
#ifdef QV_LOAD_AT_RUN_TIME
                if (dlclose(library) != 0) {
                    return fail("dlclose", 0);
                }
#endif
                continue;
            default:
                return fail("unknown step", *step);
        }
        if (status != 0 || vi == 0) {
            return fail("open", status);
        }
        open[count++] = vi;
    }
    if (strcmp(argv[2], "exit") == 0) {
        exit(atoi(argv[3]));
    }
    return atoi(argv[3]);
}
