#include "impexp/session/ImporterExporter.h"

#include "impexp/importexport/DocumentSchema.h"
#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "impexp/sections/AttributeSection.h"
#include "support/sync/cancellation.h"

namespace qvamporazel {

const uint32_t kTerminalAttributes[16] = {
    1150023,  // digital edge start trigger input terminal
    1150024,  // exported start trigger output terminal
    1150032,  // digital edge source trigger input terminal
    1150033,  // exported source trigger output terminal
    1150036,  // digital edge measure trigger input terminal
    1150037,  // exported measure trigger output terminal
    1150028,  // digital edge sequence advance trigger input terminal
    1150029,  // exported sequence advance trigger output terminal
    1150097,  // digital edge pulse trigger input terminal
    1150098,  // exported pulse trigger output terminal
    1150043,  // source complete event output terminal
    1150047,  // measure complete event output terminal
    1150040,  // sequence iteration complete event output terminal
    1150050,  // sequence engine done event output terminal
    1150099,  // pulse complete event output terminal
    1150102,  // ready for pulse trigger event output terminal
};

ImporterExporter::ImporterExporter(ImportExportSessionInterface& session,
                                   const impexp::ConfigurationHeader& header,
                                   std::unique_ptr<AdvancedSequenceAccessor> accessor,
                                   std::unique_ptr<AdvancedSequenceCreator> creator,
                                   std::unique_ptr<LCRCompensationAccessor> lcrAccessor,
                                   impexp::ExportableAttributeInformation& information,
                                   bool withLcrCompensation, impexp::JSONStringParser& strings,
                                   rapidjson::StringBuffer& documentBuffer)
    : accessor_(std::move(accessor)),
      creator_(std::move(creator)),
      lcrAccessor_(std::move(lcrAccessor)),
      header_(header),
      setter_(session),
      sequences_(*accessor_, attributeInfo_, *creator_, setter_, qvamporasharedsource::kIndependentChannels),
      sessionType_(qvamporasharedsource::kIndependentChannels),
      withLcrCompensation_(withLcrCompensation),
      lcrCompensation_(*lcrAccessor_),
      information_(information),
      documents_(header_),
      renderer_(header_, clock_, documentBuffer),
      engine_(strings, documents_, renderer_) {
    // Nothing of the session changes before the whole document was read and checked; what
    // the session refuses after that leaves it reset. A reset keeps the sequences (without their
    // steps): they go too, so that the session holds the document's sequences and no other, and
    // an import of an export exports the same document again.
    documents_.setReset([&session, this] {
        session.ResetAllAttributes();
        creator_->deleteAll();
    });
}

impexp::Parsers ImporterExporter::parsers(
    impexp::ImportExportConfigurationEntityFactoryInterface& attributes) {
    impexp::Parsers list{sessionType_.createParser(), sequences_.createParser(), attributes.createParser()};
    if (withLcrCompensation_) {
        list.push_back(lcrCompensation_.createParser());
    }
    return list;
}

impexp::Renderers ImporterExporter::renderers(
    impexp::ImportExportConfigurationEntityFactoryInterface& attributes) {
    impexp::Renderers list{attributes.createRenderer(), sequences_.createRenderer(),
                           sessionType_.createRenderer()};
    if (withLcrCompensation_) {
        list.push_back(lcrCompensation_.createRenderer());
    }
    return list;
}

void ImporterExporter::importFromBuffer(int32_t size, const char* configuration) {
    impexp::AttributeConfigurationEntityFactory attributes(information_, true);
    // Resetting and applying run on the children, on threads of the call's own where there are
    // several: a cancellation there would end them between the reset and the document.
    const qvapal::CancellationDeferred deferred;
    engine_.importFromBuffer(parsers(attributes), size, configuration);
}

int32_t ImporterExporter::exportToBuffer(int32_t size, char* configuration) {
    impexp::AttributeConfigurationEntityFactory attributes(information_, false);
    return engine_.exportToBuffer(renderers(attributes), size, configuration);
}

void ImporterExporter::importFromFile(const char* path) {
    impexp::AttributeConfigurationEntityFactory attributes(information_, true);
    const impexp::Parsers list = parsers(attributes);
    // The file is closed before the session is reset and the document applied: nothing of it
    // stays open through that stretch, which holds a thread's cancellation off.
    // The parser reads up to the first NUL. NULs that end the file are a saved buffer's
    // terminator; anything after a NUL would be left unread and the file taken as whole.
    bool textAfterNul = false;
    size_t strayAt = 0;
    const std::string text = [&] {
        impexp::TextFileReader reader(path);
        std::string read = reader.readBeforeNul(textAfterNul);
        strayAt = reader.textAfterNulAt();
        return read;
    }();
    if (textAfterNul) {
        // Mostly a saved buffer, whose NUL an editor followed with a line end: say where.
        const std::string said = "The document ends with a NUL character at byte " +
                                 std::to_string(text.size()) + ", but text follows it from byte " +
                                 std::to_string(strayAt) + ": only NULs may follow the document";
        static const qverr::ErrorSite site =
            IMPEXP_SITE("impexp/session/ImporterExporter", 95, "errors::corruptedFormat");
        impexp::ErrorReport report(impexp::errors::corruptedFormat, site);
        report.items().addElaboration(said.c_str()).addUsage(impexp::kUsageFilePath, path);
        report.raise();
    }
    const qvapal::CancellationDeferred deferred;
    try {
        engine_.importFromText(list, text.c_str());
    } catch (const qverr::Exception& e) {
        // A text that is no document says so without a place: the path at least.
        if (e.status().code == impexp::errors::corruptedFormat) {
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, e.status())
                .addUsage(impexp::kUsageFilePath, path);
        }
        throw;
    }
}

