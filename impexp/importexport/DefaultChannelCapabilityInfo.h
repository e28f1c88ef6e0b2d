// A fixed description of 64 channels named "0" to "63" that needs no device.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "qvslid/ChannelParser.h"

namespace impexp {

class DefaultChannelCapabilityInfo : public qvslid::iRepCapInfo, private boost::noncopyable {
  public:
    static constexpr uint32_t kCount = 64;

    DefaultChannelCapabilityInfo();

    // -1 unless the text is exactly one of the names: no trimming, no case folding and
    // no reading as a number ("07" is not found).
    int32_t getIndex(const char* name) const override;
    // Null for an index of 64 or more.
    const char* getName(uint32_t index) const override;
    // "0,1,...,63".
    const char* getNameList() const override { return names_.c_str(); }
    uint32_t getCount() const override { return static_cast<uint32_t>(list_.size()); }

  private:
    std::string names_;
    std::vector<std::string> list_;
    std::map<std::string, uint32_t> index_;
};

// The library's one instance, built at load.
const DefaultChannelCapabilityInfo& defaultChannelCapabilityInfo();

}  // namespace impexp
