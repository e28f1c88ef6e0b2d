// What the IVI engine makes of a resource name and an option string: the resource name
// after logical-name resolution, the option string that goes with it, whether the name was
// a logical name, whether a session opened with them would simulate, and the full
// DriverSetup text. The last two are learnt from a temporary engine session that is
// disposed of before the constructor returns.
#pragma once

#include <string>

#include "koivi/iviwrapper.h"

namespace koivi {

class OptionStringInformationInterface {
  public:
    virtual ~OptionStringInformationInterface() = default;
    // UTF-8.
    virtual const std::string& getResourceName() const = 0;
    virtual const std::string& getOptionString() const = 0;
    virtual bool isLogicalName() const = 0;
    virtual bool isSimulated() const = 0;
    virtual std::string getDriverSetup() const = 0;
};

class OptionStringInformation : public OptionStringInformationInterface {
  public:
    // Texts in the caller's locale encoding. Engine and conversion failures are raised as
    // qverr::Exception; no engine session is left open in any case.
    OptionStringInformation(const char* resourceName, const char* optionString,
                            const IviWrapperFactoryInterface& wrapperFactory, const char* driverPrefix);
    ~OptionStringInformation() override = default;

    const std::string& getResourceName() const override { return resourceName_; }
    const std::string& getOptionString() const override { return optionString_; }
    bool isLogicalName() const override { return logicalName_; }
    bool isSimulated() const override { return simulated_; }
    std::string getDriverSetup() const override { return driverSetup_; }

  private:
    std::string resourceName_;
    std::string optionString_;
    bool logicalName_ = false;
    bool simulated_ = false;
    std::string driverSetup_;
};

class OptionStringInformationFactoryInterface {
  public:
    virtual ~OptionStringInformationFactoryInterface() = default;
    // The caller owns the result.
    virtual OptionStringInformationInterface* create(const char* resourceName, const char* optionString,
                                                     const IviWrapperFactoryInterface& wrapperFactory,
                                                     const char* driverPrefix) const = 0;
};

class OptionStringInformationFactory : public OptionStringInformationFactoryInterface {
  public:
    OptionStringInformationInterface* create(const char* resourceName, const char* optionString,
                                             const IviWrapperFactoryInterface& wrapperFactory,
                                             const char* driverPrefix) const override;
};

// The resolution step: for a logical name the engine's resource name (converted to UTF-8)
// and option string, else the given ones; `isLogicalName` only when the engine says so.
void getInfoFromResourceName(const char* resourceName, const char* optionString, IviWrapperInterface& wrapper,
                             std::string& outResourceName, std::string& outOptionString, bool& isLogicalName);

}  // namespace koivi
