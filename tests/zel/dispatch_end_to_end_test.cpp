// The framework over the run-time bound tables of the real public library and the engine:
// children opened on simulated instruments, a call dispatched to all of them in parallel,
// a failed opening reported with the device named, and every child closed again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "koivi/ivilibrary.h"
#include "koivi/qvamporalibrary.h"
#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/unit/qvslid/report_reading.h"
#include "zel/childParams.h"
#include "zel/childSessionManager.h"
#include "zel/dispatchStatusesHandler.h"
#include "zel/dispatchTargetSelectors.h"
#include "zel/dispatcher.h"

namespace {

using Library = qvampora_wrapper::QVAmporaLibraryInterface;
using Engine = ivi_wrapper::IVILibraryInterface;

// The run-time bound tables over what the two libraries export today: a position whose
// function is not exported stays empty and refuses a call.
template <typename Table>
void bindExported(Table& table, void* handle) {
    for (std::size_t k = 0; k < Table::kEntryCount; ++k) {
        table.pointers()[k] = dlsym(handle, Table::kSymbolNames[k]);
    }
}

struct Tables {
    Tables() {
        void* driver = dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_GLOBAL);
        EXPECT_NE(driver, nullptr) << dlerror();
        bindExported(library, driver);
        bindExported(engine, RTLD_DEFAULT);
    }
    qvampora_wrapper::QVAmporaLibrary library;
    ivi_wrapper::IVILibrary engine;
};

constexpr ViSession kParent = 4242;
constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K442";

TEST(DispatchEndToEnd, ChildrenOnSimulatedInstrumentsServeAParent) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        ASSERT_TRUE(plugin.loaded());
        Tables tables;
        const Library& library = tables.library;
        const Engine& engine = tables.engine;

        qverr::Status built;
        qvslid::RepCapInfo channels1("0,1", built);
        qvslid::RepCapInfo channels2("3", built);
        const std::vector<std::string> devices = {"Dev1", "Dev2"};
        const std::vector<const qvslid::iRepCapInfo*> lists = {&channels1, &channels2};
        {
            auto manager = zel::createChildSessionManager(library, engine, devices, lists, kParent,
                                                          "Dev1/0-1,Dev2/3", kOptions, VI_FALSE);
            EXPECT_EQ(plugin.sessionCount(), 3);
            const auto opens = plugin.calls("InitializeWithChannels");
            ASSERT_EQ(opens.size(), 3u);
            EXPECT_NE(opens[2].find("channels=\"3\""), std::string::npos) << opens[2];
            EXPECT_NE(opens[2].find("ParentSession:4242;ParentResource:Dev1/0-1|Dev2/3"), std::string::npos);

            // One call to every child, in parallel, each writing a buffer of its own.
            zel::AllDispatchTargetSelector<zel::ChildIterator> all;
            const zel::DispatchTargets targets = all.select(manager->begin(), manager->end(), "");
            auto tuples = zel::allocateChildParams(targets, zel::InputScalarParam<ViStatus>{0},
                                                   zel::OutputArrayWithFixedSizeParam<256, char>());
            plugin.clearJournal();
            const auto statuses = zel::dispatch(library, &Library::qvAmpora_error_message, tuples);
            zel::DispatchStatusesHandler<Engine, Library> handler(engine, library, kParent);
            handler.handleErrorsAndWarnings(statuses.begin(), statuses.end(), targets.begin(), targets.end(),
                                            false);
            ASSERT_EQ(statuses.size(), 3u);
            std::vector<std::string> vis;
            for (const auto& line : plugin.calls("error_message")) {
                vis.push_back(line.substr(0, line.find(',')));
            }
            EXPECT_EQ(vis.size(), 3u);
            for (size_t i = 0; i < tuples.size(); ++i) {
                const char* text = std::get<2>(tuples[i]).data();
                EXPECT_GT(std::strlen(text), 0u) << "child " << i << " wrote no message";
                EXPECT_EQ(std::string(text), std::string(std::get<2>(tuples[0]).data()));
                EXPECT_NE(std::find(vis.begin(), vis.end(),
                                    "error_message(vi=" + std::to_string(manager->begin()[i].handle)),
                          vis.end());
            }
        }
        EXPECT_EQ(plugin.sessionCount(), 0);  // every child closed with the manager
    });
}

TEST(DispatchEndToEnd, AFailedChildOpenClosesTheChildrenOpenedBefore) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        Tables tables;
        const Library& library = tables.library;
        const Engine& engine = tables.engine;
        qverr::Status built;
        qvslid::RepCapInfo channels("0,1,99", built);  // the model has no channel 99
        const std::vector<std::string> devices = {"Dev1"};
        const std::vector<const qvslid::iRepCapInfo*> lists = {&channels};
        try {
            zel::createChildSessionManager(library, engine, devices, lists, kParent, "Dev1/0,1,99", kOptions,
                                           VI_TRUE);
            ADD_FAILURE() << "opened";
        } catch (const qverr::Exception& e) {
            EXPECT_LT(e.status().code, 0);
            const auto items = qvtest::usageItems(e.status());
            ASSERT_FALSE(items.empty());
            EXPECT_EQ(items.front(), (std::pair<std::string, std::string>{"kUsageTypeDevice", "Dev1"}));
        }
        EXPECT_EQ(plugin.calls("InitializeWithChannels").size(), 3u);

        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

}  // namespace
