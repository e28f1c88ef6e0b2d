// The framework over the run-time bound tables of the real public library and the engine:
// children opened on simulated instruments, a call dispatched to all of them in parallel,
// typed attribute writes and merged reads, configuration calls on the addressed channels,
// a failed opening reported with the device named, and every child closed again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "koivi/ivilibrary.h"
#include "koivi/qvamporalibrary.h"
#include "qvAmpora.h"
#include "tests/support/bound_tables.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/unit/qvslid/report_reading.h"
#include "zel/attributeOperations.h"
#include "zel/channelResolution.h"
#include "zel/childParams.h"
#include "zel/childSessionManager.h"
#include "zel/dispatchStatusesHandler.h"
#include "zel/dispatchTargetSelectors.h"
#include "zel/dispatcher.h"

namespace {

using Library = qvampora_wrapper::QVAmporaLibraryInterface;
using Engine = ivi_wrapper::IVILibraryInterface;

using Tables = qvtest::BoundTables;

// The handle is a plain number handed to the child manager and the statuses handler. It comes back
// as text in the children's option strings, so changing it also means changing the
// "ParentSession:4242" expected in the first test.
constexpr ViSession kParent = 4242;
// Every child opening in these tests gets these options. Other expectations lean on the model
// named here: the string test looks for "442" in the model text, and the failed opening needs a
// model without channel 99.
constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K442";

// Walks the layers by hand, without OpenChildren: open the children, select targets, allocate one
// parameter tuple per target, dispatch, hand the statuses to the handler, then read the output
// buffers back from the tuples.
TEST(DispatchEndToEnd, ChildrenOnSimulatedInstrumentsServeAParent) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        ASSERT_TRUE(plugin.loaded());
        Tables tables;
        const Library& library = tables.library;
        const Engine& engine = tables.engine;

        qverr::Status built;
        qvslid::RepCapInfo channels1("0,1", built);
        qvslid::RepCapInfo channels2("3", built);
        const std::vector<std::string> devices = {"Dev1", "Dev2"};
        // Parallel to devices: entry i lists the channels of device i. Dev1 with "0,1" and Dev2
        // with "3" therefore make three children.
        const std::vector<const qvslid::iRepCapInfo*> lists = {&channels1, &channels2};
        {
            // The manager lives in an inner block so that it is destroyed before the final session
            // count is taken.
            auto manager = zel::createChildSessionManager(library, engine, devices, lists, kParent,
                                                          "Dev1/0-1,Dev2/3", kOptions, VI_FALSE);
            // One session per channel, not per instrument: two on Dev1 and one on Dev2.
            EXPECT_EQ(plugin.sessionCount(), 3);
            const auto opens = plugin.calls("InitializeWithChannels");
            ASSERT_EQ(opens.size(), 3u);
            // Openings follow the device list and, within a device, its channel list, so index 2
            // is Dev2's single child.
            EXPECT_NE(opens[2].find("channels=\"3\""), std::string::npos) << opens[2];
            // The resource string went in as "Dev1/0-1,Dev2/3" and is expected with '|' in place
            // of the comma, since commas already separate the settings of an option string.
            EXPECT_NE(opens[2].find("ParentSession:4242;ParentResource:Dev1/0-1|Dev2/3"), std::string::npos);

            // One call to every child, in parallel, each writing a buffer of its own.
            zel::AllDispatchTargetSelector<zel::ChildIterator> all;
            const zel::DispatchTargets targets = all.select(manager->begin(), manager->end(), "");
            // Each tuple holds the arguments of one child's call. The session handle comes first,
            // so the status 0 given here is element 1 and the 256-character buffer is element 2,
            // which is why the checks below use std::get<2>.
            auto tuples = zel::allocateChildParams(targets, zel::InputScalarParam<ViStatus>{0},
                                                   zel::OutputArrayWithFixedSizeParam<256, char>());
            plugin.clearJournal();
            // Statuses and targets are handed to the handler as two ranges that belong together,
            // so both must keep the same length and order.
            const auto statuses = zel::dispatch(library, &Library::qvAmpora_error_message, tuples, targets);
            zel::DispatchStatusesHandler<Engine, Library> handler(engine, library, kParent);
            handler.handleErrorsAndWarnings(statuses.begin(), statuses.end(), targets.begin(), targets.end(),
                                            false);
            ASSERT_EQ(statuses.size(), 3u);
            std::vector<std::string> vis;
            for (const auto& line : plugin.calls("error_message")) {
                // Cuts a journal line such as "error_message(vi=7, ..." down to
                // "error_message(vi=7". Whole strings are compared later, so handle 7 cannot be
                // mistaken for 70.
                vis.push_back(line.substr(0, line.find(',')));
            }
            EXPECT_EQ(vis.size(), 3u);
            for (size_t i = 0; i < tuples.size(); ++i) {
                const char* text = std::get<2>(tuples[i]).data();
                EXPECT_GT(std::strlen(text), 0u) << "child " << i << " wrote no message";
                // Every child was asked about the same status, so each text must equal the one
                // child 0 wrote.
                EXPECT_EQ(std::string(text), std::string(std::get<2>(tuples[0]).data()));
                // The calls run in parallel and may be journalled in any order, so each handle is
                // searched for instead of being compared by position.
                EXPECT_NE(std::find(vis.begin(), vis.end(),
                                    "error_message(vi=" + std::to_string(manager->begin()[i].handle)),
                          vis.end());
            }
        }
        EXPECT_EQ(plugin.sessionCount(), 0);  // every child closed with the manager
    });
}

