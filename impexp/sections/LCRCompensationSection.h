// The "lcrCompensationData" section: the compensation data block of every channel with
// LCR compensation configured, as Base64 text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>

#include "impexp/importexport/SectionInterfaces.h"
#include "impexp/sections/AdaptorInterfaces.h"

namespace qvamporasharedsource {

class LCRCompensationJSONRenderer : public impexp::ExportableConfigurationEntityRendererInterface,
                                    private boost::noncopyable {
  public:
    explicit LCRCompensationJSONRenderer(LCRCompensationAccessorInterface& accessor) : accessor_(accessor) {}
    // Writes nothing when no channel has a non-empty block.
    void render(impexp::WriterHelper& writer) override;

  private:
    LCRCompensationAccessorInterface& accessor_;
};

class LCRCompensationJSONParser : public impexp::ImportableConfigurationEntityParserInterface,
                                  private boost::noncopyable {
  public:
    explicit LCRCompensationJSONParser(LCRCompensationAccessorInterface& accessor) : accessor_(accessor) {}
    // Every element is checked and decoded, and its channel found among the session's,
    // before the first block is configured.
    void read(const impexp::JsonDocumentPtr& document, impexp::ChannelMap channelMap,
              const impexp::AttributeValueRetargeterMap& retargeters, impexp::NameIterator documentNamesBegin,
              impexp::NameIterator documentNamesEnd, impexp::NameIterator sessionNamesBegin) override;
    void apply() override;

  private:
    LCRCompensationAccessorInterface& accessor_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> blocks_;
};

class LCRCompensationFactory : public impexp::ImportExportConfigurationEntityFactoryInterface,
                               private boost::noncopyable {
  public:
    explicit LCRCompensationFactory(LCRCompensationAccessorInterface& accessor) : accessor_(accessor) {}
    std::string getName() override { return "lcrCompensationData"; }
    std::string getSchema() override;
    std::shared_ptr<impexp::ExportableConfigurationEntityRendererInterface> createRenderer() override {
        return std::make_shared<LCRCompensationJSONRenderer>(accessor_);
    }
    std::shared_ptr<impexp::ImportableConfigurationEntityParserInterface> createParser() override {
        return std::make_shared<LCRCompensationJSONParser>(accessor_);
    }

  private:
    LCRCompensationAccessorInterface& accessor_;
};

}  // namespace qvamporasharedsource
