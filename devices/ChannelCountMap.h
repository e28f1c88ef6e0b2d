// Per-product facts that no runtime feature toggle gates: the channel count of a product
// and whether a device of it takes part in self-calibration.
#pragma once

#include <boost/core/noncopyable.hpp>
#include <cstdint>

namespace qvamporasharedsource {

class ChannelCountMapInterface {
  public:
    virtual ~ChannelCountMapInterface() = default;
    virtual uint64_t getChannelCount(uint32_t productId) const = 0;
};

class ChannelCountMap : public ChannelCountMapInterface, private boost::noncopyable {
  public:
    explicit ChannelCountMap(int32_t errorCodeToThrow) noexcept : errorCodeToThrow_(errorCodeToThrow) {}
    ~ChannelCountMap() override = default;

    // Raises qverr::Exception with the map's code for an identifier it does not hold.
    uint64_t getChannelCount(uint32_t productId) const override;

  private:
    int32_t errorCodeToThrow_;
};

class DeviceCapsInterface {
  public:
    virtual ~DeviceCapsInterface() = default;
    virtual bool hasCapability() const = 0;
};

class DeviceCaps : public DeviceCapsInterface {
  public:
    explicit DeviceCaps(uint32_t productId) noexcept : productId_(productId) {}
    ~DeviceCaps() override = default;

    // An identifier no product has is a programming error: it is reported on the debug
    // output and answers false.
    bool hasCapability() const override;

  private:
    uint32_t productId_;
};

}  // namespace qvamporasharedsource