// Channels 0 and 1 open and channel 99 is refused. The creating function must then close the two
// open children itself, because the caller never receives a manager that could do it.
TEST(DispatchEndToEnd, AFailedChildOpenClosesTheChildrenOpenedBefore) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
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
            // Only the sign is checked: negative codes are errors, positive ones warnings.
            EXPECT_LT(e.status().code, 0);
            const auto items = qvtest::usageItems(e.status());
            ASSERT_FALSE(items.empty());
            // The extra parentheses keep the commas of the pair from being read as separators of
            // the macro's arguments.
            EXPECT_EQ(items.front(), (std::pair<std::string, std::string>{"kUsageTypeDevice", "Dev1"}));
        }
        // The refused opening is journalled too: two that succeeded and one that failed.
        EXPECT_EQ(plugin.calls("InitializeWithChannels").size(), 3u);

        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// Children on two simulated instruments, Dev1/0, Dev1/1 and Dev2/3, with the session's six
// selectors over them and the statuses handler of the parent.
struct OpenChildren {
    // Members are initialised in the order of their declaration, whatever the order written here.
    // The manager comes last, so a failed opening throws out of this constructor after the other
    // members are built, and they are destroyed on the way out.
    explicit OpenChildren(const Tables& tables)
        : library(tables.library),
          engine(tables.engine),
          channels1("0,1", built),
          channels2("3", built),
          lists{&channels1, &channels2},
          resolver(zel::makeFullyQualifiedChannelResolver(devices, lists)),
          selectors(*resolver, true),
          handler(engine, library, kParent),
          manager(zel::createChildSessionManager(library, engine, devices, lists, kParent, "Dev1/0-1,Dev2/3",
                                                 kOptions, VI_FALSE)) {}

    // Index 0 is Dev1/0, 1 is Dev1/1 and 2 is Dev2/3.
    ViSession child(size_t i) const { return manager->begin()[static_cast<std::ptrdiff_t>(i)].handle; }

    // Picks the typed library function at compile time. Any type other than ViReal64 and ViBoolean
    // falls through to the ViInt32 function, so a further attribute type needs a branch of its own
    // here and in get. A refused write leaves as a qverr::Exception.
    template <typename T>
    void set(const zel::TargetSelector& selector, const char* channels, ViAttr id, T value) {
        if constexpr (std::is_same_v<T, ViReal64>) {
            zel::setAttribute(library, handler, &Library::qvAmpora_SetAttributeViReal64, selector,
                              manager->begin(), manager->end(), channels, id, value);
        } else if constexpr (std::is_same_v<T, ViBoolean>) {
            zel::setAttribute(library, handler, &Library::qvAmpora_SetAttributeViBoolean, selector,
                              manager->begin(), manager->end(), channels, id, value);
        } else {
            zel::setAttribute(library, handler, &Library::qvAmpora_SetAttributeViInt32, selector,
                              manager->begin(), manager->end(), channels, id, value);
        }
    }
    // Reads through the selector and merges the answers of the selected children. Children that
    // disagree raise an exception, so the initial zero is not returned in that case.
    template <typename T>
    T get(const zel::TargetSelector& selector, const char* channels, ViAttr id) {
        T value{};
        if constexpr (std::is_same_v<T, ViReal64>) {
            zel::getAttribute(library, handler, &Library::qvAmpora_GetAttributeViReal64, selector,
                              manager->begin(), manager->end(), channels, id, &value);
        } else if constexpr (std::is_same_v<T, ViBoolean>) {
            zel::getAttribute(library, handler, &Library::qvAmpora_GetAttributeViBoolean, selector,
                              manager->begin(), manager->end(), channels, id, &value);
        } else {
            zel::getAttribute(library, handler, &Library::qvAmpora_GetAttributeViInt32, selector,
                              manager->begin(), manager->end(), channels, id, &value);
        }
        return value;
    }

