// A fixture holding one simulated engine session, with the engine stand-in and the
// sessionless error information reset around every test.
#pragma once

#include <gtest/gtest.h>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"

namespace qvtest {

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
