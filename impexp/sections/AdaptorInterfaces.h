// What the sections need of the session: typed attribute writes, reading and creating
// advanced sequences, and reading and configuring LCR compensation data per channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hedron {

class AttributeSetterInterface {
  public:
    virtual ~AttributeSetterInterface() = default;
    virtual int32_t setAttributeViInt32(const char* channel, uint32_t id, int32_t value) = 0;
    virtual int32_t setAttributeViInt64(const char* channel, uint32_t id, int64_t value) = 0;
    virtual int32_t setAttributeViReal64(const char* channel, uint32_t id, double value) = 0;
    // Kept for the interface's layout; nothing calls it.
    virtual int32_t setAttributeViSession(const char* channel, uint32_t id, uint32_t value) = 0;
    virtual int32_t setAttributeViBoolean(const char* channel, uint32_t id, uint16_t value) = 0;
    virtual int32_t setAttributeViString(const char* channel, uint32_t id, const char* value) = 0;
};

}  // namespace hedron

namespace qvamporasharedsource {

class AdvancedSequenceAccessorInterface {
  public:
    virtual ~AdvancedSequenceAccessorInterface() = default;
    virtual bool isAttributeSupportedInAdvancedSequence(const std::string& channel, uint32_t id) = 0;
    // Over the whole session.
    virtual uint32_t getNumberOfAdvancedSequences() = 0;
    // The index-th sequence, channel by channel; std::out_of_range past the last.
    virtual std::string getSequenceChannel(uint64_t index) = 0;
    virtual std::string getSequenceName(uint64_t index) = 0;
    virtual std::vector<uint32_t> getAttributeIds(const std::string& channel, const std::string& name) = 0;
    virtual bool doesCommitStepExist(const std::string& channel, const std::string& name) = 0;
    virtual uint64_t getNumberOfSteps(const std::string& channel, const std::string& name) = 0;
    // Step -1 is the commit step.
    virtual bool isAttributeUserAuthored(const std::string& channel, const std::string& name, int64_t step,
                                         uint32_t id) = 0;
    virtual int32_t getAttributeViInt32(const std::string& channel, const std::string& name, int64_t step,
                                        uint32_t id) = 0;
    virtual double getAttributeViReal64(const std::string& channel, const std::string& name, int64_t step,
                                        uint32_t id) = 0;
    virtual uint16_t getAttributeViBoolean(const std::string& channel, const std::string& name, int64_t step,
                                           uint32_t id) = 0;
    // Whether the session has the channel; an accessor that cannot tell takes every name.
    virtual bool hasChannel(const std::string& /*channel*/) { return true; }
    // The session's own name of the channel `written` names as the session reads names (blanks
    // around the name and its parts, the instrument's case); `written` itself where the session
    // holds no such channel or the accessor cannot tell.
    virtual std::string sessionChannelName(const std::string& written) { return written; }
    // The session's channel names in its order, separated by ", ", for a text that tells a user
    // which channels there are; empty where the accessor cannot tell.
    virtual std::string sessionChannelList() { return std::string(); }
};

class AdvancedSequenceCreatorInterface {
  public:
    virtual ~AdvancedSequenceCreatorInterface() = default;
    // Puts the channel in sequence source mode, deletes a sequence of the same name the
    // channel holds, then creates the sequence.
    virtual int32_t create(const std::string& channel, const std::string& name,
                           const std::vector<uint32_t>& ids, bool setAsActive) = 0;
    virtual int32_t createStep(const std::string& channel, bool setAsActive) = 0;
    virtual int32_t createCommitStep(const std::string& channel, bool setAsActive) = 0;
};

class LCRCompensationAccessorInterface;

// A position among the session's channels that rests only on channels with LCR
// compensation configured, or on the end.
class LCRCompensationChannelIterator {
  public:
    LCRCompensationChannelIterator(LCRCompensationAccessorInterface& accessor, size_t start);

    LCRCompensationChannelIterator& operator++();
    const std::string& channel() const;
    bool operator==(const LCRCompensationChannelIterator& other) const;
    bool operator!=(const LCRCompensationChannelIterator& other) const { return !(*this == other); }

  private:
    void settle();
    LCRCompensationAccessorInterface* accessor_;
    size_t index_;
};

class LCRCompensationAccessorInterface {
  public:
    virtual ~LCRCompensationAccessorInterface() = default;
    virtual void configureCompensation(const std::string& channel, const std::vector<uint8_t>& data) = 0;
    virtual std::vector<uint8_t> getCompensationData(const std::string& channel) = 0;
    virtual LCRCompensationChannelIterator begin() = 0;
    virtual LCRCompensationChannelIterator end() = 0;
    virtual bool isCompensationConfigured(const std::string& channel) = 0;
    // Every channel of the session in session order.
    virtual const std::vector<std::string>& getChannelNames() = 0;
};

// begin and end over the accessor's own channel names.
class LCRCompensationAccessorBase : public LCRCompensationAccessorInterface {
  public:
    LCRCompensationChannelIterator begin() override { return LCRCompensationChannelIterator(*this, 0); }
    LCRCompensationChannelIterator end() override {
        return LCRCompensationChannelIterator(*this, getChannelNames().size());
    }
};

}  // namespace qvamporasharedsource
