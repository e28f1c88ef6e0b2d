#include "impexp/importexport/DocumentSchema.h"

#include "impexp/importexport/JSONSchemaGenerator.h"
#include "impexp/importexport/SchemaTexts.h"
#include "support/process_lifetime.h"

namespace impexp {

// The texts below are never destroyed: an import or export of another thread may still read
// them while the process ends (support/process_lifetime.h).

const std::string& advancedSequencesSchemaText() {
    static const qvapal::NeverDestroyed<std::string> text(R"({
  "type": "array",
  "items": {
    "type": "object",
    "properties": {
      "name": {"type": "string"},
      "channel": {"type": "string"},
      "attributeIds": {"type": "array", "items": {"type": "integer"}},
      "commitStep": {
        "type": "array",
        "items": {
          "properties": {
            "id": {"type": "integer"},
            "channel": {"type": "string"},
            "name": {"type": "string"},
            "value": {}
          },
          "required": ["id", "channel", "value"]
        }
      },
      "steps": {
        "type": "array",
        "items": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "id": {"type": "integer"},
              "channel": {"type": "string"},
              "name": {"type": "string"},
              "value": {}
            },
            "required": ["id", "channel", "value"]
          }
        }
      }
    },
    "required": ["name", "channel", "attributeIds", "steps"]
  }
})");
    return *text;
}

const std::string& sessionTypeSchemaText() {
    // A pattern is a search: the value only has to contain one of the words.
    static const qvapal::NeverDestroyed<std::string> text(
        R"({"type": "string", "pattern": "SynchronizedChannels|IndependentChannels"})");
    return *text;
}

const std::string& lcrCompensationDataSchemaText() {
    // Items that are not objects pass; the section's reader refuses them itself.
    static const qvapal::NeverDestroyed<std::string> text(R"({
  "type": "array",
  "items": {
    "properties": {
      "channel": {"type": "string"},
      "data": {"type": "string"}
    },
    "required": ["channel", "data"]
  }
})");
    return *text;
}

std::string buildDocumentSchema(bool withLcrCompensationData) {
    JSONSchemaGenerator generator(qvamporazel::kDocumentSchemaText);
    generator.addSchema("attributes", qvamporazel::kAttributesSchemaText, true);
    generator.addSchema("advancedSequences", advancedSequencesSchemaText(), false);
    generator.addSchema("sessionType", sessionTypeSchemaText(), false);
    if (withLcrCompensationData) {
        generator.addSchema("lcrCompensationData", lcrCompensationDataSchemaText(), false);
    }
    return generator.generate();
}

}  // namespace impexp