    // Both are references into the caller's Tables, which must outlive this object.
    const Library& library;
    const Engine& engine;
    qverr::Status built;
    qvslid::RepCapInfo channels1;
    qvslid::RepCapInfo channels2;
    // Must stay declared before lists and resolver: the resolver's initialiser reads both.
    const std::vector<std::string> devices = {"Dev1", "Dev2"};
    const std::vector<const qvslid::iRepCapInfo*> lists;
    std::unique_ptr<zel::RepCapResolverInterface> resolver;
    qvamporazel::DispatchTargetSelectors selectors;
    zel::DispatchStatusesHandler<Engine, Library> handler;
    // Declared last and so destroyed first: the children are closed while the resolver, selectors
    // and channel lists still exist.
    std::unique_ptr<zel::ChildSessionManagerInterface> manager;
};

// Returns the code of the qverr::Exception that f throws, or 0 if it throws nothing; other
// exceptions pass through. The code is signed, so callers cast it to uint32_t before comparing it
// with a constant such as 0xBFFA9193.
int32_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const qverr::Exception& e) {
        return e.status().code;
    }
    return 0;
}

// One attribute of each type the children keep: written on one channel, the merged read of
// all channels disagrees; written on every channel, it reads back as written.
template <typename T>
void writeOneThenAll(OpenChildren& c, ViAttr id, T one, T all) {
    // The value must differ from what the other two children hold at this moment, otherwise the
    // disagreement expected below does not arise. For the voltage level, 2.5 on Dev1/1 stands
    // against the level the others were opened with.
    c.set<T>(*c.selectors.channel, "Dev1/1", id, one);
    // Read from child 1 directly, past the selectors and the merge, so that a mistake in get
    // cannot hide one in set.
    T direct{};
    if constexpr (std::is_same_v<T, ViReal64>) {
        EXPECT_EQ(c.library.qvAmpora_GetAttributeViReal64(c.child(1), "", id, &direct), 0);
    } else if constexpr (std::is_same_v<T, ViBoolean>) {
        EXPECT_EQ(c.library.qvAmpora_GetAttributeViBoolean(c.child(1), "", id, &direct), 0);
    } else {
        EXPECT_EQ(c.library.qvAmpora_GetAttributeViInt32(c.child(1), "", id, &direct), 0);
    }
    EXPECT_EQ(direct, one) << id << ": the addressed channel's child holds the value";
    EXPECT_EQ(static_cast<uint32_t>(codeOf([&] { c.get<T>(*c.selectors.all, "", id); })), 0xBFFA9193u)
        << id << ": children that disagree";
    // A single target has nothing to disagree with, so this read works while the merged one fails.
    EXPECT_EQ(c.get<T>(*c.selectors.channel, "Dev1/1", id), one) << id;

    c.set<T>(*c.selectors.all, "", id, all);
    EXPECT_EQ(c.get<T>(*c.selectors.all, "", id), all) << id;
    // Reads a subset that leaves out Dev1/1, the child written on its own before.
    EXPECT_EQ(c.get<T>(*c.selectors.channels, "Dev1/0,Dev2/3", id), all) << id;
}

