/*
 * Renders a whole document as indented JSON into one reused buffer, writing the header, session,
 * generator and devices itself and leaving the rest of the top-level object to the given
 * renderers.
 */
#include "impexp/importexport/ConfigurationBufferRenderer.h"

#include "impexp/importexport/SchemaTexts.h"

namespace impexp {

ConfigurationBufferRenderer::~ConfigurationBufferRenderer() {
    // The size is that of the last document rendered; assigning an empty buffer gives the memory
    // of a large one back.
    if (buffer_.GetSize() > kLargestKeptDocument) {
        buffer_ = rapidjson::StringBuffer();
    }
}

std::string_view ConfigurationBufferRenderer::render(const Renderers& renderers) {
    // Drops the previous text, so a view returned by an earlier call must no longer be used.
    buffer_.Clear();
    PrettyWriter pretty(buffer_);
    configureDocumentWriter(pretty);
    WriterHelper writer(pretty);

    writer.startObject();
    writer.writeInt("formatVersion", header_.formatVersion);
    writer.writeInt("oldestCompatibleFormatVersion", header_.oldestCompatibleFormatVersion);
    writer.writeString("timeStamp", clock_.getUTCTime());

    writer.writeKey("session");
    writer.startObject();
    writer.writeString("resourceName", header_.resourceName);
    writer.writeString("channels", header_.channels);
    writer.writeString("optionString", header_.optionString);
    writer.endObject();

    writer.writeKey("generatedBy");
    writer.startObject();
    writer.writeString("name", kGeneratorName);
    writer.writeString("version", qvamporazel::kProductVersion);
    writer.endObject();

    writer.writeKey("devices");
    writer.startArray();
    for (const DeviceEntry& device : header_.devices) {
        writer.startObject();
        writer.writeString("alias", device.alias);
        writer.writeInt("modelNumber", device.modelNumber);
        writer.endObject();
    }
    writer.endArray();

    // The top-level object is still open: each renderer adds its members in the given order and
    // must close whatever it opens.
    for (const auto& renderer : renderers) {
        renderer->render(writer);
    }
    writer.endObject();
    return {buffer_.GetString(), buffer_.GetSize()};
}

}  // namespace impexp
