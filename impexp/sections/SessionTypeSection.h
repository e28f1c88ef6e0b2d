// The "sessionType" section: which kind of session wrote the document.
#pragma once

#include <cstdint>

#include <boost/noncopyable.hpp>

#include "impexp/importexport/SectionInterfaces.h"

namespace qvamporasharedsource {

constexpr int32_t kSynchronizedChannels = 0;
constexpr int32_t kIndependentChannels = 1;

class SessionTypeJSONRenderer : public impexp::ExportableConfigurationEntityRendererInterface,
                                private boost::noncopyable {
  public:
    explicit SessionTypeJSONRenderer(int32_t sessionType) : sessionType_(sessionType) {}
    // kErrorSoftwareFault for a type other than the two kinds, before anything is written.
    void render(impexp::WriterHelper& writer) override;

  private:
    int32_t sessionType_;
};

// A synchronized-channels session refuses documents of independent-channels sessions;
// everything else passes.
class SessionTypeJSONParser : public impexp::ImportableConfigurationEntityParserInterface,
                              private boost::noncopyable {
  public:
    explicit SessionTypeJSONParser(int32_t sessionType) : sessionType_(sessionType) {}
    void read(const impexp::JsonDocumentPtr& document, impexp::ChannelMap channelMap,
              const impexp::AttributeValueRetargeterMap& retargeters, impexp::NameIterator documentNamesBegin,
              impexp::NameIterator documentNamesEnd, impexp::NameIterator sessionNamesBegin) override;
    // The section only decides whether the document may be loaded.
    void apply() override {}

  private:
    int32_t sessionType_;
};

class SessionTypeConfigurationEntityFactory : public impexp::ImportExportConfigurationEntityFactoryInterface,
                                              private boost::noncopyable {
  public:
    explicit SessionTypeConfigurationEntityFactory(int32_t sessionType) : sessionType_(sessionType) {}
    std::string getName() override { return "sessionType"; }
    std::string getSchema() override;
    std::shared_ptr<impexp::ExportableConfigurationEntityRendererInterface> createRenderer() override {
        return std::make_shared<SessionTypeJSONRenderer>(sessionType_);
    }
    std::shared_ptr<impexp::ImportableConfigurationEntityParserInterface> createParser() override {
        return std::make_shared<SessionTypeJSONParser>(sessionType_);
    }

  private:
    int32_t sessionType_;
};

}  // namespace qvamporasharedsource
