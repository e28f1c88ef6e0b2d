// The "advancedSequences" section: every advanced sequence of the session with its
// attribute list, its commit step and its steps, each step with the values the user
// authored for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "impexp/importexport/AttributeValues.h"
#include "impexp/importexport/IviAttributeTable.h"
#include "impexp/importexport/SectionInterfaces.h"
#include "impexp/sections/AdaptorInterfaces.h"
#include "impexp/sections/SessionTypeSection.h"

namespace qvamporasharedsource {

// One authored value of one step, read through the sequence accessor.
class AdvancedSequenceStepAttributeFacadeFactory {
  public:
    AdvancedSequenceStepAttributeFacadeFactory(AdvancedSequenceAccessorInterface& accessor,
                                               const IviAttributeInfoInterface& information)
        : accessor_(&accessor), information_(&information) {}
    // Null for attributes whose type is not ViInt32, ViReal64 or ViBoolean.
    impexp::AttributePtr create(const std::string& channel, const std::string& sequence, int64_t step,
                                const impexp::AttributeKey& key) const;

  private:
    AdvancedSequenceAccessorInterface* accessor_;
    const IviAttributeInfoInterface* information_;
};

// One sequence as exported.
class ExportableAdvancedSequence {
  public:
    static constexpr int64_t kCommitStep = -1;

    ExportableAdvancedSequence(std::string name, std::string channel,
                               AdvancedSequenceAccessorInterface& accessor,
                               const IviAttributeInfoInterface& information);

    const std::string& name() const { return name_; }
    const std::string& channel() const { return channel_; }
    const std::vector<uint32_t>& attributeIds() const { return ids_; }
    bool hasCommitStep() const { return hasCommitStep_; }
    uint64_t stepCount() const { return stepCount_; }
    // The authored values of a step, in the order of the attribute identifiers.
    std::vector<impexp::AttributePtr> stepAttributes(int64_t step) const;
    // Raises kErrorSoftwareFault for a sequence without commit step.
    std::vector<impexp::AttributePtr> commitStepAttributes() const;

  private:
    std::string name_;
    std::string channel_;
    std::vector<uint32_t> ids_;
    bool hasCommitStep_;
    uint64_t stepCount_;
    AdvancedSequenceStepAttributeFacadeFactory facades_;
};

class AdvancedSequenceJSONRenderer : public impexp::ExportableConfigurationEntityRendererInterface,
                                     private boost::noncopyable {
  public:
    AdvancedSequenceJSONRenderer(AdvancedSequenceAccessorInterface& accessor,
                                 const IviAttributeInfoInterface& information)
        : accessor_(accessor), information_(information), count_(accessor.getNumberOfAdvancedSequences()) {}
    void render(impexp::WriterHelper& writer) override;

  private:
    AdvancedSequenceAccessorInterface& accessor_;
    const IviAttributeInfoInterface& information_;
    uint32_t count_;
};

class AdvancedSequenceJSONParser : public impexp::ImportableConfigurationEntityParserInterface,
                                   private boost::noncopyable {
  public:
    // With `channels`, a sequence on a channel the session does not have is refused when the
    // section is read.
    AdvancedSequenceJSONParser(AdvancedSequenceCreatorInterface& creator,
                               const IviAttributeInfoInterface& information,
                               hedron::AttributeSetterInterface& setter, int32_t sessionType,
                               AdvancedSequenceAccessorInterface* channels = nullptr)
        : creator_(creator),
          information_(information),
          setter_(setter),
          sessionType_(sessionType),
          channels_(channels) {}
    // Reads and checks every sequence, step and value: names, channels, identifiers the
    // attribute table knows as channel attributes, step values of their sequence's
    // attributes only and of each attribute's type.
    void read(const impexp::JsonDocumentPtr& document, impexp::ChannelMap channelMap,
              const impexp::AttributeValueRetargeterMap& retargeters, impexp::NameIterator documentNamesBegin,
              impexp::NameIterator documentNamesEnd, impexp::NameIterator sessionNamesBegin) override;
    // Creates the sequences read, each replacing one of its name on its channel.
    void apply() override;

    // One value of one step, of the type the attribute table gives its identifier.
    struct StepValue {
        uint32_t id = 0;
        int32_t type = 0;
        int64_t integer = 0;
        double real = 0;
        std::string text;
    };
    using Step = std::vector<StepValue>;
    struct Sequence {
        std::string name;
        std::string channel;
        std::vector<uint32_t> ids;
        bool hasCommitStep = false;
        Step commitStep;
        std::vector<Step> steps;
    };

  private:
    // `channels` maps the document's channel list, as read() takes it.
    Step readStep(const impexp::JsonDocument& document, const rapidjson::Value& items,
                  const std::string& fileChannel, const Sequence& sequence,
                  const impexp::ChannelMap& channels) const;
    void applyStep(const Step& step, const std::string& sessionChannel);

    AdvancedSequenceCreatorInterface& creator_;
    const IviAttributeInfoInterface& information_;
    hedron::AttributeSetterInterface& setter_;
    int32_t sessionType_;
    AdvancedSequenceAccessorInterface* channels_;
    std::vector<Sequence> sequences_;
};

class AdvancedSequenceConfigurationEntityFactory
    : public impexp::ImportExportConfigurationEntityFactoryInterface,
      private boost::noncopyable {
  public:
    AdvancedSequenceConfigurationEntityFactory(AdvancedSequenceAccessorInterface& accessor,
                                               const IviAttributeInfoInterface& information,
                                               AdvancedSequenceCreatorInterface& creator,
                                               hedron::AttributeSetterInterface& setter, int32_t sessionType)
        : accessor_(accessor),
          information_(information),
          creator_(creator),
          setter_(setter),
          sessionType_(sessionType) {}

    std::string getName() override { return "advancedSequences"; }
    std::string getSchema() override;
    std::shared_ptr<impexp::ExportableConfigurationEntityRendererInterface> createRenderer() override {
        return std::make_shared<AdvancedSequenceJSONRenderer>(accessor_, information_);
    }
    std::shared_ptr<impexp::ImportableConfigurationEntityParserInterface> createParser() override {
        return std::make_shared<AdvancedSequenceJSONParser>(creator_, information_, setter_, sessionType_,
                                                            &accessor_);
    }

  private:
    AdvancedSequenceAccessorInterface& accessor_;
    const IviAttributeInfoInterface& information_;
    AdvancedSequenceCreatorInterface& creator_;
    hedron::AttributeSetterInterface& setter_;
    int32_t sessionType_;
};

}  // namespace qvamporasharedsource
