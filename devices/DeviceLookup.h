// Finding a device by the name a user gives it: its property bag through the framework
// handle, its identity and simulation flag through the background framework, and the
// product identifier a session opening works with.
#pragma once

#include <cstdint>
#include <string>

#include "devices/ProductIDMap.h"
#include "devices/sysapicpp/FrameworkHandle.h"
#include "qvslid/AmporaDriverSetupParser.h"
#include "support/status.h"

namespace kosysapiaccessor {

class SysAPIPropertyBagRetrieverInterface {
  public:
    virtual ~SysAPIPropertyBagRetrieverInterface() = default;
    // True with `out` set when exactly one device is chosen; false, `out` unchanged, when
    // none is found. Raises 0xBFFA9175 when several share the name and not exactly one of
    // them is eligible (0x1024000 == 1).
    virtual bool findPropertyBag(const std::string& name, sysapicpp::PropertyBagAccessor& out) = 0;
    // The device's bag, or raises the retriever's not-found code.
    virtual sysapicpp::PropertyBagAccessor getPropertyBag(const std::string& name) = 0;
    // The accessory's bag, an empty bag when there is none; raises 0xBFFA91A0 for several.
    virtual sysapicpp::PropertyBagAccessor getAccessoryPropertyBag(const std::string& name) = 0;
};

class SysAPIPropertyBagRetriever : public SysAPIPropertyBagRetrieverInterface {
  public:
    // The framework handle is not owned and outlives the retriever. `expertList` is the
    // search scope, "//localhost/" followed by the experts.
    SysAPIPropertyBagRetriever(sysapicpp::Framework& framework, const std::string& expertList,
                               int32_t resourceNotFoundErrorCode);
    ~SysAPIPropertyBagRetriever() override;

    bool findPropertyBag(const std::string& name, sysapicpp::PropertyBagAccessor& out) override;
    sysapicpp::PropertyBagAccessor getPropertyBag(const std::string& name) override;
    sysapicpp::PropertyBagAccessor getAccessoryPropertyBag(const std::string& name) override;

  private:
    sysapicpp::AccessorList search(uint32_t tag, const std::string& name);

    sysapicpp::Framework& framework_;
    std::string expertList_;
    int32_t resourceNotFoundErrorCode_;
};

}  // namespace kosysapiaccessor

namespace qvslid {

struct DeviceInformation {
    qvsysapi::Guid identity;
    uint32_t productId;
    bool isSimulated;
    int32_t hexPropertyValue;
};

class DeviceInformationRetrieverInterface {
  public:
    virtual DeviceInformation getDeviceInformation(const char* name, qverr::Status& status) = 0;
    virtual ~DeviceInformationRetrieverInterface() = default;
};

class SystemAPIDeviceInformationRetriever : public DeviceInformationRetrieverInterface {
  public:
    // `expertList` is not copied: the caller keeps it alive.
    SystemAPIDeviceInformationRetriever(const char* expertList, int32_t errorCodeIfAliasNotFound) noexcept
        : expertList_(expertList), errorCodeIfAliasNotFound_(errorCodeIfAliasNotFound) {}
    ~SystemAPIDeviceInformationRetriever() override {}

    // Reports only through `status`; an all-zero record when nothing was read.
    DeviceInformation getDeviceInformation(const char* name, qverr::Status& status) override;

  private:
    const char* expertList_;
    int32_t errorCodeIfAliasNotFound_;
};

// UTF-8 to 32-bit units, a character above U+FFFF as its UTF-16 surrogate pair. Decoding
// does not validate and stops at the terminator.
void toSurrogateWide(const char* utf8, class WideText& out, qverr::Status& status);

}  // namespace qvslid

namespace qvamporasharedsource {

class ProductIDResolverInterface {
  public:
    virtual ~ProductIDResolverInterface() = default;
    virtual uint32_t resolve(const char* deviceName, bool simulate) = 0;
};

class ProductIDResolver : public ProductIDResolverInterface {
  public:
    // None of the three is owned; all outlive the resolver.
    ProductIDResolver(const AmporaDriverSetupParserInterface& driverSetup,
                      const ProductIDMapInterface& productTable,
                      kosysapiaccessor::SysAPIPropertyBagRetrieverInterface& retriever) noexcept
        : driverSetup_(driverSetup), productTable_(productTable), retriever_(retriever) {}
    ~ProductIDResolver() override = default;

    // The product identifier of the named device (its property 0x1005000), or for a
    // simulated session naming Model or BoardType, or a device that is not found, the
    // product table's row of those texts. A real session on an unknown or empty name
    // raises 0xBFFA4000.
    uint32_t resolve(const char* deviceName, bool simulate) override;

  private:
    const AmporaDriverSetupParserInterface& driverSetup_;
    const ProductIDMapInterface& productTable_;
    kosysapiaccessor::SysAPIPropertyBagRetrieverInterface& retriever_;
};

}  // namespace qvamporasharedsource
