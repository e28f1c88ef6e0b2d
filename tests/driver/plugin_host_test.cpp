// The plug-in host inside the public library: the choice of the plug-in kind, the report of a
// plug-in library that cannot be loaded, the raw JSON writers that nest it, and the closing of
// a plug-in session whose registration failed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "devices/productIds.h"
#include "driver/dvl/opening.h"
#include "driver/dvl/session.h"
#include "driver/plugins/pluginfactory.h"
#include "driver/plugins/pluginresolver.h"
#include "driver/plugins/rawjson.h"
#include "koivi/iviwrapper.h"
#include "qvslid/AmporaDriverSetupParser.h"
#include "support/exception.h"
#include "tests/support/isolated.h"
#include "tests/support/report_text.h"
#include "tests/support/simulated_plugin.h"
#include "tests/unit/devices/fake_toggles.h"

namespace {

using qvampora::PluginKey;

// These codes have their top bit set and so exceed the range of int32_t as literals. The casts
// make them the negative values that a status carries, which lets them compare equal to
// Failure::code.
constexpr int32_t kUnknownDevice = static_cast<int32_t>(0xBFFA4000u);
constexpr int32_t kAmbiguous = static_cast<int32_t>(0xBFFA9175u);
constexpr int32_t kBadOptionValue = static_cast<int32_t>(0xBFFA004Cu);
constexpr int32_t kNotSupported = static_cast<int32_t>(0xBFFA0011u);

// What the fake configuration knows of one device: a presence value, where 0 means absent, and the
// product number that the choice of kind depends on.
struct Device {
    int32_t present;
    uint32_t productId;
};

// Holds its own copy of the device, so it stays valid whatever later happens to the list it was
// made from.
class FakeItem : public qvampora::HardwareItemInterface {
  public:
    explicit FakeItem(Device d) : d_(d) {}
    int32_t readPresent() override { return d_.present; }
    uint32_t readProductId() override { return d_.productId; }

  private:
    Device d_;
};

// The system configuration: the devices listed under each name.
class FakeSearch : public qvampora::HardwareSearchInterface {
  public:
    std::map<std::string, std::vector<Device>> devices;
    // Every name looked up, in order. A test that expects a decision without a lookup checks that
    // this stays empty.
    std::vector<std::string> searched;
    std::vector<std::unique_ptr<qvampora::HardwareItemInterface>> search(const std::string& name) override {
        searched.push_back(name);
        std::vector<std::unique_ptr<qvampora::HardwareItemInterface>> out;
        // Indexing the map with an unlisted name adds an empty list, so an unknown device gives an
        // empty result here and the resolver has to turn that into its own failure.
        for (const Device& d : devices[name]) {
            out.push_back(std::make_unique<FakeItem>(d));
        }
        return out;
    }
};

// Gives the resolver a name and the simulation flag. The option string and driver setup stay empty
// because the tests hand the parsed setup to resolve separately.
class FakeOptionInfo : public koivi::OptionStringInformationInterface {
  public:
    FakeOptionInfo(std::string name, bool simulated) : name_(std::move(name)), simulated_(simulated) {}
    const std::string& getResourceName() const override { return name_; }
    const std::string& getOptionString() const override { return empty_; }
    bool isLogicalName() const override { return false; }
    bool isSimulated() const override { return simulated_; }
    std::string getDriverSetup() const override { return std::string(); }

