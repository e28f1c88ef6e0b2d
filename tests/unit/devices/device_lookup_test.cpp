/*
 * Follows a device name to its property bag and on to a product number. The retriever picks one
 * bag among devices that share a name, or raises; the resolver combines that retriever with a
 * parsed driver setup and the product table. Each test installs an inventory and passes the
 * operations that may fail to run, which turns either kind of exception into an Outcome. Expected
 * refusals go through expectRaised, which checks the report as well as the code, and a
 * ReferenceBalance check closes each scenario.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/productIds.h"
#include "devices/DeviceLookup.h"
#include "devices/ProductIDMap.h"
#include "devices/SysAPIFrameworkLoader.h"
#include "support/exception.h"
#include "tests/unit/devices/fake_toggles.h"
#include "tests/unit/devices/sysapi_scenario.h"
#include "tests/unit/qvslid/report_reading.h"

namespace {

using kosysapiaccessor::SysAPIPropertyBagRetriever;
using qvtest::item;
using qvtest::ReferenceBalance;
using qvtest::SysapiScenario;

// Given to the retriever's constructor in the fixture, so finding it in a failure shows that the
// retriever raises the code it was handed.
constexpr int32_t kNotFound = static_cast<int32_t>(0xBFFA0060u);
constexpr int32_t kAmbiguous = static_cast<int32_t>(0xBFFA9175u);
constexpr int32_t kOneAccessory = static_cast<int32_t>(0xBFFA91A0u);
constexpr int32_t kUnknownDevice = static_cast<int32_t>(0xBFFA4000u);
constexpr int32_t kUnknownProduct = static_cast<int32_t>(0xBFFA004Cu);

// Holds a copy of the status because the exception is gone once run returns. The unique_ptr makes
// an Outcome movable but not copyable.
struct Outcome {
    bool raised = false;
    int32_t code = 0;
    std::string report;
    std::unique_ptr<qverr::Status> status = std::make_unique<qverr::Status>();
};

// The two exception types are handled apart because they offer their reports differently: the one
// in a qverr::Exception may be null and becomes an empty string, while HResultException has
// getStatusReport. Other exceptions pass through and fail the test.
template <typename F>
Outcome run(F&& operation) {
    Outcome o;
    try {
        operation();
    } catch (const qverr::Exception& e) {
        o.raised = true;
        o.code = e.status().code;
        o.status->copyFrom(e.status());
        o.report = e.status().report != nullptr ? e.status().report : "";
    } catch (const sysapicpp::HResultException& e) {
        o.raised = true;
        o.code = e.status().code;
        o.status->copyFrom(e.status());
        o.report = e.getStatusReport();
    }
    return o;
}

// Checks a refusal as a whole: code, source and line, error constant, translator section and the
// single usage item. The ASSERT inside leaves only this helper, so the calling test goes on after
// it fails.
void expectRaised(const Outcome& o, int32_t code, const char* file, int line, const char* constant,
                  const char* usage, const std::string& value, const std::string& where) {
    EXPECT_EQ(o.code, code) << where << " " << o.report;
    EXPECT_EQ(qvtest::member(o.report.c_str(), "file"), file) << where;
    EXPECT_NE(o.report.find("\"line\":" + std::to_string(line)), std::string::npos)
        << where << " " << o.report;
    EXPECT_EQ(qvtest::errorConstant(*o.status), constant) << where;
    EXPECT_TRUE(qvtest::hasTranslatorSection(*o.status)) << where;
    const auto items = qvtest::usageItems(*o.status);
    // Exactly one item is required, which also keeps the two reads of items[0] within bounds.
    ASSERT_EQ(items.size(), 1u) << where << " " << o.report;
    EXPECT_EQ(items[0].first, usage) << where;
    EXPECT_EQ(items[0].second, value) << where;
}

// The retriever is built on the handle. Members are destroyed in reverse order of declaration, so
// the retriever goes first and handle_ must stay declared above it.
class Lookup : public ::testing::Test {
  protected:
    void SetUp() override {
        qvsysapi::ImxSysFramework* framework = nullptr;
        ASSERT_EQ(qvsysInstantiateFramework3(1, 0, 2, L"experts", &framework), 0);
        handle_ = std::make_unique<sysapicpp::FrameworkHandle>(framework);
        retriever_ =
            std::make_unique<SysAPIPropertyBagRetriever>(*handle_, kosysapiaccessor::kExpertScope, kNotFound);
    }
    std::unique_ptr<sysapicpp::FrameworkHandle> handle_;
    std::unique_ptr<SysAPIPropertyBagRetriever> retriever_;
};

// Which of several devices of one name is taken: marked by their product numbers.
TEST_F(Lookup, FindPropertyBagChoosesTheOneEligibleDevice) {
    struct Case {
        const char* what;
        std::string inventory;
        std::optional<uint32_t> found;  // product of the chosen device; nullopt: not found
        bool ambiguous;
    };
    // Names match without regard to case, so DEV1 competes with Dev1 and wins as the only eligible
    // one. Only the value 1 makes a device eligible: 2 and absent both count as not eligible. An
    // item without an eligible line counts as eligible, which is why product 2 is found in the
    // fifth case. Two candidates with no single eligible one are ambiguous and not merely missing.
    const std::vector<Case> cases = {
        {"one device, no flag", item("Dev1", "product = 1\n"), 1, false},
        {"one eligible of two",
         item("Dev1", "product = 1\neligible = 0\n") + item("DEV1", "product = 2\neligible = 1\n"), 2, false},
        {"both eligible",
         item("Dev1", "product = 1\neligible = 1\n") + item("Dev1", "product = 2\neligible = 1\n"),
         std::nullopt, true},
        {"neither eligible",
         item("Dev1", "product = 1\neligible = 2\n") + item("Dev1", "product = 2\neligible = absent\n"),
         std::nullopt, true},
        {"one lacks the flag",
         item("Dev1", "product = 1\neligible = absent\n") + item("Dev1", "product = 2\n"), 2, false},
        {"nobody of that name", item("Dev2", "product = 1\n"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SysapiScenario scenario(c.inventory);
        const ReferenceBalance balance;
        {
            // Lives in an inner scope so that the bag it holds is let go before the balance is
            // checked.
            auto out = sysapicpp::newEmptyBagAccessor();
            bool found = false;
            const Outcome o = run([&] { found = retriever_->findPropertyBag("Dev1", out); });
            if (c.ambiguous) {
                expectRaised(o, kAmbiguous, "SysAPIPropertyBagRetriever", 73,
                             "qvmxl::kErrorAmbiguousResourceName", "kUsageTypeRequestedDeviceName", "Dev1",
                             c.what);
            } else {
                EXPECT_FALSE(o.raised) << c.what << " " << o.report;
                EXPECT_EQ(found, c.found.has_value()) << c.what;
                if (c.found) {
                    // The product number serves as a marker that tells which of the devices with
                    // the same name was taken.
                    EXPECT_EQ(out.getUInt32(qvsysapi::tag::kProductId), *c.found) << c.what;
                } else {
                    EXPECT_FALSE(out.hasTag(qvsysapi::tag::kProductId))
                        << c.what << ": the bag stays as it was";
                }
            }
        }
        balance.check(c.what);
    }
}

TEST_F(Lookup, GetPropertyBagRaisesTheRetrieverCode) {
    SysapiScenario scenario(item("Dev1"));
    const ReferenceBalance balance;
    // An unknown name raises here, whereas findPropertyBag answers false for it and leaves the
    // decision to its caller.
    const Outcome o = run([&] { retriever_->getPropertyBag("Dev9"); });
    expectRaised(o, kNotFound, "SysAPIPropertyBagRetriever", 83, "resourceNotFoundErrorCode",
                 "kUsageTypeInvalidIdentifier", "Dev9", "not found");
    balance.check("after the failure");
}

TEST_F(Lookup, AccessoriesAreOptionalButNeverSeveral) {
    // Written out in full because accessories are found by the string under tag 0x100A000. Tag 7
    // is a marker that shows the bag of "Fan" was really returned.
    SysapiScenario scenario(
        "[item]\nstring 0x100A000 = Fan\nuint32 7 = 1\n[item]\nstring 0x100A000 = Pair\n"
        "[item]\nstring 0x100A000 = Pair\n");
    const ReferenceBalance balance;
    {
        // A missing accessory gives an empty bag and no exception, so callers can read from the
        // result without a test for null.
        auto none = retriever_->getAccessoryPropertyBag("Nothing");
        uint32_t value = 0;
        // Reads through the inner bag to get the status code itself; the accessor's own getUInt32
        // returns the value instead.
        EXPECT_EQ(none.bag()->getUInt32(7, &value), qvsysapi::kTagAbsent);
        auto fan = retriever_->getAccessoryPropertyBag("Fan");
        EXPECT_EQ(fan.getUInt32(7), 1u);
        const Outcome o = run([&] { retriever_->getAccessoryPropertyBag("Pair"); });
        expectRaised(o, kOneAccessory, "SysAPIPropertyBagRetriever", 114,
                     "qvmxl::kErrorOnlyOneAccessoryAllowed", "kUsageTypeAccessory", "Pair",
                     "two accessories");
    }
    balance.check("after the accessories");
}

TEST_F(Lookup, AFailingFilterWriteIsRaisedAtThePropertyBagSite) {
    SysapiScenario scenario(item("Dev1"));
    // Makes one filter write fail, so the lookup breaks off while it is still preparing its
    // search.
    qvsysStandin_FailFilterWrite(qvsysapi::kFail, 1);
    const ReferenceBalance balance;
    auto out = sysapicpp::newEmptyBagAccessor();
    const Outcome o = run([&] { retriever_->findPropertyBag("Dev1", out); });
    EXPECT_EQ(o.code, qvsysapi::kFail);
    // The report names the source of the property bag handle and not the retriever, because the
    // failure is raised where the write was made.
    EXPECT_EQ(qvtest::member(o.report.c_str(), "file"), sysapicpp::kPropertyBagHandleSource);
    EXPECT_NE(o.report.find("\"line\":296"), std::string::npos) << o.report;
    EXPECT_EQ(qvsysStandin_OperationCount(4), 0u) << "no search without a filter";
    balance.check("after the failure");
}

// resolve: the device's own identifier, or the product table's row of Model and BoardType.
TEST_F(Lookup, ResolveTakesTheDeviceOrTheProductTable) {
    // "Odd" carries an identifier that the product table does not know, "Twice" is held by two
    // eligible devices, and "Newer" has its number only under 0x103E000, so a read of 0x1005000
    // finds nothing.
    const std::string inventory = item("Dev1", "product = K401\n") +
                                  item("Odd", "uint32 0x1005000 = 0x12345678\n") +
                                  item("Twice", "eligible = 1\n") + item("Twice", "eligible = 1\n") +
                                  item("Newer", "uint32 0x103E000 = 0x04024B51\n");
    struct Case {
        const char* what;
        const char* name;
        bool simulate;
        const char* driverSetup;
        uint32_t expected;  // 0: raises `code`
        int32_t code;
    };
    // Without simulation only the device counts, and a Model is ignored. With simulation a Model
    // decides and must be in the table, a held device without a Model answers with its own
    // identifier even if the table lacks it, and an unknown name without a Model becomes K301. The
    // name is still looked up when a Model is given, so the shared name stays ambiguous.
    const std::vector<Case> cases = {
        {"real device", "Dev1", false, "", qvproduct::K401, 0},
        {"real device, Model ignored", "Dev1", false, "Model:K302", qvproduct::K401, 0},
        {"simulated device without Model", "Dev1", true, "", qvproduct::K401, 0},
        {"simulated device, identifier not in the table", "Odd", true, "", 0x12345678u, 0},
        {"simulated device with Model", "Dev1", true, "Model:K412 (High Sense Resistance);BoardType:PXIe",
         qvproduct::K412_HSR, 0},
        {"simulated unknown name, Model and bus", "Ghost", true, "Model:K401;BoardType:PXIe", qvproduct::K401,
         0},
        {"simulated unknown name, nothing named", "Ghost", true, "", qvproduct::K301, 0},
        {"simulated unknown name, bus alone", "Ghost", true, "BoardType:PXIe", qvproduct::K301, 0},
        {"simulated empty name", "", true, "Model:K442 (10pA)", qvproduct::K442_10pA, 0},
        {"simulated unknown model", "Ghost", true, "Model:K999", 0, kUnknownProduct},
        {"simulated shared name", "Twice", true, "Model:K401", 0, kAmbiguous},
        {"real unknown name", "Ghost", false, "", 0, kUnknownDevice},
        {"real empty name", "", false, "", 0, kUnknownDevice},
        {"real device without 0x1005000", "Newer", false, "", 0, qvsysapi::kTagAbsent},
    };
    qvtest::FakeToggles toggles;
    // The table does not depend on the inventory, so one instance serves all cases.
    qvamporasharedsource::ProductIDMap table(toggles, kUnknownProduct);
    for (const Case& c : cases) {
        SysapiScenario scenario(inventory);
        // A new parser for each case, so no Model or BoardType carries over from the one before.
        qvamporasharedsource::AmporaDriverSetupParser parser;
        parser.parse(c.driverSetup);
        qvamporasharedsource::ProductIDResolver resolver(parser, table, *retriever_);
        const ReferenceBalance balance;
        // Stays 0 when resolve raises, and no case expects 0 as a product, so 0 can mark the
        // refusing cases.
        uint32_t got = 0;
        const Outcome o = run([&] { got = resolver.resolve(c.name, c.simulate); });
        if (c.expected != 0) {
            EXPECT_FALSE(o.raised) << c.what << " " << o.report;
            EXPECT_EQ(got, c.expected) << c.what;
        } else {
            EXPECT_EQ(o.code, c.code) << c.what << " " << o.report;
        }
        if (c.code == kUnknownDevice) {
            // The fixture's retriever was given kNotFound, yet an unknown real device must show
            // kUnknownDevice with the resolver as its source. The resolver therefore raises its
            // own error and does not pass on the retriever's.
            expectRaised(o, kUnknownDevice, "ProductIDResolver", 55, "qvamporaerrors::ERROR_UNKNOWN_DEVICE",
                         "kUsageTypeInvalidIdentifier", c.name, c.what);
        }
        balance.check(c.what);
    }
}

}  // namespace
