// A program whose first calls into the driver come before it starts, or race its end, still ends
// with its own status and prints nothing: nothing a call can reach is destroyed while the process
// ends, whenever the first call came. Each case runs the program of sessions_open_at_exit.cpp as a
// process of its own, 20 times (8 under a sanitizer), those whose first calls come before it starts
// in two cases of half the runs each: the faults this catches (a use after free, a crash in a
// thread still calling) showed in some runs only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/plugin/sessions_open_at_exit_runner.h"

namespace {

using qvtest::Ending;
using qvtest::Program;

class FirstCallsAtExit : public testing::TestWithParam<Ending> {};

// Under a sanitizer each run takes seconds, and a use after free shows in every run that has one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
constexpr int kRuns = 8;
#else
constexpr bool kSanitized = false;
constexpr int kRuns = 20;
#endif

TEST_P(FirstCallsAtExit, TheProcessEndsWithItsOwnStatusAndPrintsNothing) {
    const Ending& e = GetParam();
    if (kSanitized && std::strpbrk(e.steps, "lL") != nullptr) {
        // A library loaded after the loader ran the finalisers at exit has the initialisers of
        // the libraries it needs run again, the sanitizer's runtime among them, which then fails
        // its own checks and reports the memory of every library as leaked.
        GTEST_SKIP() << "a first opening that races the end runs without a sanitizer only";
    }
    qvtest::expectOwnEndEveryRun(e);
}

// The steps are those of sessions_open_at_exit.cpp. Before '/': steps run in the constructor of
// a shared library linked before the public library (kStepsInLibrary) or of the program. i:
// "SimA/0-1,SimB/0" over independent channels; o: an ordinary session; F: a failed opening whose
// error is read; b: a thread measuring the session opened last; B: one thread measuring each open
// session; w: 50 ms; v: 0 to 30 ms, differing from run to run; l/L: a thread whose first opening of an
// ordinary/independent-channels session (which loads the plug-in) races the end.
const Ending kEndings[] = {
    // Every first call made before the program starts, in a library's constructor. Each ending's
    // runs are two cases of half of them, alike in all else: a run starts the program and both
    // product libraries, and all of them in one case ran over a minute on a loaded machine.
    {"LibraryConstructorOpensBothKindsExitFirstHalf", Program::kStepsInLibrary, "oi/Bw", "exit", 5,
     kRuns / 2},
    {"LibraryConstructorOpensBothKindsExitSecondHalf", Program::kStepsInLibrary, "oi/Bw", "exit", 5,
     kRuns - kRuns / 2},
    {"LibraryConstructorOpensBothKindsReturnFirstHalf", Program::kStepsInLibrary, "oi/Bw", "return", 8,
     kRuns / 2},
    {"LibraryConstructorOpensBothKindsReturnSecondHalf", Program::kStepsInLibrary, "oi/Bw", "return", 8,
     kRuns - kRuns / 2},
    {"LibraryConstructorFailsAnOpeningExitFirstHalf", Program::kStepsInLibrary, "F/ibobw", "exit", 5,
     kRuns / 2},
    {"LibraryConstructorFailsAnOpeningExitSecondHalf", Program::kStepsInLibrary, "F/ibobw", "exit", 5,
     kRuns - kRuns / 2},
    {"LibraryConstructorFailsAnOpeningReturnFirstHalf", Program::kStepsInLibrary, "F/oibw", "return", 8,
     kRuns / 2},
    {"LibraryConstructorFailsAnOpeningReturnSecondHalf", Program::kStepsInLibrary, "F/oibw", "return", 8,
     kRuns - kRuns / 2},
    {"LibraryConstructorOpensMainChurnsExitFirstHalf", Program::kStepsInLibrary, "io/BrRw", "exit", 6,
     kRuns / 2},
    {"LibraryConstructorOpensMainChurnsExitSecondHalf", Program::kStepsInLibrary, "io/BrRw", "exit", 6,
     kRuns - kRuns / 2},
    {"ProgramConstructorOpensBothKindsExitFirstHalf", Program::kLinked, "oi/Bw", "exit", 5, kRuns / 2},
    {"ProgramConstructorOpensBothKindsExitSecondHalf", Program::kLinked, "oi/Bw", "exit", 5,
     kRuns - kRuns / 2},

    // The process's first opening still under way while the program ends.
    {"FirstIndependentOpeningRacesReturn", Program::kLinked, "Lv", "return", 8, kRuns},
    {"FirstOrdinaryOpeningRacesReturn", Program::kLinked, "lv", "return", 8, kRuns},
    {"FirstOpeningsOfBothKindsRaceExit", Program::kLinked, "lLv", "exit", 5, kRuns},
    {"LoadedAtRunTimeFirstOpeningRacesReturn", Program::kLoading, "Lv", "return", 8, kRuns},
    {"LibraryConstructorFailsFirstOpeningRacesReturn", Program::kStepsInLibrary, "F/Lv", "return", 8, kRuns},
};

INSTANTIATE_TEST_SUITE_P(Endings, FirstCallsAtExit, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
