#include "impexp/importexport/ImporterExporter.h"

#include <climits>
#include <cstring>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "support/ivierrors.h"

namespace impexp {
namespace {

[[noreturn]] void refuseParameter(const char* file, int line, const char* name) {
    const qverr::ErrorSite site = IMPEXP_SITE(file, line, "ivierrors::ERR_INVALID_VALUE");
    ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
    report.items().addUsage(kUsageParameterName, name);
    report.raise();
}

}  // namespace

void ImporterExporterImplementation::importFromText(const Parsers& parsers, const char* text) {
    const JsonDocumentPtr document = strings_.parse(text);
    documents_.parse(document, parsers);
}

void ImporterExporterImplementation::importFromBuffer(const Parsers& parsers, int32_t size,
                                                      const char* configuration) {
    constexpr const char* kFile = "impexp/importexport/ImporterExporterImplementation";
    if (size < 0) {
        refuseParameter(kFile, 34, "size");
    }
    if (configuration == nullptr) {
        refuseParameter(kFile, 39, "configuration");
    }
    // The text is the first size bytes; parsing stops at a NUL inside them. The parser may read
    // the text more than once (where a parse fails, the search for long numbers and a second
    // parse) and each pass runs to a NUL: over the caller's buffer, a NUL another thread
    // overwrites meanwhile would send a later pass past the size, and a text changed between the
    // passes would be parsed with numbers the search never saw. A copy is one text, ended within
    // its own memory.
    const std::string text(configuration, static_cast<size_t>(size));
    importFromText(parsers, text.c_str());
}

std::string_view ImporterExporterImplementation::renderText(const Renderers& renderers) {
    return renderer_.render(renderers);
}

void ImporterExporterImplementation::exportToWriter(const Renderers& renderers,
                                                    TextFileWriterInterface& writer) {
    const std::string_view text = renderText(renderers);
    writer.write(text.data(), text.size());
}

int32_t ImporterExporterImplementation::exportToBuffer(const Renderers& renderers, int32_t size,
                                                       char* configuration) {
    return copyToBuffer(renderText(renderers), size, configuration);
}

int32_t copyToBuffer(std::string_view text, int32_t size, char* configuration) {
    constexpr const char* kFile = "impexp/importexport/StringUtility";
    if (size < 0) {
        refuseParameter(kFile, 38, "size");
    }
    const uint64_t needed = static_cast<uint64_t>(text.size()) + 1;
    if (size == 0) {
        if (needed > static_cast<uint64_t>(INT32_MAX)) {
            static const qverr::ErrorSite site = IMPEXP_SITE(kFile, 45, "ivierrors::ERR_INVALID_VALUE");
            ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
            report.items()
                .addComment("Document too large for a buffer")
                .addUsageUInt64(kUsageMinValue, needed);
            report.raise();
        }
        return static_cast<int32_t>(needed);
    }
    if (static_cast<uint64_t>(size) < needed) {
        static const qverr::ErrorSite site = IMPEXP_SITE(kFile, 53, "errors::bufferTooSmall");
        ErrorReport report(errors::bufferTooSmall, site);
        report.items().addUsageInt32(kUsageInvalidValue, size).addUsageUInt64(kUsageMinValue, needed);
        report.raise();
    }
    // A null buffer cannot take the text.
    if (configuration == nullptr) {
        refuseParameter(kFile, 58, "configuration");
    }
    std::memcpy(configuration, text.data(), text.size());
    configuration[text.size()] = '\0';
    return 0;
}

}  // namespace impexp