  private:
    std::string name_;
    // getOptionString returns a reference, so the empty text needs a member that lives as long as
    // the object.
    std::string empty_;
    bool simulated_;
};

// A refused choice reduced to what the tests compare: the status code and the line number written
// in the JSON report.
struct Failure {
    int32_t code;
    int32_t line;  // 0: not checked
};

// The key, or the failure's code and line.
std::variant<PluginKey, Failure> outcome(const std::function<PluginKey()>& f) {
    try {
        return f();
    } catch (const qverr::ExceptionBase& e) {
        const char* report = e.status().report;
        const char* line = report != nullptr ? qverr::json::findMember(report, "line") : nullptr;
        // A missing report or a report without a line gives -1, which differs from the 0 that
        // marks an unchecked line and from any expected line. Exceptions of other types are not
        // caught and fail the test.
        return Failure{e.status().code, line != nullptr ? qverr::json::getInt32(line, 0) : -1};
    }
}

// One situation for the resolver and the kind or failure it must lead to. An empty device list
// stands for a name that the configuration lacks.
struct ResolveCase {
    const char* name;
    bool simulated;
    const char* driverSetup;
    std::vector<Device> devices;  // under the name "Dev1"
    std::set<std::string> togglesOn;
    // True when a session is being opened and false for a mere device query. With DebugSession:1
    // and a present device, true leads to the remote kind, while false leaves the choice to the
    // product.
    bool openingSession;
    std::variant<PluginKey, Failure> expected;
};

TEST(PluginResolver, ChoosesTheKindFromTheSessionTheDeviceAndTheToggles) {
    const uint32_t k442 = qvproduct::K442;
    const uint32_t k401 = qvproduct::K401;
    const uint32_t k207 = qvproduct::K207;
    const uint32_t k431 = qvproduct::K431;
    const std::vector<ResolveCase> cases = {
        {"simulated, hardware model", true, "Model:K442", {}, {}, true, qvampora::kHardware},
        {"simulated, platform model", true, "Model:K401", {}, {}, true, qvampora::kPlatform},
        {"simulated, model decides before DebugSession",
         true,
         "Model:K442;DebugSession:1",
         {},
         {},
         true,
         qvampora::kHardware},
        {"simulated, board type alone gives row K301",
         true,
         "BoardType:PXIe",
         {},
         {},
         true,
         qvampora::kPlatform},
        {"simulated, gated model with its toggle off is unknown to the table",
         true,
         "Model:K207",
         {},
         {},
         true,
         Failure{kBadOptionValue, 0}},
        {"simulated, gated model with its toggle on",
         true,
         "Model:K207",
         {},
         {"Sunspire"},
         true,
         qvampora::kHardware},
        {"simulated, name the configuration lacks", true, "", {}, {}, true, qvampora::kPlatform},
        {"simulated, absent device of a hardware product",
         true,
         "",
         {{0, k442}},
         {},
         true,
         qvampora::kHardware},
        {"real, device present", false, "", {{1, k442}}, {}, true, qvampora::kHardware},
        {"real, platform device", false, "", {{1, k401}}, {}, true, qvampora::kPlatform},
        {"real, name the configuration lacks", false, "", {}, {}, true, Failure{kUnknownDevice, 112}},
        {"real, device not present", false, "", {{0, k401}}, {}, true, Failure{kUnknownDevice, 117}},
        {"real, two devices under the name, one absent",
         false,
         "",
         {{1, k401}, {0, k401}},
         {},
         true,
         Failure{kAmbiguous, 193}},
        {"debug session opening a present device",
         false,
         "DebugSession:1",
         {{1, k401}},
         {},
         true,
         qvampora::kRemote},
        {"debug session served by a slave server",
         false,
         "DebugSession:1;SlaveServer:1",
         {{1, k442}},
         {},
         true,
         qvampora::kHardware},
        {"debug session from a device query",
         false,
         "DebugSession:1",
         {{1, k442}},
         {},
         false,
         qvampora::kHardware},
        {"debug session on an unknown name",
         false,
         "DebugSession:1",
         {},
         {},
         true,
         Failure{kUnknownDevice, 112}},
        {"K207 with Sunspire off, even for a debug session",
         false,
         "DebugSession:1",
         {{1, k207}},
         {},
         true,
         Failure{kUnknownDevice, 305}},
        {"K304 with Brindle off", false, "", {{1, qvproduct::K304}}, {}, true, Failure{kUnknownDevice, 311}},
        {"K431 with Duskfin off", false, "", {{1, k431}}, {}, true, Failure{kUnknownDevice, 318}},
        {"K431 with Duskfin on", false, "", {{1, k431}}, {"Duskfin"}, true, qvampora::kHardware},
        {"K501 (500kHz) is a hardware product",
         false,
         "",
         {{1, qvproduct::K501_500kHz}},
         {},
         true,
         qvampora::kHardware},
        {"K443 (10pA) is a hardware product",
         false,
         "",
         {{1, qvproduct::K443_10pA}},
         {},
         true,
         qvampora::kHardware},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Toggles, search and resolver are made anew for each row, so neither a toggle nor a
        // recorded lookup carries over to the next.
        qvtest::FakeToggles toggles(c.togglesOn);
        FakeSearch search;
        if (!c.devices.empty()) {
            search.devices["Dev1"] = c.devices;
        }
        qvampora::PluginResolver resolver(toggles, search);
        qvamporasharedsource::AmporaDriverSetupParser parser;
        // The setup must be parsed before resolve, which reads the tags from the parser and not
        // from the option information.
        parser.parse(c.driverSetup);
        const FakeOptionInfo info("Dev1", c.simulated);
        const auto got = outcome([&] { return resolver.resolve(info, parser, c.openingSession); });
        if (std::holds_alternative<PluginKey>(c.expected)) {
            // The streamed message is evaluated when the assertion fails, and then the variant
            // does hold a Failure, so std::get cannot throw here. The opposite branch relies on
            // the same thing.
            ASSERT_TRUE(std::holds_alternative<PluginKey>(got)) << std::hex << std::get<Failure>(got).code;
            EXPECT_EQ(std::get<PluginKey>(got), std::get<PluginKey>(c.expected));
        } else {
            ASSERT_TRUE(std::holds_alternative<Failure>(got)) << std::get<PluginKey>(got);
            EXPECT_EQ(std::get<Failure>(got).code, std::get<Failure>(c.expected).code);
            if (std::get<Failure>(c.expected).line != 0) {
                EXPECT_EQ(std::get<Failure>(got).line, std::get<Failure>(c.expected).line);
            }
        }
        // Looks for the text "Model" in the setup. "Model:K207" counts even though it ends in a
        // failure, while "BoardType:PXIe" does not and is left unchecked.
        const bool modelDecides =
            c.simulated && std::string(c.driverSetup).find("Model") != std::string::npos;
        if (modelDecides) {
            EXPECT_TRUE(search.searched.empty()) << "the model decides without a lookup";
        }
    }
}

TEST(PluginResolver, FixedKindsOfTheIndependentChannelsAndGrpcOpenings) {
    FakeSearch search;
    qvtest::FakeToggles off;
    qvampora::PluginResolver resolver(off, search);
    // An unlisted name and flags that are set still give the fixed kind, and the empty lookup
    // record below shows that the configuration was not asked.
    EXPECT_EQ(resolver.independentChannelsKey("no such device", false, true, true),
              qvampora::kIndependentChannels);
    EXPECT_TRUE(search.searched.empty());
    // With its toggle off the gRPC kind is refused by an exception, which outcome turns into a
    // Failure. The second resolver differs from this one just in its toggles.
    const auto refused = outcome([&] { return resolver.grpcKey(); });
    ASSERT_TRUE(std::holds_alternative<Failure>(refused));
    EXPECT_EQ(std::get<Failure>(refused).code, kNotSupported);
    EXPECT_EQ(std::get<Failure>(refused).line, 391);
    qvtest::FakeToggles on({"gRPC_Device_Support"});
    qvampora::PluginResolver allowed(on, search);
    EXPECT_EQ(allowed.grpcKey(), qvampora::kGrpc);
}

TEST(PluginFactory, ALibraryThatCannotBeOpenedIsReportedWithTheLoadersReportNested) {
    qvampora::PluginFactory factory;
    // Declared outside the try block because the report is examined after the handler has ended,
    // when the exception is gone.
    qverr::Status carried;
    try {
        // The hardware kind's library is nowhere on the loader's path in this test.
        factory.create(qvampora::kHardware);
        FAIL() << "the missing library loaded";
    } catch (const qverr::ExceptionBase& e) {
        carried.mergeMove(e.status());
    }
    EXPECT_EQ(carried.code, static_cast<int32_t>(0xBFFA9170u));
    const char* report = carried.report;
    ASSERT_NE(report, nullptr);
    qverr::json::ValueInfo info{};
    // A non-null result means that the report parses as JSON. This comes first because the member
    // lookups below would say little about a malformed text.
    ASSERT_NE(qverr::json::parseValue(report, &info), nullptr) << report;
    EXPECT_EQ(info.type, qverr::json::kObject) << report;
    EXPECT_EQ(qvtest::reportMember(report, "error_constant"), "qvmxl::kErrorDllFailedToLoad");
    EXPECT_EQ(qvtest::reportMember(report, "file"), "plugins/PluginFactory");
    EXPECT_EQ(qverr::json::getInt32(qverr::json::findMember(report, "line"), 0), 140);
    EXPECT_EQ(qvtest::reportMember(report, "translator"), "mxlator_qvAmpora");
    const std::string text(report);
    // The library name has to appear as a usage and value pair, so the report tells which library
    // was missing.
    EXPECT_NE(text.find("\"usage\":\"kUsageTypeLibraryName\",\"value\":\"libqvamporaboreal.so\""),
              std::string::npos)
        << text;
    // The loader's own report sits in an array inside the outer one. Its first element keeps the
    // loader's code -52005, while the outer report carries 0xBFFA9170.
    const char* nested = qverr::json::findMember(report, "nested_error");
    ASSERT_NE(nested, nullptr) << text;
    const char* first = qverr::json::firstArrayElement(nested);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qverr::json::getInt32(qverr::json::findMember(first, "code"), 0), -52005);
    EXPECT_EQ(qvtest::reportMember(first, "qvdynlib_debug", "path"), "libqvamporaboreal.so");
    EXPECT_EQ(qvtest::reportMember(first, "internal_error", "api"), "dlerror");
    // Steps past the end of the first element and asks for another. Null means that the array
    // closes there, so the failure was not nested twice.
    EXPECT_EQ(qverr::json::nextArrayElement(qverr::json::endOfTopValue(first)), nullptr)
        << "one nested report";
}

