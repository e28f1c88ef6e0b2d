// A fixture holding one simulated engine session, with the engine stand-in and the
// sessionless error information reset around every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"

namespace qvtest {

struct ErrorInfo {
    ViStatus primary = 0;
    ViStatus secondary = 0;
    std::string elaboration;
};

// Reads and clears the engine's error information of a handle (0: the calling thread's).
inline ErrorInfo takeErrorInfo(ViSession vi) {
    ErrorInfo info;
    ViChar elaboration[IVI_MAX_MESSAGE_BUF_SIZE] = {};
    EXPECT_EQ(Ivi_GetErrorInfo(vi, &info.primary, &info.secondary, elaboration), VI_SUCCESS);
    info.elaboration = elaboration;
    return info;
}

class SimulatedSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ivistandin_Reset();
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi_), VI_SUCCESS);
        Ivi_ClearErrorInfo(0);
    }
    void TearDown() override {
        ivistandin_Reset();
        Ivi_Dispose(vi_);
        Ivi_ClearErrorInfo(0);
    }

    ViSession vi_ = 0;
};

}  // namespace qvtest
