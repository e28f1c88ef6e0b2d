// Builders of a session's channel and repeated-capability tables in the IVI engine, and
// the parser that turns a channel string into channel numbers of one device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "koivi/iviwrapper.h"
#include "qvslid/ChannelParser.h"

namespace qvamporasharedsource {

class ChannelTableCreatorInterface {
  public:
    virtual ~ChannelTableCreatorInterface() = default;
    virtual void create(const std::vector<uint8_t>& channelNumbers) = 0;
};

class ChannelTableCreator : public ChannelTableCreatorInterface {
  public:
    // The wrapper is not owned.
    explicit ChannelTableCreator(koivi::IviWrapperInterface& wrapper) noexcept : wrapper_(wrapper) {}
    ~ChannelTableCreator() override = default;

    // Builds the table of the numbers in decimal, joined by ","; a number below the one
    // before it raises 0xBFFA4087 and builds nothing.
    void create(const std::vector<uint8_t>& channelNumbers) override;

  private:
    koivi::IviWrapperInterface& wrapper_;
};

// A repeated capability's names whose lookup lets the engine coerce the name first.
class CoercedRepCapInfo : public qvslid::RepCapInfo {
  public:
    CoercedRepCapInfo(koivi::IviWrapperInterface& wrapper, const char* repCapName, const char* names,
                      qverr::Status& status) noexcept;
    ~CoercedRepCapInfo() override = default;

    // Coerces as a channel name when the capability is "channel" (any case), otherwise as
    // a name of this capability; -1 when the coerced name is not in the list. The
    // engine's errors are raised.
    int32_t getIndex(const char* name) const override;

  private:
    koivi::IviWrapperInterface& wrapper_;
    std::string repCapName_;
};

class RepeatedCapabilityTableCreatorInterface {
  public:
    virtual ~RepeatedCapabilityTableCreatorInterface() = default;
    virtual CoercedRepCapInfo* create(const char* repCapName, uint32_t count) = 0;
};

class RepeatedCapabilityTableCreator : public RepeatedCapabilityTableCreatorInterface {
  public:
    explicit RepeatedCapabilityTableCreator(koivi::IviWrapperInterface& wrapper) noexcept
        : wrapper_(wrapper) {}
    ~RepeatedCapabilityTableCreator() override = default;

    // Builds the table of the names "0" to count-1 (plain digits whatever the locale) and
    // returns their coerced info, which the caller owns.
    CoercedRepCapInfo* create(const char* repCapName, uint32_t count) override;

  private:
    koivi::IviWrapperInterface& wrapper_;
};

}  // namespace qvamporasharedsource

namespace hedron {

using ChannelNumber = uint8_t;

template <typename Number>
class ChannelParserInterface {
  public:
    virtual ~ChannelParserInterface() = default;
    virtual Number parseSingle(const char* channels) = 0;
    virtual std::vector<Number> parseList(const char* channels, bool allWhenEmpty) = 0;
};

template <typename Number>
class ChannelParser;

template <>
class ChannelParser<ChannelNumber> : public ChannelParserInterface<ChannelNumber> {
  public:
    // Entry i of `numbers` is the number of the channel with index i; `channels` names
    // the device's channels "0" to n-1 and must outlive the parser.
    ChannelParser(const std::vector<ChannelNumber>& numbers, const qvslid::ChanCapInfo& channels,
                  int32_t functionRequiresSingleChannelError);
    ~ChannelParser() override = default;
    ChannelParser(const ChannelParser&) = delete;
    ChannelParser& operator=(const ChannelParser&) = delete;

    // One channel: its number. None: the only channel, or 0xBFFA0044. Several: the
    // single-channel error.
    ChannelNumber parseSingle(const char* channels) override;
    // The numbers named, in order; with no channel named and allWhenEmpty, all of them.
    std::vector<ChannelNumber> parseList(const char* channels, bool allWhenEmpty) override;

  private:
    std::vector<uint32_t> parse(const char* channels);

    std::vector<ChannelNumber> numbers_;
    const qvslid::ChanCapInfo& channels_;
    int32_t functionRequiresSingleChannelError_;
};

}  // namespace hedron