// The three attributes share one set of children, so each step starts from the values the previous
// one left.
TEST(DispatchEndToEnd, TypedAttributesAreWrittenToTheAddressedChildrenAndReadMerged) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        ASSERT_TRUE(plugin.loaded());
        Tables tables;
        {
            OpenChildren c(tables);
            writeOneThenAll<ViReal64>(c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.5, 4.0);
            // Ends with DC voltage on every child, so the level writes further down run in that
            // function.
            writeOneThenAll<ViInt32>(c, QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT,
                                     QVAMPORA_VAL_DC_VOLTAGE);
            // VI_FALSE on one channel makes the children disagree only because the other two still
            // read VI_TRUE.
            writeOneThenAll<ViBoolean>(c, IVIDCPWR_ATTR_OUTPUT_ENABLED, VI_FALSE, VI_TRUE);

            // A channel the session does not have reaches no child.
            EXPECT_EQ(static_cast<uint32_t>(codeOf([&] {
                          // Dev2 is a known device, but it was opened with channel 3 only, so
                          // "Dev2/0" does not resolve.
                          c.set<ViReal64>(*c.selectors.channel, "Dev2/0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0);
                      })),
                      0xBFFA0020u);
            // A value the instrument refuses fails the write with the child's error, device named.
            plugin.clearJournal();
            try {
                c.set<ViReal64>(*c.selectors.all, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 100.0);
                ADD_FAILURE() << "a 100 V level was accepted";
            } catch (const qverr::Exception& e) {
                EXPECT_EQ(static_cast<uint32_t>(e.status().code), 0xBFFA0010u);
                const auto items = qvtest::usageItems(e.status());
                ASSERT_FALSE(items.empty());
                // All three children refuse the value. The one reported is chosen by target order,
                // Dev1/0 first, and not by which parallel call finished first.
                EXPECT_EQ(items.front(), (std::pair<std::string, std::string>{"kUsageTypeDevice", "Dev1"}))
                    << "the first failing child, in target order";
                EXPECT_EQ(items.back().first, "elaboration");
                EXPECT_NE(items.back().second.find("100 V is out of range"), std::string::npos)
                    << "the child's own description";
            }
            // The journal was cleared just before this write; otherwise the earlier level writes,
            // one to a single child and one to all three, would be counted too.
            EXPECT_EQ(plugin.calls("SetAttributeViReal64").size(), 3u) << "every child was asked";
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// The first call asks for the size and the second fetches the text. A buffer that is too small is
// answered by a positive return value, not by an exception.
TEST(DispatchEndToEnd, StringReadsFollowTheTwoCallConvention) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        Tables tables;
        OpenChildren c(tables);
        const auto read = [&](ViInt32 size, char* buffer) {
            return zel::getAttributeViString(c.library, c.handler, &Library::qvAmpora_GetAttributeViString,
                                             *c.selectors.all, c.manager->begin(), c.manager->end(), "",
                                             IVI_ATTR_INSTRUMENT_MODEL, size, buffer);
        };
        // The returned size includes the terminating NUL, so a value above 1 means the text is not
        // empty.
        const ViInt32 needed = read(0, nullptr);
        ASSERT_GT(needed, 1);
        // Filled with 'x' so that the NUL found at the end can only have been written by the call.
        std::string text(static_cast<size_t>(needed), 'x');
        EXPECT_EQ(read(needed, text.data()), 0);
        EXPECT_EQ(text.back(), '\0');
        EXPECT_NE(text.find("442"), std::string::npos) << text;
        std::string shortText(4, 'x');
        EXPECT_EQ(read(4, shortText.data()), needed) << "a short buffer gets the needed size";
        // Four bytes hold three characters and the NUL. The NUL is appended as a one-character
        // string because a literal "\0" would append nothing.
        EXPECT_EQ(shortText, text.substr(0, 3) + std::string(1, '\0'));
    });
}

TEST(DispatchEndToEnd, AConfigurationCallReachesOnlyTheAddressedChannels) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        Tables tables;
        OpenChildren c(tables);
        // The selector picks children 0 and 2, so from here on target 1 is child 2.
        const zel::DispatchTargets targets =
            c.selectors.channels->select(c.manager->begin(), c.manager->end(), "Dev1/0,Dev2/3");
        ASSERT_EQ(targets.size(), 2u);
        // The parameters follow the function's arguments after the session: the channel, then the
        // level, which is 3.25 for both targets.
        auto tuples = zel::allocateChildParams(targets, zel::RepeatedCapabilityParam(""),
                                               zel::InputScalarParam<ViReal64>{3.25});
        const auto statuses =
            zel::dispatch(c.library, &Library::qvAmpora_ConfigureVoltageLevel, tuples, targets);
        c.handler.handleErrorsAndWarnings(statuses.begin(), statuses.end(), targets.begin(), targets.end(),
                                          false);
        // Indexed by child, not by target. Child 1, Dev1/1, was not addressed and keeps the 0.0 it
        // was opened with.
        const ViReal64 expected[] = {3.25, 0.0, 3.25};
        for (size_t i = 0; i < 3; ++i) {
            // Starts at -1 so that a read that wrote nothing cannot pass for the expected 0.0.
            ViReal64 level = -1;
            EXPECT_EQ(
                c.library.qvAmpora_GetAttributeViReal64(c.child(i), "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level),
                0);
            EXPECT_EQ(level, expected[i]) << "child " << i;
        }
    });
}

