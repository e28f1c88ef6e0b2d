/*
 * Holds two JSON schemas as raw string literals, one for the header members of a document and one
 * for its list of attribute records. The compiler sees only text here, so a misplaced brace or
 * comma still builds and shows up when the text is parsed as a schema.
 */
#include "impexp/importexport/SchemaTexts.h"

namespace qvamporazel {

// Members the schema does not name are allowed at every level: no "additionalProperties".
const std::string kDocumentSchemaText = R"({
  "type": "object",
  "properties": {
    "formatVersion": {"type": "integer"},
    "oldestCompatibleFormatVersion": {"type": "integer"},
    "timeStamp": {"type": "string"},
    "session": {
      "type": "object",
      "properties": {
        "resourceName": {"type": "string"},
        "channels": {"type": "string"},
        "optionString": {"type": "string"}
      },
      "required": ["channels", "optionString"]
    },
    "generatedBy": {
      "type": "object",
      "properties": {
        "name": {"type": "string"},
        "version": {"type": "string"}
      },
      "required": ["name", "version"]
    },
    "devices": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "alias": {"type": "string"},
          "modelNumber": {"type": "integer"}
        },
        "required": ["modelNumber"]
      }
    }
  },
  "required": ["formatVersion", "oldestCompatibleFormatVersion", "timeStamp", "session", "generatedBy", "devices"]
})";

// The empty schema of "value" accepts any JSON type, null included, but the member itself must be
// present. An empty array passes too.
const std::string kAttributesSchemaText = R"({
  "type": "array",
  "items": {
    "type": "object",
    "properties": {
      "id": {"type": "integer"},
      "channel": {"type": "string"},
      "value": {}
    },
    "required": ["id", "channel", "value"]
  }
})";

}  // namespace qvamporazel
