// The "lcrCompensationData" section: the compensation data block of every channel with
// LCR compensation configured, as Base64 text.
#pragma once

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
    // Each element is checked and applied before the next is looked at.
    void parse(const impexp::JsonDocumentPtr& document, impexp::ChannelMap channelMap,
               const impexp::AttributeValueRetargeterMap& retargeters,
               impexp::NameIterator documentNamesBegin, impexp::NameIterator documentNamesEnd,
               impexp::NameIterator sessionNamesBegin) override;

  private:
    LCRCompensationAccessorInterface& accessor_;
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