void ImporterExporter::exportToFile(const char* path) {
    impexp::AttributeConfigurationEntityFactory attributes(information_, false);
    const impexp::Renderers list = renderers(attributes);
    // The whole document first: what the path names is opened only for a complete text.
    const std::string_view text = engine_.renderText(list);
    impexp::TextFileWriter writer(path);
    writer.write(text.data(), text.size());
}

void ImporterExporter::addAttributeValueRetargeter(int32_t id,
                                                   std::shared_ptr<impexp::StringRetargeter> retargeter) {
    documents_.addAttributeValueRetargeter(id, std::move(retargeter));
}

ImporterExporterFactory::Attributes& ImporterExporterFactory::attributesFor(
    ImportExportSessionInterface& session,
    qvamporasharedsource::AdvancedSequenceAccessorInterface& accessor) const {
    if (attributes_ != nullptr) {
        attributes_->facadeFactory.bind(session, accessor);
        return *attributes_;
    }
    auto made = std::make_unique<Attributes>(session, accessor);
    made->pairs = getExportableAttributeChannels(engine_, children_.begin(), children_.end(), channels_);
    made->information = std::make_unique<impexp::ExportableAttributeInformation>(
        createAttributeFacades(made->facadeFactory, made->pairs), sessionWidePairs(), made->facadeFactory);
    made->lcrChannels = std::make_unique<LCRCompensationChannels>(channels_, made->pairs);
    attributes_ = std::move(made);
    return *attributes_;
}

std::unique_ptr<impexp::ImporterExporterInterface> ImporterExporterFactory::create(
    ImportExportSessionInterface& session) const {
    auto accessor = std::make_unique<AdvancedSequenceAccessor>(session, channels_);
    auto creator = std::make_unique<AdvancedSequenceCreator>(session, channels_);
    Attributes& attributes = attributesFor(session, *accessor);
    auto lcrAccessor = std::make_unique<LCRCompensationAccessor>(session, *attributes.lcrChannels);
    if (strings_ == nullptr) {
        strings_ = std::make_unique<impexp::JSONStringParser>(impexp::buildDocumentSchema(withLcrCompensation_));
    }

    auto importerExporter = std::make_unique<ImporterExporter>(session, *header_, std::move(accessor),
                                                               std::move(creator), std::move(lcrAccessor),
                                                               *attributes.information, withLcrCompensation_,
                                                               *strings_, documentBuffer_);
    const auto terminals = std::make_shared<impexp::FullyQualifiedAttributeValueRetargeter>(
        impexp::FullyQualifiedAttributeValueRetargeter::kTerminalNames);
    for (const uint32_t id : kTerminalAttributes) {
        importerExporter->addAttributeValueRetargeter(static_cast<int32_t>(id), terminals);
    }
    importerExporter->addAttributeValueRetargeter(
        static_cast<int32_t>(kAttrMergedChannels),
        std::make_shared<impexp::FullyQualifiedAttributeValueRetargeter>(
            impexp::FullyQualifiedAttributeValueRetargeter::kChannelList));
    return importerExporter;
}

}  // namespace qvamporazel
