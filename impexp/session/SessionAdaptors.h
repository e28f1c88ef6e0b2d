// The narrow views the sections take of the session: typed writes, reading and creating
// advanced sequences, and LCR compensation data per channel.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "impexp/importexport/AttributeValues.h"
#include "impexp/importexport/Retargeting.h"
#include "impexp/sections/AdaptorInterfaces.h"
#include "impexp/session/SessionInterface.h"

namespace qvamporazel {

class AttributeSetter : public hedron::AttributeSetterInterface {
  public:
    explicit AttributeSetter(ImportExportSessionInterface& session) : session_(session) {}
    int32_t setAttributeViInt32(const char* channel, uint32_t id, int32_t value) override;
    int32_t setAttributeViInt64(const char* channel, uint32_t id, int64_t value) override;
    int32_t setAttributeViReal64(const char* channel, uint32_t id, double value) override;
    int32_t setAttributeViSession(const char*, uint32_t, uint32_t) override { return 0; }
    int32_t setAttributeViBoolean(const char* channel, uint32_t id, uint16_t value) override;
    int32_t setAttributeViString(const char* channel, uint32_t id, const char* value) override;

  private:
    ImportExportSessionInterface& session_;
};

class AdvancedSequenceAccessor : public qvamporasharedsource::AdvancedSequenceAccessorInterface {
  public:
    AdvancedSequenceAccessor(ImportExportSessionInterface& session, const ChannelNamesInterface& channels)
        : session_(session), channels_(channels) {}

    // Asks the session once per instrument and attribute (see supported_).
    bool isAttributeSupportedInAdvancedSequence(const std::string& channel, uint32_t id) override;
    uint32_t getNumberOfAdvancedSequences() override;
    std::string getSequenceChannel(uint64_t index) override;
    std::string getSequenceName(uint64_t index) override;
    std::vector<uint32_t> getAttributeIds(const std::string& channel, const std::string& name) override;
    bool doesCommitStepExist(const std::string& channel, const std::string& name) override;
    uint64_t getNumberOfSteps(const std::string& channel, const std::string& name) override;
    bool isAttributeUserAuthored(const std::string& channel, const std::string& name, int64_t step,
                                 uint32_t id) override;
    int32_t getAttributeViInt32(const std::string& channel, const std::string& name, int64_t step,
                                uint32_t id) override;
    double getAttributeViReal64(const std::string& channel, const std::string& name, int64_t step,
                                uint32_t id) override;
    uint16_t getAttributeViBoolean(const std::string& channel, const std::string& name, int64_t step,
                                   uint32_t id) override;
    bool hasChannel(const std::string& channel) override;
    std::string sessionChannelName(const std::string& written) override;
    std::string sessionChannelList() override;

  private:
    struct Entry {
        uint64_t channelPosition;
        uint64_t sequenceIndex;
    };
    // Built on first use: channel by channel, sequences in index order.
    const std::vector<Entry>& sequences();

    ImportExportSessionInterface& session_;
    const ChannelNamesInterface& channels_;
    std::vector<Entry> sequences_;
    bool loaded_ = false;
    // Whether an attribute is supported in advanced sequences is fixed by the instrument, and
    // an export asks it for every channel of every instrument: the answers by instrument
    // ("Dev" of "Dev/0"; a name that is not fully qualified stands for itself) and attribute,
    // kept for the accessor's life, which is one import or export. By attribute first: an
    // export asks attribute by attribute, and each question then compares a few instrument
    // names without copying the one asked for.
    std::unordered_map<uint32_t, std::vector<std::pair<std::string, bool>>> supported_;
    // The answers of the attribute asked about last (its element of supported_), and the
    // position there of the instrument asked about last.
    std::vector<std::pair<std::string, bool>>* lastAnswers_ = nullptr;
    uint32_t lastId_ = 0;
    size_t lastAt_ = 0;
    // The session's channel names, read on the first question: an import asks it for every
    // sequence of the document. Each name is found by any spelling the session reads as it.
    const std::map<std::string, std::string, impexp::ChannelNameLess>& channelNames();
    std::map<std::string, std::string, impexp::ChannelNameLess> channelNames_;
};

class AdvancedSequenceCreator : public qvamporasharedsource::AdvancedSequenceCreatorInterface {
  public:
    AdvancedSequenceCreator(ImportExportSessionInterface& session, const ChannelNamesInterface& channels)
        : session_(session), channels_(channels) {}
    // Deletes every advanced sequence of every channel: an import leaves the session holding
    // the document's sequences and no other, as a session that exported the document held them.
    void deleteAll();
    int32_t create(const std::string& channel, const std::string& name, const std::vector<uint32_t>& ids,
                   bool setAsActive) override;
    int32_t createStep(const std::string& channel, bool setAsActive) override;
    int32_t createCommitStep(const std::string& channel, bool setAsActive) override;

  private:
    // The names of the sequences a channel holds: read from the session once per channel, on
    // the first creation there, then kept up to date by this creator's own deletions and
    // creations, so that making n sequences asks the session for n names, not n * n / 2.
    // Only this creator changes the sequences while an import applies its document.
    std::unordered_set<std::string>& namesOn(const std::string& channel);
    std::unordered_set<std::string> namesOnSession(const std::string& channel);

    ImportExportSessionInterface& session_;
    const ChannelNamesInterface& channels_;
    std::unordered_map<std::string, std::unordered_set<std::string>> names_;
};

// The session's channels and, among them, those that can hold compensation data: the ones the
// exportable pairs name for the cable length or the compensation data source. Both stay as the
// session was opened, so a session finds them once.
struct LCRCompensationChannels {
    LCRCompensationChannels(const ChannelNamesInterface& channels,
                            const std::vector<impexp::AttributeKey>& exportablePairs);
    std::vector<std::string> names;
    std::set<std::string> compensation;
};

class LCRCompensationAccessor : public qvamporasharedsource::LCRCompensationAccessorBase {
  public:
    // `channels` must outlive the accessor.
    LCRCompensationAccessor(ImportExportSessionInterface& session, const LCRCompensationChannels& channels)
        : session_(session), channels_(channels) {}

    void configureCompensation(const std::string& channel, const std::vector<uint8_t>& data) override;
    std::vector<uint8_t> getCompensationData(const std::string& channel) override;
    bool isCompensationConfigured(const std::string& channel) override;
    const std::vector<std::string>& getChannelNames() override { return channels_.names; }

  private:
    ImportExportSessionInterface& session_;
    const LCRCompensationChannels& channels_;
};

}  // namespace qvamporazel