TEST(RawJson, AddRawValueGrowsTheReportAndWritesTheValueOnce) {
    qverr::Status status;
    ASSERT_NE(status.setReportText("{\"a\":1}"), nullptr);
    // Pairs the growth function with the status whose report it enlarges, so it must name the same
    // status that the cursor below comes from.
    const qverr::json::Grower grower{&qverr::statusReportGrow, &status};
    // The value is 4013 characters long: 11 before the run of x, 4000 in it and 2 after it. That
    // is more than the report can take without growing.
    const std::string big = "{\"nested\":\"" + std::string(4000, 'x') + "\"}";
    ASSERT_NE(qverr::json::addRawValue(status.reportCursor(2), "raw", big.c_str(), grower), nullptr);
    // The new member goes inside the existing object, after a comma, and the closing brace is
    // kept. The whole text is compared, so a value written twice or cut short by the growth would
    // show.
    EXPECT_EQ(std::string(status.report), "{\"a\":1,\"raw\":" + big + "}");
    // Without a grower a value that does not fit is refused and the report stays whole.
    qverr::Status small;
    small.setReportText("{}");
    // Null reports the refusal. The value must be measured before anything is written, since a key
    // without its value would leave broken JSON behind.
    EXPECT_EQ(qverr::json::writeRawKeyValue(small.reportCursor(2), "raw", big.c_str()), nullptr);
    EXPECT_EQ(std::string(small.report), "{}");
}

