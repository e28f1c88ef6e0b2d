// Questions about an instrument without a session: the plug-in chosen from the resource
// name alone receives the caller's arguments unchanged; failures of the choice are on
// handle 0 and nothing is forwarded. Each scenario runs in a child process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "qvsysapi/standin_hooks.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::pointerText;
using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
constexpr ViStatus kPluginError = static_cast<ViStatus>(0xBFFA4123u);

void loadInventory() {
    char error[256] = {};
    ASSERT_EQ(qvsysStandin_LoadInventoryText("[item]\nname = Dev1\nproduct = K442\n"
                                             "[item]\nname = Dev2\nproduct = K401\n"
                                             "[item]\nname = Dev4\nproduct = K411\n"
                                             "[item]\nname = Dev4\nproduct = K411\neligible = 0\n",
                                             error, sizeof error),
              0)
        << error;
}

ViStatus sessionlessCode() {
    ViStatus code = 0;
    char text[512] = {};
    qvAmpora_GetError(0, &code, sizeof text, text);
    return code;
}

struct Query {
    const char* call;  // journal name of the plug-in entry
    std::function<ViStatus(const char*, void*, void*, void*)> run;
    bool threeAddresses;
};

std::vector<Query> queries() {
    return {
        {"GetReservedResourcesForDevice",
         [](const char* r, void* a, void* b, void* c) {
             return qvAmpora_GetReservedResourcesForDevice(r, a, b, c);
         },
         true},
        {"GetOpenSessionsInformation",
         [](const char* r, void* a, void* b, void* c) {
             return qvAmpora_GetOpenSessionsInformation(r, a, b, c);
         },
         true},
        {"Gx_GetReservedResourcesForDevice",
         [](const char* r, void* a, void* b, void*) {
             return Gx_qvAmpora_GetReservedResourcesForDevice(r, a, b);
         },
         false},
    };
}

TEST(DeviceQueries, TheChosenPluginReceivesTheArgumentsUnchanged) {
    for (const Query& q : queries()) {
        SCOPED_TRACE(q.call);
        runIsolated([&] {
            loadInventory();
            const SimulatedPlugin pal("pal");
            const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            // The plug-in's own answer comes back as it is.
            pal.script(q.call, kPluginError);
            int a = 0;
            int b = 0;
            int c = 0;
            EXPECT_EQ(q.run("Dev2", &a, &b, &c), kPluginError);
            const auto calls = pal.calls(q.call);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_NE(calls[0].find("(resourceName=\"Dev2\", "), std::string::npos) << calls[0];
            EXPECT_NE(calls[0].find("=" + pointerText(&a) + ", "), std::string::npos) << calls[0];
            EXPECT_NE(calls[0].find("=" + pointerText(&b)), std::string::npos) << calls[0];
            if (q.threeAddresses) {
                EXPECT_NE(calls[0].find("=" + pointerText(&c) + ")"), std::string::npos) << calls[0];
            }
            EXPECT_TRUE(boreal.calls(q.call).empty());
            // A hardware product is served by the other kind.
            EXPECT_EQ(q.run("Dev1", nullptr, nullptr, nullptr), kNotSupported);  // the stand-in's default
            EXPECT_EQ(boreal.calls(q.call).size(), 1u);
            EXPECT_EQ(pal.calls(q.call).size(), 1u);
        });
    }
}

TEST(DeviceQueries, FailuresOfTheChoiceAreOnHandleZeroAndNothingIsForwarded) {
    struct Case {
        const char* name;
        const char* resource;
        ViStatus expected;
    };
    const Case cases[] = {
        {"unknown device", "Dev9", static_cast<ViStatus>(0xBFFA4000u)},
        {"two devices under one name", "Dev4", static_cast<ViStatus>(0xBFFA9175u)},
    };
    for (const Query& q : queries()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(q.call) + ": " + c.name);
            runIsolated([&] {
                loadInventory();
                const SimulatedPlugin pal("pal");
                const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
                EXPECT_EQ(q.run(c.resource, nullptr, nullptr, nullptr), c.expected);
                EXPECT_EQ(sessionlessCode(), c.expected);
                EXPECT_TRUE(pal.calls(q.call).empty());
                EXPECT_TRUE(boreal.calls(q.call).empty());
            });
        }
    }
}

TEST(DeviceQueries, APluginWithoutTheEntryAnswersNotSupported) {
    runIsolated([] {
        loadInventory();
        const SimulatedPlugin minimal("minimal");
        EXPECT_EQ(qvAmpora_GetOpenSessionsInformation("Dev2", nullptr, nullptr, nullptr), kNotSupported);
        EXPECT_EQ(sessionlessCode(), kNotSupported);
    });
}

}  // namespace
