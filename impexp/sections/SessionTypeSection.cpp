/*
 * Turns the session type number into the "sessionType" text on export and checks that text on
 * import. The renderer and the parser are each built with the session's own type, and the schema
 * text comes from the shared document schema. The parser keeps nothing from the document: its read
 * either returns or raises.
 */
#include "impexp/sections/SessionTypeSection.h"

#include "impexp/importexport/DocumentSchema.h"
#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "impexp/parser/JsonValues.h"
#include "support/qvmxl_errors.h"

namespace qvamporasharedsource {

namespace {
constexpr const char* kSynchronizedText = "SynchronizedChannels";
constexpr const char* kIndependentText = "IndependentChannels";
}  // namespace

std::string SessionTypeConfigurationEntityFactory::getSchema() {
    return impexp::sessionTypeSchemaText();
}

void SessionTypeJSONRenderer::render(impexp::WriterHelper& writer) {
    if (sessionType_ == kSynchronizedChannels) {
        writer.writeString("sessionType", kSynchronizedText);
    } else if (sessionType_ == kIndependentChannels) {
        writer.writeString("sessionType", kIndependentText);
    } else {
        // Reached for a value such as 2, which is neither 0 nor 1. The writes sit in the other
        // branches, so the writer is still untouched when this raises.
        static const qverr::ErrorSite site =
            IMPEXP_SITE("impexp/SessionTypeJSONRenderer", 23, "qvmxl::kErrorSoftwareFault");
        impexp::ErrorReport report(qvmxl::kErrorSoftwareFault, site);
        report.items().addComment("Unknown session type");
        report.raise();
    }
}

void SessionTypeJSONParser::read(const impexp::JsonDocumentPtr& document, impexp::ChannelMap,
                                 const impexp::AttributeValueRetargeterMap&, impexp::NameIterator,
                                 impexp::NameIterator, impexp::NameIterator) {
    const rapidjson::Value* member = impexp::jsonvalue::member(*document, "sessionType");
    // The member is optional here: a document without it passes unchecked, whatever the session's
    // type.
    if (member == nullptr) {
        return;
    }
    const std::string text = impexp::jsonvalue::text(*member, "sessionType");
    // The check runs one way. A session of type 0 that reads "IndependentChannels" raises, while a
    // session of type 1 accepts either text.
    if (sessionType_ == kSynchronizedChannels && text == kIndependentText) {
        static const qverr::ErrorSite site =
            IMPEXP_SITE("impexp/SessionTypeJSONParser", 33, "impexp::errors::libraryOutOfDate");
        impexp::ErrorReport report(impexp::errors::libraryOutOfDate, site);
        report.items().addComment("Cannot import a Zel session into a non-Zel session");
        report.raise();
    }
}

}  // namespace qvamporasharedsource
