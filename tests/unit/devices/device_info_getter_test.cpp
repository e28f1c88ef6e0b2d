/*
 * Checks how a device name, an option string and the inventory together decide a product number,
 * and when a capability comes from the device's own flag or from the product table. The fixture
 * builds the chain from framework handle through property bag retriever to the getter under test.
 * Each lookup case then installs its inventory, asks one question, compares the answer or the
 * raised code, and ends with a check of the reference balance.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "abi/productIds.h"
#include "devices/ObjectFactory.h"
#include "devices/SysAPIFrameworkLoader.h"
#include "support/exception.h"
#include "tests/unit/devices/sysapi_scenario.h"

namespace {

using qvtest::item;
using qvtest::ReferenceBalance;
using qvtest::SysapiScenario;

constexpr int32_t kAmbiguous = static_cast<int32_t>(0xBFFA9175u);
constexpr int32_t kUnknownDevice = static_cast<int32_t>(0xBFFA4000u);
constexpr int32_t kUnknownProduct = static_cast<int32_t>(0xBFFA004Cu);

class DeviceInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        qvsysapi::ImxSysFramework* framework = nullptr;
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with a null framework.
        ASSERT_EQ(qvsysInstantiateFramework3(1, 0, 2, L"experts", &framework), 0);
        handle_ = std::make_unique<sysapicpp::FrameworkHandle>(framework);
        // The factory returns a raw pointer that the fixture takes over. The retriever is built on
        // the handle and the getter on the retriever.
        retriever_.reset(qvamporasharedsource::ObjectFactory::instance().createPropertyBagRetriever(
            *handle_, kosysapiaccessor::kExpertScope));
        getter_ = std::make_unique<qvamporazel::DeviceInfoGetter>(
            wrappers_, options_, qvamporasharedsource::ObjectFactory::instance(), *retriever_);
    }
    void TearDown() override {
        // Taken down in reverse order of construction, so that nothing outlives the object it was
        // built on.
        getter_.reset();
        retriever_.reset();
        handle_.reset();
    }

    koivi::IviWrapperFactory wrappers_;
    koivi::OptionStringInformationFactory options_;
    std::unique_ptr<sysapicpp::FrameworkHandle> handle_;
    std::unique_ptr<kosysapiaccessor::SysAPIPropertyBagRetrieverInterface> retriever_;
    std::unique_ptr<qvamporazel::DeviceInfoGetter> getter_;
};

// Gives 0 when nothing is raised. It catches qverr::Exception alone; the capability test below has
// its own handlers because it also expects failures of the service.
template <typename F>
int32_t codeOf(F&& operation) {
    try {
        operation();
    } catch (const qverr::Exception& e) {
        return e.status().code;
    }
    return 0;
}

TEST_F(DeviceInfo, ProductOfTheDeviceOrOfTheSimulatedModel) {
    const std::string inventory = item("Dev1", "product = K401\n") + item("Twice") + item("Twice");
    const std::string hsr = "Simulate=1,DriverSetup=Model:K412 (High Sense Resistance);BoardType:PXIe";
    struct Case {
        const char* name;
        std::string options;
        uint32_t product;  // 0: raises `code`
        int32_t code;
    };
    // In simulation a Model wins over the device's own product: Dev1 holds K401 but answers
    // K412_HSR. Without a Model a held device answers for itself, and an unknown name gets K301. A
    // name held twice is refused even when a Model is given.
    const std::vector<Case> cases = {
        {"Dev1", "Simulate=0", qvproduct::K401, 0},
        {"Dev1", "Simulate=1", qvproduct::K401, 0},
        {"Dev1", hsr, qvproduct::K412_HSR, 0},
        {"Ghost", hsr, qvproduct::K412_HSR, 0},
        {"Ghost", "Simulate=1", qvproduct::K301, 0},
        {"Twice", hsr, 0, kAmbiguous},
        {"Ghost", "Simulate=0", 0, kUnknownDevice},
        {"Ghost", "Simulate=1,DriverSetup=Model:K207", 0, kUnknownProduct},
    };
    for (const Case& c : cases) {
        // Installed after the fixture made its framework, so the lookup has to see the inventory
        // of the moment and not that of SetUp.
        SysapiScenario scenario(inventory);
        const ReferenceBalance balance;
        // Keeps 0 when the call raises, which matches the 0 in the refusing cases.
        uint32_t product = 0;
        const int32_t code = codeOf([&] { product = getter_->getProductID(c.name, c.options.c_str()); });
        EXPECT_EQ(code, c.code) << c.name << " " << c.options;
        EXPECT_EQ(product, c.product) << c.name << " " << c.options;
        balance.check(std::string(c.name) + " " + c.options);
    }
}

TEST_F(DeviceInfo, ChannelCountsOfTheTable) {
    EXPECT_EQ(getter_->getChannelCount(qvproduct::K304), 32u);
    EXPECT_EQ(getter_->getChannelCount(qvproduct::K443_10pA), 24u);
    // A product without a row in the table raises the code for an unknown device.
    EXPECT_EQ(codeOf([&] { getter_->getChannelCount(0x12345678u); }), kUnknownDevice);
}

TEST_F(DeviceInfo, TheConfigurationsFlagAnswersForADeviceItHolds) {
    // The flag is read under tag 0x1010000. "Odd" stores it as an int32, so the read fails on its
    // type instead of falling back to the table.
    const std::string inventory = item("Plain", "product = K401\n") +
                                  item("Flagged", "bool 0x1010000 = 1\n") +
                                  item("Cleared", "bool 0x1010000 = 0\n") +
                                  item("Odd", "int32 0x1010000 = 1\n") + item("Twice") + item("Twice");
    struct Case {
        const char* name;
        uint32_t product;
        bool expected;
        int32_t code;
    };
    // For K323 the table says true and for K433 false, and the held devices are paired to
    // contradict it: "Flagged" answers true for K433 and "Cleared" false for K323. An answer taken
    // from the wrong source would therefore show.
    const std::vector<Case> cases = {
        {"Plain", qvproduct::K401, false, 0},  // held without the flag: false whatever the table says
        {"Flagged", qvproduct::K433, true, 0},
        {"Cleared", qvproduct::K323, false, 0},
        {"", qvproduct::K323, true, 0},  // no name: the table
        {"", qvproduct::K433, false, 0},
        {"Ghost", qvproduct::K323, true, 0},  // not held: the table
        {"Twice", qvproduct::K323, false, kAmbiguous},
        {"Odd", qvproduct::K323, false, qvsysapi::kTypeMismatch},
    };
    for (const Case& c : cases) {
        SysapiScenario scenario(inventory);
        const ReferenceBalance balance;
        bool answer = false;
        int32_t code = 0;
        // Refusals of the lookup and failures of the service have different exception types, so
        // both are caught and reduced to a code.
        try {
            answer = getter_->hasDeviceCapability(c.name, c.product);
        } catch (const qverr::Exception& e) {
            code = e.status().code;
        } catch (const sysapicpp::HResultException& e) {
            code = e.status().code;
        }
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(answer, c.expected) << c.name;
        balance.check(c.name);
    }
}

}  // namespace
