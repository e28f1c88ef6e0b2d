// The fixed JSON schema texts of attribute configuration documents, created when the
// library is loaded and never changed.
#pragma once

#include <string>

namespace qvamporazel {

// The document header: versions, time stamp, session, generator and devices.
extern const std::string kDocumentSchemaText;
// The value of the "attributes" section.
extern const std::string kAttributesSchemaText;

}  // namespace qvamporazel
