// Moving a document's channel, instrument and terminal names onto the importing
// session's, by position: the i-th channel of the document stands for the i-th channel of
// the session.
//
// Names: a fully qualified channel is an instrument, one "/" and a channel (Dev1/0); an
// engine name is the instrument, "/Engine" and the channel (Dev1/Engine0); a terminal is
// "/", an instrument or engine name, "/" and the terminal (/Dev1/TrigLine0,
// /Dev1/Engine0/SourceDone). Several names in one value are separated by ",".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>

namespace impexp {

// Text rules. Trimming removes space and the control characters 9 to 13 at both ends.
bool isFullyQualifiedChannel(const std::string& name);
bool isSingleInstrumentChannelList(const std::string& value);
// 0: no terminal; 1: an instrument terminal; 2: an engine terminal.
int getTerminalKind(const std::string& name);
std::string getInstrumentPart(const std::string& name);
std::string getChannelPart(const std::string& name);
// {instrument, channel} of a channel name; a name without instrument takes the only
// instrument when there is exactly one, otherwise both parts are empty.
std::pair<std::string, std::string> splitChannelName(const std::string& name,
                                                     const std::vector<std::string>& instruments);

struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// Channel names as a session tells them apart: blanks around the name and around its two parts
// do not count, the instrument part is compared without regard to case and the channel part as
// written ("SimB/0", " simb/0" and "SIMB / 0" are one channel; "SimB/a" and "SimB/A" are two).
struct ChannelNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

using ChannelMap = std::map<std::string, std::string, ChannelNameLess>;
using DeviceMap = std::map<std::string, std::string, NoCaseLess>;

class RetargetingMaps {
  public:
    // Either list empty leaves both maps empty. Raises errors::incompatibleSessionChannels
    // when the two lists name different numbers of channels, and ivierrors::ERR_INVALID_VALUE
    // when the document's list names one channel twice (compared as ChannelNameLess does).
    RetargetingMaps(const std::string& documentChannels, const std::string& sessionChannels,
                    const std::vector<std::string>& documentInstruments,
                    const std::vector<std::string>& sessionInstruments);

    void addChannelPair(const std::string& documentChannel, const std::string& sessionChannel,
                        const std::vector<std::string>& documentInstruments,
                        const std::vector<std::string>& sessionInstruments);
    // Replaces both lists by the device map's keys and values when it has any.
    void getDeviceMapNames(std::vector<std::string>& from, std::vector<std::string>& to) const;

    const ChannelMap& channelMap() const { return channelMap_; }
    const DeviceMap& deviceMap() const { return deviceMap_; }

  private:
    ChannelMap channelMap_;
    DeviceMap deviceMap_;
};

using NameIterator = std::vector<std::string>::const_iterator;

template <typename T>
class AttributeValueRetargeterInterface;

template <>
class AttributeValueRetargeterInterface<std::string> {
  public:
    virtual ~AttributeValueRetargeterInterface() = default;
    // The value with the names of [fromBegin, fromEnd) replaced by the names at the same
    // positions from toBegin. `channel` is the session channel of the value.
    virtual std::string retarget(NameIterator fromBegin, NameIterator fromEnd, NameIterator toBegin,
                                 const std::string& channel, const std::string& value) const = 0;
};

using StringRetargeter = AttributeValueRetargeterInterface<std::string>;

template <typename T>
class NullAttributeValueRetargeter;

template <>
class NullAttributeValueRetargeter<std::string> : public StringRetargeter, private boost::noncopyable {
  public:
    std::string retarget(NameIterator, NameIterator, NameIterator, const std::string&,
                         const std::string& value) const override {
        return value;
    }
};

class FullyQualifiedAttributeValueRetargeter : public StringRetargeter, private boost::noncopyable {
  public:
    enum Mark : uint8_t { kTerminalNames = 0, kChannelList = 1 };
    explicit FullyQualifiedAttributeValueRetargeter(uint8_t mark) : mark_(mark) {}

    std::string retarget(NameIterator fromBegin, NameIterator fromEnd, NameIterator toBegin,
                         const std::string& channel, const std::string& value) const override;

  private:
    // The name map of the last name lists seen. One import hands the same lists to every
    // value, so the map is built once per import instead of once per value. A retargeter
    // belongs to one importer-exporter and is used on its one thread.
    const DeviceMap& namesFor(NameIterator fromBegin, NameIterator fromEnd, NameIterator toBegin) const;

    uint8_t mark_;
    mutable std::vector<std::string> cachedFrom_;
    mutable std::vector<std::string> cachedTo_;
    mutable DeviceMap cachedNames_;
    mutable bool cached_ = false;
};

// Attribute identifier to the retargeter of its values; identifiers without one keep
// their values.
class AttributeValueRetargeterMap : private boost::noncopyable {
  public:
    virtual ~AttributeValueRetargeterMap() = default;
    // The first registration of an identifier stays.
    virtual void addRetargeter(int32_t id, std::shared_ptr<StringRetargeter> retargeter);
    virtual const StringRetargeter& getRetargeter(uint32_t id) const;

  private:
    std::map<uint32_t, std::shared_ptr<StringRetargeter>> retargeters_;
    NullAttributeValueRetargeter<std::string> keep_;
};

}  // namespace impexp
