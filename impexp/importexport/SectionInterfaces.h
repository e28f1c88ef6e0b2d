// The three faces of one document section: its factory, its writer and its reader. The
// document renderer and parser reach the sections only through these.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "impexp/importexport/Retargeting.h"
#include "impexp/importexport/WriterHelper.h"
#include "impexp/parser/JSONStringParser.h"

namespace impexp {

class ExportableConfigurationEntityRendererInterface {
  public:
    virtual ~ExportableConfigurationEntityRendererInterface() = default;
    // Writes the section's key and value into the open root object, or nothing at all.
    virtual void render(WriterHelper& writer) = 0;
};

class ImportableConfigurationEntityParserInterface {
  public:
    virtual ~ImportableConfigurationEntityParserInterface() = default;
    // Reads the section from the document and checks it whole, keeping what it will apply;
    // the session is not changed. The channel map goes from document channel to session
    // channel; the i-th document instrument name is paired with the i-th session instrument
    // name.
    virtual void read(const JsonDocumentPtr& document, ChannelMap channelMap,
                      const AttributeValueRetargeterMap& retargeters, NameIterator documentNamesBegin,
                      NameIterator documentNamesEnd, NameIterator sessionNamesBegin) = 0;
    // Applies what read took in to the session; only the session can refuse it now.
    virtual void apply() = 0;

    // read, then apply.
    void parse(const JsonDocumentPtr& document, ChannelMap channelMap,
               const AttributeValueRetargeterMap& retargeters, NameIterator documentNamesBegin,
               NameIterator documentNamesEnd, NameIterator sessionNamesBegin) {
        read(document, std::move(channelMap), retargeters, documentNamesBegin, documentNamesEnd,
             sessionNamesBegin);
        apply();
    }
};

class ImportExportConfigurationEntityFactoryInterface {
  public:
    virtual ~ImportExportConfigurationEntityFactoryInterface() = default;
    // The section's key in the document's root object.
    virtual std::string getName() = 0;
    // The JSON schema of the section's value.
    virtual std::string getSchema() = 0;
    virtual std::shared_ptr<ExportableConfigurationEntityRendererInterface> createRenderer() = 0;
    virtual std::shared_ptr<ImportableConfigurationEntityParserInterface> createParser() = 0;
};

using Renderers = std::vector<std::shared_ptr<ExportableConfigurationEntityRendererInterface>>;
using Parsers = std::vector<std::shared_ptr<ImportableConfigurationEntityParserInterface>>;

}  // namespace impexp
