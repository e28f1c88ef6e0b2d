// A program may end any way it likes while it still uses the driver: with sessions of both
// kinds open, with threads still calling or opening and closing sessions, with exit handlers
// and static objects of its own that read errors, switch outputs off and close sessions
// (registered or made before or after the driver was loaded and the first session opened), or
// with forked children that call exit. It ends with its own status and prints nothing,
// however it ends and however it loaded the driver. Each case runs the program of
// sessions_open_at_exit.cpp as a process of its own; a program with threads or children runs
// several times, since an ending that races with a running call goes wrong in some runs only.
#include <gtest/gtest.h>

#include <string>

#include "tests/plugin/sessions_open_at_exit_runner.h"

namespace {

using qvtest::Ending;
using qvtest::Program;

class SessionsOpenAtExit : public testing::TestWithParam<Ending> {};

TEST_P(SessionsOpenAtExit, TheProcessEndsWithItsOwnStatusAndPrintsNothing) {
    qvtest::expectOwnEndEveryRun(GetParam());
}

// The steps are those of sessions_open_at_exit.cpp. i: "SimA/0-1,SimB/0" over independent
// channels; j: "SimA/0" over independent channels; o: an ordinary session; c: close the session
// opened last; f/F: a failed opening whose error is left unread/read; b: a thread busy on the
// session opened last; r/R: a thread opening and closing ordinary/independent-channels
// sessions; w: 50 ms; a: an exit handler that reads the error, switches outputs off and
// closes the sessions; S: the same in the destructor of an object made before main; t: of a
// static object made at this step; before '/': steps run in a constructor of the program;
// k: forked children calling exit; u: dlclose the public library. A program that starts no
// thread and forks no child (no b, r, R or k, no exit from another thread) takes the same path
// in every run: it runs once. The others run several times.
const Ending kEndings[] = {
    {"IndependentChannelsReturn", Program::kLinked, "i", "return", 0},
    {"OneChannelReturn", Program::kLinked, "j", "return", 0},
    {"OrdinaryReturn", Program::kLinked, "o", "return", 0},
    {"NothingOpenExit", Program::kLinked, "", "exit", 4},
    {"IndependentChannelsExit", Program::kLinked, "i", "exit", 3},
    {"OrdinaryThenIndependentExit", Program::kLinked, "oij", "exit", 5},
    {"IndependentThenOrdinaryReturn", Program::kLinked, "joi", "return", 6},
    {"SeveralOfEachReturn", Program::kLinked, "iojoio", "return", 7},
    {"SomeClosedFirstExit", Program::kLinked, "iojcic", "exit", 8},
    {"AllClosedReturn", Program::kLinked, "iocc", "return", 9},
    {"LoadedAtRunTimeReturn", Program::kLoading, "oij", "return", 10},
    {"LoadedAtRunTimeExit", Program::kLoading, "ji", "exit", 11},
    {"LoadedAtRunTimeGivenBackExit", Program::kLoading, "iou", "exit", 12},
    {"LoadedAtRunTimeGivenBackReturn", Program::kLoading, "ju", "return", 0},

    // Calls still running, sessions opened and closed on other threads.
    {"BusyIndependentChannelsReturn", Program::kLinked, "ibw", "return", 8, 8},
    {"BusyOrdinaryReturn", Program::kLinked, "obw", "return", 9, 8},
    {"BusyBothKindsExit", Program::kLinked, "ibjbobw", "exit", 10, 8},
    {"BusyBothKindsExitFromAnotherThread", Program::kLinked, "ibobw", "thread_exit", 11, 8},
    {"OpeningAndClosingReturn", Program::kLinked, "iobbrRw", "return", 12, 8},
    {"OpeningAndClosingExit", Program::kLinked, "rRrRw", "exit", 13, 8},
    {"BusyQuickExit", Program::kLinked, "ibobrRw", "quick_exit", 14, 4},
    {"BusyUnderscoreExit", Program::kLinked, "ibobrRw", "_exit", 15, 4},
    {"LoadedAtRunTimeBusyReturn", Program::kLoading, "ibobw", "return", 16, 8},
    {"LoadedAtRunTimeOpeningAndClosingExit", Program::kLoading, "obrRw", "exit", 17, 8},

    // Exit handlers registered before and after the first opening.
    {"HandlerBeforeFirstOpeningReturn", Program::kLinked, "aio", "return", 20},
    {"HandlerBeforeOpeningFailureUnreadReturn", Program::kLinked, "aif", "return", 4},
    {"HandlerBeforeOpeningFailureReadExit", Program::kLinked, "aoFi", "exit", 21},
    {"HandlerAfterOpeningFailureUnreadReturn", Program::kLinked, "iofa", "return", 22},
    {"HandlerAfterOpeningFailureReadExit", Program::kLinked, "iFa", "exit", 23},
    {"HandlersOnBothSidesWhileBusyReturn", Program::kLinked, "aibobfaw", "return", 24, 6},
    {"LoadedAtRunTimeHandlerBeforeLoadReturn", Program::kLoading, "aiof", "return", 25},
    {"LoadedAtRunTimeHandlerAfterOpeningExit", Program::kLoading, "iaFobw", "exit", 26, 6},

    // Static objects of the program made before main, before the first opening of a kind,
    // and from a constructor of the program.
    {"StaticBeforeMainReturn", Program::kLinked, "Siof", "return", 30},
    {"StaticBeforeMainWhileBusyExit", Program::kLinked, "SibobFw", "exit", 31, 6},
    {"StaticBetweenTheKindsReturn", Program::kLinked, "otif", "return", 32},
    {"StaticBeforeFirstOpeningExit", Program::kLinked, "tjo", "exit", 33},
    {"StaticFromConstructorReturn", Program::kLinked, "ot/if", "return", 34},
    {"LoadedAtRunTimeStaticBeforeMainReturn", Program::kLoading, "Sjof", "return", 35},
    {"LoadedAtRunTimeStaticBetweenTheKindsExit", Program::kLoading, "otiF", "exit", 36},
    {"LoadedAtRunTimeStaticFromConstructorReturn", Program::kLoading, "it/of", "return", 37},

    // Forked children calling exit while four threads measure. Each ending's four runs are four
    // cases of one run, alike in all else: a run forks ten children that each run every exit
    // handler of both product libraries, and two runs in one case took over a minute on a loaded
    // machine under the address sanitizer.
    {"ForkedChildrenExitWhileMeasuringReturnFirstQuarter", Program::kLinked, "obbbbwk", "return", 38, 1},
    {"ForkedChildrenExitWhileMeasuringReturnSecondQuarter", Program::kLinked, "obbbbwk", "return", 38, 1},
    {"ForkedChildrenExitWhileMeasuringReturnThirdQuarter", Program::kLinked, "obbbbwk", "return", 38, 1},
    {"ForkedChildrenExitWhileMeasuringReturnFourthQuarter", Program::kLinked, "obbbbwk", "return", 38, 1},
    {"ForkedChildrenExitWhileMeasuringIndependentChannelsExitFirstQuarter", Program::kLinked, "ibbjbbwk",
     "exit", 39, 1},
    {"ForkedChildrenExitWhileMeasuringIndependentChannelsExitSecondQuarter", Program::kLinked, "ibbjbbwk",
     "exit", 39, 1},
    {"ForkedChildrenExitWhileMeasuringIndependentChannelsExitThirdQuarter", Program::kLinked, "ibbjbbwk",
     "exit", 39, 1},
    {"ForkedChildrenExitWhileMeasuringIndependentChannelsExitFourthQuarter", Program::kLinked, "ibbjbbwk",
     "exit", 39, 1},
    {"LoadedAtRunTimeForkedChildrenExitReturnFirstQuarter", Program::kLoading, "obbibbwk", "return", 40, 1},
    {"LoadedAtRunTimeForkedChildrenExitReturnSecondQuarter", Program::kLoading, "obbibbwk", "return", 40, 1},
    {"LoadedAtRunTimeForkedChildrenExitReturnThirdQuarter", Program::kLoading, "obbibbwk", "return", 40, 1},
    {"LoadedAtRunTimeForkedChildrenExitReturnFourthQuarter", Program::kLoading, "obbibbwk", "return", 40, 1},
};

INSTANTIATE_TEST_SUITE_P(Endings, SessionsOpenAtExit, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
