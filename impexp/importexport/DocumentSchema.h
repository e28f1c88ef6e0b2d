// The schema texts of the sections other than "attributes", and the schema of a whole
// document as an importer-exporter assembles it.
#pragma once

#include <string>

namespace impexp {

// Each is built once per process on first use.
const std::string& advancedSequencesSchemaText();
const std::string& sessionTypeSchemaText();
const std::string& lcrCompensationDataSchemaText();

// The header schema with the sections in the order attributes (required),
// advancedSequences, sessionType and, with LCR compensation data, lcrCompensationData,
// as compact text.
std::string buildDocumentSchema(bool withLcrCompensationData);

}  // namespace impexp
