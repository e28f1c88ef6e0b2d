// The process-wide factory of the device discovery objects, so that each can be replaced,
// and the device information that a session opening asks for each device it names.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/ChannelCountMap.h"
#include "devices/ChannelTables.h"
#include "devices/DeviceLookup.h"
#include "devices/ProductIDMap.h"
#include "koivi/iviwrapper.h"
#include "koivi/optionstringinformation.h"
#include "qvslid/AmporaDriverSetupParser.h"
#include "qvslid/sessionManagement/DeviceInfoGetterInterface.h"
#include "support/qvampora_feature_toggles.h"

namespace qvamporasharedsource {

// Every operation creates a new object that the caller owns and deletes.
class ObjectFactoryInterface {
  public:
    virtual ~ObjectFactoryInterface() = default;
    // `errorCode` is handed to the new map. DeviceInfoGetter passes its unknown-device code here.
    virtual ChannelCountMapInterface* createChannelCountMap(int32_t errorCode) const = 0;
    virtual hedron::ChannelParserInterface<hedron::ChannelNumber>* createChannelParser(
        const std::vector<hedron::ChannelNumber>& numbers, const qvslid::ChanCapInfo& channels) const = 0;
    virtual ChannelTableCreatorInterface* createChannelTableCreator(
        koivi::IviWrapperInterface& wrapper) const = 0;
    virtual AmporaDriverSetupParserInterface* createDriverSetupParser() const = 0;
    virtual DeviceCapsInterface* createDeviceCaps(uint32_t productId) const = 0;
    // `errorCode` is what failing lookups in the new table raise. The toggles are asked while the
    // table is created, so a later change of a toggle shows only in tables created afterwards.
    virtual ProductIDMapInterface* createProductIDMap(int32_t errorCode) const = 0;
    // The resolver keeps references to all three arguments, so it has to be deleted before any of
    // them.
    virtual ProductIDResolverInterface* createProductIDResolver(
        const AmporaDriverSetupParserInterface& driverSetup, const ProductIDMapInterface& productTable,
        kosysapiaccessor::SysAPIPropertyBagRetrieverInterface& retriever) const = 0;
    virtual RepeatedCapabilityTableCreatorInterface* createRepeatedCapabilityTableCreator(
        koivi::IviWrapperInterface& wrapper) const = 0;
    // The framework stays the caller's and has to outlive the retriever. The not-found code is no
    // parameter: the implementation chooses it.
    virtual kosysapiaccessor::SysAPIPropertyBagRetrieverInterface* createPropertyBagRetriever(
        sysapicpp::Framework& framework, const std::string& expertList) const = 0;
};

class ObjectFactory : public ObjectFactoryInterface {
  public:
    // The one factory of the process, made on first use (also when several threads ask
    // at once), never destroyed (support/process_lifetime.h).
    static ObjectFactory& instance();

    // Public, so a factory apart from the shared one can be made. It then has toggles of its own,
    // and product tables made by it must not outlive it.
    ObjectFactory();
    ~ObjectFactory() override;

    ChannelCountMapInterface* createChannelCountMap(int32_t errorCode) const override;
    hedron::ChannelParserInterface<hedron::ChannelNumber>* createChannelParser(
        const std::vector<hedron::ChannelNumber>& numbers,
        const qvslid::ChanCapInfo& channels) const override;
    ChannelTableCreatorInterface* createChannelTableCreator(
        koivi::IviWrapperInterface& wrapper) const override;
    AmporaDriverSetupParserInterface* createDriverSetupParser() const override;
    DeviceCapsInterface* createDeviceCaps(uint32_t productId) const override;
    ProductIDMapInterface* createProductIDMap(int32_t errorCode) const override;
    ProductIDResolverInterface* createProductIDResolver(
        const AmporaDriverSetupParserInterface& driverSetup, const ProductIDMapInterface& productTable,
        kosysapiaccessor::SysAPIPropertyBagRetrieverInterface& retriever) const override;
    RepeatedCapabilityTableCreatorInterface* createRepeatedCapabilityTableCreator(
        koivi::IviWrapperInterface& wrapper) const override;
    kosysapiaccessor::SysAPIPropertyBagRetrieverInterface* createPropertyBagRetriever(
        sysapicpp::Framework& framework, const std::string& expertList) const override;

  private:
    // Passed by reference to each product table that createProductIDMap makes, which asks it which
    // gated rows to include.
    qvamporafeaturetoggles::qvamporaRuntimeFeatureToggles toggles_;
};

}  // namespace qvamporasharedsource

namespace qvamporazel {

// Answers a session opening's questions about a device. The product table and channel-count map
// live as long as the getter, so the gate answers taken at construction hold for all its lookups;
// a getter made later may see other products.
class DeviceInfoGetter : public DeviceInfoGetterInterface {
  public:
    // None of the four is owned. Creates the product table, then the channel-count map.
    DeviceInfoGetter(const koivi::IviWrapperFactoryInterface& wrapperFactory,
                     const koivi::OptionStringInformationFactoryInterface& optionStringFactory,
                     const qvamporasharedsource::ObjectFactoryInterface& objectFactory,
                     kosysapiaccessor::SysAPIPropertyBagRetrieverInterface& retriever);
    ~DeviceInfoGetter() override;
    // The getter owns two raw pointers; a copy would delete the same objects a second time.
    DeviceInfoGetter(const DeviceInfoGetter&) = delete;
    DeviceInfoGetter& operator=(const DeviceInfoGetter&) = delete;

    // Reads the option string for the simulation flag and driver setup, then lets a resolver
    // choose between the device's own identifier and the product table. Failures arrive as
    // exceptions.
    uint32_t getProductID(const char* deviceName, const char* optionString) override;
    uint32_t getChannelCount(uint32_t productId) override;
    // The device's own flag wins when the name finds a device; otherwise `productId` is looked up
    // in the capability table.
    bool hasDeviceCapability(const char* deviceName, uint32_t productId) override;

  private:
    // These four references are borrowed, so the objects behind them have to outlive the getter.
    const koivi::IviWrapperFactoryInterface& wrapperFactory_;
    const koivi::OptionStringInformationFactoryInterface& optionStringFactory_;
    const qvamporasharedsource::ObjectFactoryInterface& objectFactory_;
    kosysapiaccessor::SysAPIPropertyBagRetrieverInterface& retriever_;
    // Owned. Created in the initializer list, and freed by the constructor itself if the next
    // creation fails.
    qvamporasharedsource::ProductIDMapInterface* productTable_;
    // Owned. Starts null and is filled in the constructor's body, where a failure can still be
    // caught and the product table released.
    qvamporasharedsource::ChannelCountMapInterface* channelCounts_;
};

}  // namespace qvamporazel
