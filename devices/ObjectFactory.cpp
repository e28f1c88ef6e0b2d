/*
 * Builds the objects used to identify a device, and answers what a session opening asks about one:
 * product identifier, channel count and one capability. The factory half hands out new objects
 * through their interfaces, adding the error codes and feature toggles they need. The getter half
 * creates a product table and a channel-count map once, in its constructor, and makes the
 * option-string, parser, resolver and capability objects afresh in the calls that need them. Those
 * short-lived objects refer to one another, so the order in which they are declared matters.
 */
#include "devices/ObjectFactory.h"

#include <memory>

#include "support/process_lifetime.h"
#include "support/qvamporaerrors.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace qvamporasharedsource {

namespace {

// The code that the created retriever raises from getPropertyBag for an unknown name;
// findPropertyBag reports the same case by returning false.
constexpr int32_t kResourceNotFound = static_cast<int32_t>(0xBFFA0060u);

}  // namespace

ObjectFactory& ObjectFactory::instance() {
    static qvapal::NeverDestroyed<ObjectFactory> factory;
    return *factory;
}

ObjectFactory::ObjectFactory() = default;
ObjectFactory::~ObjectFactory() = default;

ChannelCountMapInterface* ObjectFactory::createChannelCountMap(int32_t errorCode) const {
    return new ChannelCountMap(errorCode);
}

hedron::ChannelParserInterface<hedron::ChannelNumber>* ObjectFactory::createChannelParser(
    const std::vector<hedron::ChannelNumber>& numbers, const qvslid::ChanCapInfo& channels) const {
    return new hedron::ChannelParser<hedron::ChannelNumber>(
        numbers, channels, qvamporaerrors::ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL);
}

ChannelTableCreatorInterface* ObjectFactory::createChannelTableCreator(
    koivi::IviWrapperInterface& wrapper) const {
    return new ChannelTableCreator(wrapper);
}

AmporaDriverSetupParserInterface* ObjectFactory::createDriverSetupParser() const {
    return new AmporaDriverSetupParser();
}

DeviceCapsInterface* ObjectFactory::createDeviceCaps(uint32_t productId) const {
    return new DeviceCaps(productId);
}

ProductIDMapInterface* ObjectFactory::createProductIDMap(int32_t errorCode) const {
    // The table keeps a reference to this factory's toggles, so the factory has to outlive it. The
    // process-wide factory does, being never destroyed.
    return new ProductIDMap(toggles_, errorCode);
}

ProductIDResolverInterface* ObjectFactory::createProductIDResolver(
    const AmporaDriverSetupParserInterface& driverSetup, const ProductIDMapInterface& productTable,
    kosysapiaccessor::SysAPIPropertyBagRetrieverInterface& retriever) const {
    return new ProductIDResolver(driverSetup, productTable, retriever);
}

RepeatedCapabilityTableCreatorInterface* ObjectFactory::createRepeatedCapabilityTableCreator(
    koivi::IviWrapperInterface& wrapper) const {
    return new RepeatedCapabilityTableCreator(wrapper);
}

kosysapiaccessor::SysAPIPropertyBagRetrieverInterface* ObjectFactory::createPropertyBagRetriever(
    sysapicpp::Framework& framework, const std::string& expertList) const {
    return new kosysapiaccessor::SysAPIPropertyBagRetriever(framework, expertList, kResourceNotFound);
}

}  // namespace qvamporasharedsource

namespace qvamporazel {

namespace {

constexpr int32_t kProductTableError = static_cast<int32_t>(0xBFFA004Cu);

}  // namespace

DeviceInfoGetter::DeviceInfoGetter(const koivi::IviWrapperFactoryInterface& wrapperFactory,
                                   const koivi::OptionStringInformationFactoryInterface& optionStringFactory,
                                   const qvamporasharedsource::ObjectFactoryInterface& objectFactory,
                                   kosysapiaccessor::SysAPIPropertyBagRetrieverInterface& retriever)
    : wrapperFactory_(wrapperFactory),
      optionStringFactory_(optionStringFactory),
      objectFactory_(objectFactory),
      retriever_(retriever),
      productTable_(objectFactory.createProductIDMap(kProductTableError)),
      channelCounts_(nullptr) {
    // A constructor that throws does not run its own destructor, so a failure here would leak the
    // product table already created in the initializer list. The handler frees it and passes the
    // exception on unchanged.
    try {
        channelCounts_ = objectFactory.createChannelCountMap(qvamporaerrors::ERROR_UNKNOWN_DEVICE);
    } catch (...) {
        delete productTable_;
        throw;
    }
}

DeviceInfoGetter::~DeviceInfoGetter() {
    delete channelCounts_;
    delete productTable_;
}

// The converted copies of the two texts go to the option-string factory only; the resolver
// receives the caller's `deviceName` as it came.
uint32_t DeviceInfoGetter::getProductID(const char* deviceName, const char* optionString) {
    qvsstutf8::TextHolder name;
    name.source = deviceName;
    const char* localName = qvsstutf8::utf8ToMbsOrThrow(name);
    qvsstutf8::TextHolder options;
    options.source = optionString;
    const char* localOptions = qvsstutf8::utf8ToMbsOrThrow(options);

    // Destroyed in reverse order: resolver, parser, option-string information.
    std::unique_ptr<koivi::OptionStringInformationInterface> information(
        optionStringFactory_.create(localName, localOptions, wrapperFactory_, "qvAmpora"));
    // The resolver stores a reference to this parser, so the parser is declared first and is
    // destroyed after it.
    std::unique_ptr<qvamporasharedsource::AmporaDriverSetupParserInterface> parser(
        objectFactory_.createDriverSetupParser());
    // Parsing comes before the resolver is used, because the resolver takes the driver setup from
    // this same parser object.
    parser->parse(information->getDriverSetup());
    std::unique_ptr<qvamporasharedsource::ProductIDResolverInterface> resolver(
        objectFactory_.createProductIDResolver(*parser, *productTable_, retriever_));
    return resolver->resolve(deviceName, information->isSimulated());
}

uint32_t DeviceInfoGetter::getChannelCount(uint32_t productId) {
    return static_cast<uint32_t>(channelCounts_->getChannelCount(productId));
}

// A null or empty name, or one that finds no device, is answered from `productId`. A name that
// several devices share can raise out of findPropertyBag instead of giving an answer.
bool DeviceInfoGetter::hasDeviceCapability(const char* deviceName, uint32_t productId) {
    sysapicpp::PropertyBagAccessor device = sysapicpp::newEmptyBagAccessor();
    if (deviceName != nullptr && *deviceName != '\0' && retriever_.findPropertyBag(deviceName, device)) {
        // The configuration's own flag answers for a device it holds, not the table.
        return device.hasTag(qvsysapi::tag::kSelfCalibration) &&
               device.getBool(qvsysapi::tag::kSelfCalibration);
    }
    // Reached only when no device was found, so `productId` alone decides.
    std::unique_ptr<qvamporasharedsource::DeviceCapsInterface> caps(
        objectFactory_.createDeviceCaps(productId));
    return caps->hasCapability();
}

}  // namespace qvamporazel
