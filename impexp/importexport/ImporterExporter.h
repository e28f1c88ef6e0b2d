// One import or export of a session's attribute configuration: the document sections in
// their order, the schema assembled for them, and the buffer and file forms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/noncopyable.hpp>

#include "impexp/file/TextFile.h"
#include "impexp/importexport/ConfigurationBufferRenderer.h"
#include "impexp/parser/JSONDocumentParser.h"
#include "impexp/parser/JSONStringParser.h"
#include "zel/session/ImporterExporterInterface.h"

namespace impexp {

// Joins text, parser and renderer. The document is parsed, validated and its header
// checked before any section runs; it is rendered whole before anything is written.
class ImporterExporterImplementation {
  public:
    ImporterExporterImplementation(JSONStringParserInterface& strings, JSONDocumentParserInterface& documents,
                                   ConfigurationBufferRendererInterface& renderer)
        : strings_(strings), documents_(documents), renderer_(renderer) {}

    void importFromText(const Parsers& parsers, const char* text);
    void importFromBuffer(const Parsers& parsers, int32_t size, const char* configuration);
    // The text stays valid until the next render or the renderer's end.
    std::string_view renderText(const Renderers& renderers);
    void exportToWriter(const Renderers& renderers, TextFileWriterInterface& writer);
    int32_t exportToBuffer(const Renderers& renderers, int32_t size, char* configuration);

  private:
    JSONStringParserInterface& strings_;
    JSONDocumentParserInterface& documents_;
    ConfigurationBufferRendererInterface& renderer_;
};

// Copies a rendered document into a caller buffer by the buffer rules: a negative size
// is refused, size 0 asks for the size, a smaller buffer is refused untouched.
int32_t copyToBuffer(std::string_view text, int32_t size, char* configuration);

}  // namespace impexp
