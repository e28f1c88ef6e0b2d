// The fixed texts of attribute configuration documents: the schemas a document is checked
// against and the version it names as its maker. They belong to the plug-in library alone and
// are built when it is loaded, among its start-up objects (startup/startup.cpp, which defines
// them in that library's copy only), and never changed.
#pragma once

#include <string>

namespace qvamporazel {

// Written by the attribute configuration export into its "generatedBy" record.
extern const char* const kProductVersion;
// The schema of an attribute configuration document's header, and of its "attributes"
// section; the import and export assemble a document's schema from them.
extern const std::string& kDocumentSchemaText;
extern const std::string& kAttributesSchemaText;

}  // namespace qvamporazel
