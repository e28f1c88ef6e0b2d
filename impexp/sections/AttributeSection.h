// The "attributes" section: one item per user-set attribute value, by channel or, for
// instrument attributes, by instrument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "impexp/importexport/AttributeInformation.h"
#include "impexp/importexport/SectionInterfaces.h"

namespace impexp {

class AttributeJSONRenderer : public ExportableConfigurationEntityRendererInterface,
                              private boost::noncopyable {
  public:
    AttributeJSONRenderer(ExportableAttributeCopierInterface& copier,
                          AttributeFacadeFactoryInterface& facades,
                          JSONAttributeContainerInterface& container)
        : copier_(copier), facades_(facades), container_(container) {}
    void render(WriterHelper& writer) override;

  private:
    ExportableAttributeCopierInterface& copier_;
    AttributeFacadeFactoryInterface& facades_;
    JSONAttributeContainerInterface& container_;
};

// Reads and checks every item into the container; applies the values to the session only
// in apply.
class AttributeJSONParser : public ImportableConfigurationEntityParserInterface, private boost::noncopyable {
  public:
    // Without a default value getter every item is read as a channel item.
    AttributeJSONParser(AttributeTypeGetterInterface& types, AttributeDefaultValueGetterInterface* defaults,
                        ImportableAttributeCopierInterface& copier, AttributeFacadeFactoryInterface& facades,
                        JSONAttributeContainerInterface& container)
        : types_(types), defaults_(defaults), copier_(copier), facades_(facades), container_(container) {}
    void read(const JsonDocumentPtr& document, ChannelMap channelMap,
              const AttributeValueRetargeterMap& retargeters, NameIterator documentNamesBegin,
              NameIterator documentNamesEnd, NameIterator sessionNamesBegin) override;
    void apply() override;

    // An instrument attribute of one session instrument as the document instruments that
    // stand for it give it; a document instrument without the item gives the value the
    // attribute holds after a reset (the session is reset before the section is applied).
    // They must all agree: that is decided while the section is read.
    struct DeviceItem {
        AttributeKey key;
        std::string name;
        std::vector<std::string> sources;
        std::vector<std::optional<int32_t>> values;
    };

  private:
    AttributeTypeGetterInterface& types_;
    AttributeDefaultValueGetterInterface* defaults_;
    ImportableAttributeCopierInterface& copier_;
    AttributeFacadeFactoryInterface& facades_;
    JSONAttributeContainerInterface& container_;
};

class AttributeConfigurationEntityFactory : public ImportExportConfigurationEntityFactoryInterface,
                                            private boost::noncopyable {
  public:
    AttributeConfigurationEntityFactory(AttributeInformationInterface& information, bool forImport)
        : information_(information), container_(&entries_), facades_(container_), forImport_(forImport) {}
    ~AttributeConfigurationEntityFactory() override;

    std::string getName() override { return "attributes"; }
    std::string getSchema() override;
    std::shared_ptr<ExportableConfigurationEntityRendererInterface> createRenderer() override;
    std::shared_ptr<ImportableConfigurationEntityParserInterface> createParser() override;

  private:
    AttributeInformationInterface& information_;
    std::vector<IviAttributeBaseInterface*> entries_;
    JSONAttributeContainer container_;
    JSONAttributeFacadeFactory facades_;
    bool forImport_;
};

}  // namespace impexp