TEST(SessionRegistration, AFailedRegistrationClosesThePluginSessionAndClearsTheHandle) {
    qvtest::runIsolated([] {
        // This process cannot load the public library by name, so no record can be made.
        const qvtest::SimulatedPlugin pal("pal");
        pal.journalOn();
        // The simulated plug-in has already brought this library into the process, so RTLD_NOLOAD
        // finds that same copy, the one whose journal and session count are read below.
        void* handle = dlopen("libqvamporapal.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        qvampora::Plugin plugin(handle, qvampora::PluginSymbolAffixes::forKey(qvampora::kPlatform));
        ViSession vi = 0;
        // Opens the session directly through the plug-in's wrapper, which leaves it open in the
        // plug-in but not yet registered, the state that registerOpenedSession is given.
        ASSERT_EQ(plugin.getWrapper().InitializeWithChannels("Dev1", "", VI_FALSE,
                                                             "Simulate=1,DriverSetup=Model:K401", &vi),
                  0);
        // Kept because the failed registration sets vi to 0, and the journal check needs the
        // number that the plug-in was asked to close.
        const ViSession opened = vi;
        koivi::IviWrapperFactory factory;
        // Stays 0 if nothing is thrown, so a registration that unexpectedly succeeds fails the
        // comparison with -52005.
        int32_t code = 0;
        try {
            dvl::registerOpenedSession(&plugin, &vi, 0, false, "Dev1", factory);
        } catch (const qverr::ExceptionBase& e) {
            code = e.status().code;
        }
        EXPECT_EQ(code, -52005);
        EXPECT_EQ(vi, 0u);
        EXPECT_EQ(pal.sessionCount(), 0);
        // The whole list is compared: exactly one close, with the session's original number.
        // Closing after the handle was cleared would show up here as vi=0.
        EXPECT_EQ(pal.calls("close"), std::vector<std::string>{"close(vi=" + std::to_string(opened) + ")"});
    });
}

TEST(SessionOpening, ThePluginChoiceSetsTheDefaultLanguageBeforeAnythingCanFail) {
    struct Case {
        const char* name;
        const char* options;
        // No row expects 3, so each one proves that the default was really written, even where the
        // choice fails.
        int32_t language;  // the default afterwards; it starts at 3
        bool chosen;
        bool independentChannels = false;  // chosen for an independent-channels session
    };
    // The rows show de giving 2, fr giving 1 and an unknown code giving 6. The caller's value 0 is
    // used when there is no Language tag or when two groups disagree. The rows not chosen fail at
    // different points, yet each still leaves its language behind.
    const Case cases[] = {
        {"German", "Simulate=1,DriverSetup=Model:K401;Language:de", 2, true},
        {"a code that names no language", "Simulate=1,DriverSetup=Model:K401;Language:xx", 6, true},
        {"no Language tag: the caller's value, English", "Simulate=1,DriverSetup=Model:K401", 0, true},
        {"set although the choice fails later", "Simulate=1,DriverSetup=Model:K999;Language:fr", 1, false},
        {"groups that disagree: the caller's value, not an earlier default",
         "Simulate=1,DriverSetup=Language:de&Language:fr", 0, false},
        {"tags that cannot be read: the language they name", "Simulate=1,DriverSetup=Language:fr;Model", 1,
         false},
        {"tags that cannot be read: an empty repeat of the tag is passed over",
         "Simulate=1,DriverSetup=Language:de;Language:", 2, false},
        {"set although an option of no value is refused", "Simulate=,DriverSetup=Model:K401;Language:de", 2,
         false},
        {"independent channels: set although an option of no value is refused",
         "Simulate=,DriverSetup=Model:K401;Language:de", 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::runIsolated([&] {
            const qvtest::SimulatedPlugin pal("pal");
            pal.journalOn();
            dvl::LanguageAccessor& accessor = dvl::LanguageAccessor::instance();
            // Puts a known value in the shared accessor before the choice runs. Setting it later
            // would overwrite the result under test.
            accessor.setDefaultLanguage(3);
            qvtest::FakeToggles toggles;
            FakeSearch search;
            qvampora::PluginResolver resolver(toggles, search);
            qvamporasharedsource::AmporaDriverSetupParser parser;
            koivi::IviWrapperFactory factory;
            // The caller's value that the rows without a usable Language tag fall back to.
            int32_t language = 0;
            bool chosen = false;
            try {
                // The independent-channels form is not handed the accessor, yet its effect is read
                // from the same shared instance below. Both forms return a pointer, and non-null
                // counts as chosen.
                chosen = (c.independentChannels
                              ? dvl::chooseIndependentChannelsPlugin(parser, "SimA/0", c.options, factory,
                                                                     resolver, language)
                              : dvl::chooseSessionPlugin(parser, accessor, c.options, true, "Dev1", factory,
                                                         resolver, language)) != nullptr;
            } catch (const qverr::ExceptionBase&) {
            }
            EXPECT_EQ(chosen, c.chosen);
            // A wrapper around session 0 belongs to no opened session, so the accessor answers
            // with the default language.
            const koivi::IviWrapper none(0);
            EXPECT_EQ(accessor.getLanguage(none), c.language);
        });
    }
}

}  // namespace
