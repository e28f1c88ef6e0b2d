// The import and export of an independent-channels session: the factory the session
// owns, and the importer-exporter it makes for every single call.
#pragma once

#include <memory>
#include <vector>

#include <boost/noncopyable.hpp>

#include "impexp/importexport/ImporterExporter.h"
#include "impexp/sections/AdvancedSequenceSection.h"
#include "impexp/sections/LCRCompensationSection.h"
#include "impexp/sections/SessionTypeSection.h"
#include "impexp/session/SessionAdaptors.h"
#include "impexp/session/SessionAttributes.h"
#include "zel/childSessionManager.h"
#include "zel/session/ConfigurationHeader.h"

namespace qvamporazel {

class ImporterExporter : public impexp::ImporterExporterInterface, private boost::noncopyable {
  public:
    ImporterExporter(ImportExportSessionInterface& session, const impexp::ConfigurationHeader& header,
                     std::unique_ptr<AdvancedSequenceAccessor> accessor,
                     std::unique_ptr<AdvancedSequenceCreator> creator,
                     std::unique_ptr<LCRCompensationAccessor> lcrAccessor,
                     impexp::ExportableAttributeInformation& information, bool withLcrCompensation,
                     impexp::JSONStringParser& strings, rapidjson::StringBuffer& documentBuffer);

    // Imports read and check the whole document first; only then are the session's
    // attributes reset and the sections applied.
    void importFromBuffer(int32_t size, const char* configuration) override;
    int32_t exportToBuffer(int32_t size, char* configuration) override;
    void importFromFile(const char* path) override;
    // The document is rendered whole before the file is opened (TextFileWriter says how
    // it is written).
    void exportToFile(const char* path) override;
    void addAttributeValueRetargeter(int32_t id,
                                     std::shared_ptr<impexp::StringRetargeter> retargeter) override;

  private:
    impexp::Parsers parsers(impexp::ImportExportConfigurationEntityFactoryInterface& attributes);
    impexp::Renderers renderers(impexp::ImportExportConfigurationEntityFactoryInterface& attributes);

    std::unique_ptr<AdvancedSequenceAccessor> accessor_;
    std::unique_ptr<AdvancedSequenceCreator> creator_;
    std::unique_ptr<LCRCompensationAccessor> lcrAccessor_;
    impexp::ConfigurationHeader header_;
    IviAttributeInfo attributeInfo_;
    AttributeSetter setter_;
    qvamporasharedsource::AdvancedSequenceConfigurationEntityFactory sequences_;
    qvamporasharedsource::SessionTypeConfigurationEntityFactory sessionType_;
    bool withLcrCompensation_;
    qvamporasharedsource::LCRCompensationFactory lcrCompensation_;
    impexp::UTCTimeGetter clock_;
    impexp::ExportableAttributeInformation& information_;
    impexp::JSONDocumentParser documents_;
    impexp::ConfigurationBufferRenderer renderer_;
    impexp::ImporterExporterImplementation engine_;
};

class ImporterExporterFactoryInterface {
  public:
    virtual ~ImporterExporterFactoryInterface() = default;
    virtual std::unique_ptr<impexp::ImporterExporterInterface> create(
        ImportExportSessionInterface& session) const = 0;
};

// Built when the session is opened; what it makes on the first call (the attribute pairs, the
// channels that hold compensation data, the read schema) stays as it is afterwards.
class ImporterExporterFactory : public ImporterExporterFactoryInterface, private boost::noncopyable {
  public:
    ImporterExporterFactory(const ChildAttributeQueryInterface& engine,
                            const zel::ChildSessionManagerInterface& children,
                            const ChannelNamesInterface& channels,
                            std::unique_ptr<impexp::ConfigurationHeader> header, bool withLcrCompensation)
        : engine_(engine),
          children_(children),
          channels_(channels),
          header_(std::move(header)),
          withLcrCompensation_(withLcrCompensation) {}

    // Calls on one session come one at a time (each holds the session): the importer-exporter
    // of one call is gone before the next call asks for its own.
    std::unique_ptr<impexp::ImporterExporterInterface> create(
        ImportExportSessionInterface& session) const override;

  private:
    // The session's attribute and channel pairs with their facades and index, made on the first
    // call and kept for every later one: the pairs follow from the instruments and channels,
    // which stay the session's own, and a large session has many thousands of them.
    struct Attributes {
        Attributes(ImportExportSessionInterface& session,
                   qvamporasharedsource::AdvancedSequenceAccessorInterface& accessor)
            : facadeFactory(session, accessor) {}
        AttributeFacadeFactory facadeFactory;
        std::vector<impexp::AttributeKey> pairs;
        std::unique_ptr<impexp::ExportableAttributeInformation> information;
        std::unique_ptr<LCRCompensationChannels> lcrChannels;
    };
    // The session's Attributes, bound to this call's view of the session and accessor.
    Attributes& attributesFor(ImportExportSessionInterface& session,
                              qvamporasharedsource::AdvancedSequenceAccessorInterface& accessor) const;

    const ChildAttributeQueryInterface& engine_;
    const zel::ChildSessionManagerInterface& children_;
    const ChannelNamesInterface& channels_;
    std::unique_ptr<impexp::ConfigurationHeader> header_;
    bool withLcrCompensation_;
    mutable std::unique_ptr<Attributes> attributes_;
    // The document schema, read on the first call and used by every later import: it is the same
    // for every document of the session, and reading it was a fixed cost of each call.
    mutable std::unique_ptr<impexp::JSONStringParser> strings_;
    // Every export of the session renders into this one buffer (the renderer says why).
    mutable rapidjson::StringBuffer documentBuffer_;
};

// The terminal attributes whose values name instruments and engines, and the merged
// channels attribute whose value is a channel list.
extern const uint32_t kTerminalAttributes[16];

}  // namespace qvamporazel