TEST(DispatchEndToEnd, FaultsOfOneInstrumentAndChannelNameThatChild) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        Tables tables;
        OpenChildren c(tables);
        // Limited to channel 3 of Dev2 and to this one write function, so writes to Dev1 and reads
        // still succeed.
        plugin.injectFault("Dev2", "3", "SetAttributeViReal64", static_cast<ViStatus>(0xBFFA0012u), 0, -1);
        try {
            c.set<ViReal64>(*c.selectors.all, "", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.5);
            ADD_FAILURE() << "the fault was not reported";
        } catch (const qverr::Exception& e) {
            EXPECT_EQ(static_cast<uint32_t>(e.status().code), 0xBFFA0012u);
            // The instrument's description names it already: no device item is added.
            const auto items = qvtest::usageItems(e.status());
            // Unlike the out-of-range write above, where a device item comes first and the
            // elaboration last, the elaboration is the only item here.
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].first, "elaboration");
            EXPECT_NE(items[0].second.find("Dev2/3"), std::string::npos) << items[0].second;
        }
        // The other children did their part: the write is not undone.
        EXPECT_EQ(c.get<ViReal64>(*c.selectors.channels, "Dev1/0,Dev1/1", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 1.5);
        // A write that leaves the faulty child out succeeds.
        c.set<ViReal64>(*c.selectors.device, "Dev1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0);
        // The device selector covers both Dev1 children, so this also shows that the two agree on
        // the new level.
        EXPECT_EQ(c.get<ViReal64>(*c.selectors.device, "Dev1", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 2.0);
    });
}

TEST(DispatchEndToEnd, InstrumentsOfTheirOwnIdentityDisagreeOnAMergedText) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        // Only Dev2 is changed; Dev1 keeps the simulated default, which makes the two instruments
        // differ.
        ASSERT_EQ(plugin.setIdentity("Dev2", IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, "2.0.0"), 0);
        Tables tables;
        OpenChildren c(tables);
        const auto read = [&](const zel::TargetSelector& selector, const char* channels) {
            // The longer text expected, "1.0.0 (simulated)", needs 18 bytes with its NUL. The size
            // returned by the read is not looked at, so a revision of 64 characters or more would
            // come back cut short.
            char text[64] = {};
            zel::getAttributeViString(c.library, c.handler, &Library::qvAmpora_GetAttributeViString, selector,
                                      c.manager->begin(), c.manager->end(), channels,
                                      IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, sizeof text, text);
            return std::string(text);
        };
        EXPECT_EQ(read(*c.selectors.channel, "Dev2/3"), "2.0.0");
        EXPECT_EQ(read(*c.selectors.device, "Dev1"), "1.0.0 (simulated)");
        // Two children answer "1.0.0 (simulated)" and one "2.0.0", so there is no single text to
        // return.
        EXPECT_EQ(static_cast<uint32_t>(codeOf([&] { read(*c.selectors.all, ""); })), 0xBFFA9193u);
    });
}

TEST(DispatchEndToEnd, AFailingOpeningOfALaterInstrumentClosesTheChildrenBefore) {
    qvtest::runIsolated([] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        plugin.journalOn();
        // Set up before the children are opened. The first opening on Dev2 is the third overall,
        // after Dev1/0 and Dev1/1, so two children are already open when it fails.
        plugin.failOpen("Dev2", 1, static_cast<ViStatus>(0xBFFA0060u));
        Tables tables;
        try {
            // The constructor throws, so c never exists and its destructor does not run; the two
            // open children have to be closed before the exception arrives here.
            OpenChildren c(tables);
            ADD_FAILURE() << "opened";
        } catch (const qverr::Exception& e) {
            EXPECT_EQ(static_cast<uint32_t>(e.status().code), 0xBFFA0060u);
            const auto items = qvtest::usageItems(e.status());
            ASSERT_FALSE(items.empty());
            EXPECT_EQ(items.front(), (std::pair<std::string, std::string>{"kUsageTypeDevice", "Dev2"}));
        }
        EXPECT_EQ(plugin.calls("InitializeWithChannels").size(), 3u);
        // Counted for Dev1 alone, so that a child left open there is reported under its own
        // device.
        EXPECT_EQ(plugin.sessionCountOf("Dev1"), 0) << "both children of the first instrument closed";
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

}  // namespace
