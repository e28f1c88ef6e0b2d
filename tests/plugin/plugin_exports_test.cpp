// The plug-in's own exports called as the public library calls them, on handles the plug-in
// does not know: closing disposes of nothing it did not take, the opening refuses what it
// cannot serve and describes the failure under handle 0, and the graphical-host twins fill
// (or leave) the caller's buffer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"

namespace {

constexpr ViStatus kUnknownSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);

class PluginExports : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The public library first, so that the plug-in's load of it by name finds this copy.
        ASSERT_NE(dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        library_ = dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    template <typename Fn>
    Fn* fn(const char* name) {
        auto* f = reinterpret_cast<Fn*>(dlsym(library_, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    static ViStatus recordedOn(ViSession vi) {
        ViStatus primary = 0, secondary = 0;
        char text[1024] = {};
        Ivi_GetErrorInfo(vi, &primary, &secondary, text);
        return primary;
    }

    static void* library_;
};
void* PluginExports::library_ = nullptr;

TEST_F(PluginExports, ClosingAHandleThePluginDoesNotKnowDisposesOfNothing) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &other), 0);
    const ViInt32 open = ivistandin_OpenSessionCount();

    EXPECT_EQ(fn<decltype(qvAmpora_close)>("qvAmporaZel_close")(other), kUnknownSession);
    EXPECT_EQ(recordedOn(other), kUnknownSession);
    EXPECT_EQ(ivistandin_OpenSessionCount(), open);

    char buffer[256] = "untouched";
    EXPECT_EQ(fn<decltype(Gx_qvAmpora_close)>("Gx_qvAmporaZel_close")(other, sizeof buffer, buffer),
              kUnknownSession);
    // The description is recorded on that handle, so handle 0 holds none of this code.
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(ivistandin_OpenSessionCount(), open);

    // No IVI session at all: the lock is refused and nothing is disposed of either.
    EXPECT_LT(fn<decltype(qvAmpora_close)>("qvAmporaZel_close")(0), 0);
    EXPECT_EQ(ivistandin_OpenSessionCount(), open);
    Ivi_Dispose(other);
}

TEST_F(PluginExports, CallsOnAHandleThePluginDoesNotKnowAreRefused) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &other), 0);
    EXPECT_EQ(
        fn<decltype(qvAmpora_ConfigureVoltageLevel)>("qvAmporaZel_ConfigureVoltageLevel")(other, "", 1.0),
        kUnknownSession);
    Ivi_ClearErrorInfo(other);
    ViStatus code = 0;
    char text[256] = {};
    EXPECT_EQ(fn<decltype(qvAmpora_GetError)>("qvAmporaZel_GetError")(other, &code, sizeof text, text),
              kUnknownSession);
    EXPECT_EQ(recordedOn(other), kUnknownSession);
    Ivi_Dispose(other);

    // The close hook is never kept: any pointer is accepted.
    const auto setClose = fn<ViStatus(QVCloseFunction)>("qvAmporaZel_SetCloseFunctionPointer");
    EXPECT_EQ(setClose(nullptr), 0);
    EXPECT_EQ(setClose([](ViSession) -> ViStatus { return -1; }), 0);
}

TEST_F(PluginExports, AnOpeningWithoutPlaceForItsHandleCreatesNothing) {
    const ViInt32 open = ivistandin_OpenSessionCount();
    Ivi_ClearErrorInfo(0);
    EXPECT_EQ(fn<decltype(qvAmpora_InitializeWithIndependentChannels)>(
                  "qvAmporaZel_InitializeWithIndependentChannels")("SimA/0", VI_FALSE, "Simulate=1", nullptr),
              kNullPointer);
    EXPECT_EQ(recordedOn(0), kNullPointer);
    EXPECT_EQ(ivistandin_OpenSessionCount(), open);

    // The graphical host's twin: the failure described in the caller's buffer.
    const auto gxOpen = fn<decltype(Gx_qvAmpora_InitializeWithIndependentChannels)>(
        "Gx_qvAmporaZel_InitializeWithIndependentChannels");
    char buffer[512] = "untouched";
    EXPECT_EQ(gxOpen("SimA/0", VI_FALSE, "Simulate=1", nullptr, sizeof buffer, buffer), kNullPointer);
    EXPECT_STRNE(buffer, "untouched");
    EXPECT_NE(std::strlen(buffer), 0u);
    // A null buffer with a size is left alone.
    EXPECT_EQ(gxOpen("SimA/0", VI_FALSE, "Simulate=1", nullptr, 64, nullptr), kNullPointer);
    EXPECT_EQ(ivistandin_OpenSessionCount(), open);
}

}  // namespace
