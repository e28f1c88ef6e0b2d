#include "impexp/sections/AttributeSection.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/SchemaTexts.h"
#include "impexp/importexport/errors.h"
#include "impexp/parser/JsonValues.h"
#include "support/ascii_text.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/qvmxl_errors.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace impexp {
namespace {

constexpr const char* kParserFile = "impexp/parser/AttributeJSONParser";

[[noreturn]] void refuseValue(const AttributeKey& key, const char* comment) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kParserFile, 120, "ivierrors::ERR_INVALID_VALUE");
    ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
    report.items()
        .addComment(comment)
        .addUsageUInt32(kUsageAttributeId, key.id)
        .addUsage(kUsageChannelName, key.channel.c_str());
    report.raise();
}

// An item is applied by its "id": a "name" that the session knows as another attribute's makes
// the item contradict itself (a hand edit that renamed a copied item), and which of the two was
// meant nobody can tell. A name this release does not know (another release's) is no contradiction.
void refuseOtherName(AttributeTypeGetterInterface& types, uint32_t id, const std::string& channel,
                     const std::string& name) {
    if (name.empty()) {
        return;
    }
    const std::optional<uint32_t> named = types.idNamed(name);
    if (!named.has_value() || *named == id) {
        return;
    }
    static const qverr::ErrorSite site = IMPEXP_SITE(kParserFile, 140, kInvalidAttributeConstant);
    refuseNameOfAnotherAttribute(site, jsonvalue::asWritten(name), id, types.nameOf(id),
                                 jsonvalue::asWritten(channel));
}

// A 32-bit value written signed or unsigned: -2^31 to 2^32-1.
uint32_t read32(const rapidjson::Value& value, const AttributeKey& key) {
    if (value.IsInt()) {
        return static_cast<uint32_t>(value.GetInt());
    }
    if (value.IsUint()) {
        return value.GetUint();
    }
    refuseValue(key, "Value must be an integer from -2147483648 to 4294967295");
}

// A string's text; "" for no value or one of another type.
std::string textOf(const rapidjson::Value* value) {
    return value != nullptr && value->IsString() ? std::string(value->GetString(), value->GetStringLength())
                                                 : std::string();
}

std::string nameOf(const rapidjson::Value& item) {
    return textOf(jsonvalue::member(item, "name"));
}

// The members an attribute item is read by, each the first of its name as a lookup by name
// finds it, gathered in one pass instead of one search per name for each of many items.
struct ItemMembers {
    const rapidjson::Value* id = nullptr;
    const rapidjson::Value* channel = nullptr;
    const rapidjson::Value* name = nullptr;
    const rapidjson::Value* value = nullptr;
};

ItemMembers membersOf(const rapidjson::Value& item) {
    ItemMembers found;
    if (!item.IsObject()) {
        return found;
    }
    for (auto m = item.MemberBegin(); m != item.MemberEnd(); ++m) {
        const std::string_view key(m->name.GetString(), m->name.GetStringLength());
        const rapidjson::Value** slot = key == "id"        ? &found.id
                                        : key == "channel" ? &found.channel
                                        : key == "name"    ? &found.name
                                        : key == "value"   ? &found.value
                                                           : nullptr;
        if (slot != nullptr && *slot == nullptr) {
            *slot = &m->value;
        }
    }
    return found;
}

// An item for a channel or instrument that the document's own list does not hold.
[[noreturn]] void refuseOutsideList(const JsonDocument& document, uint32_t id, const std::string& channel) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kParserFile, 330, kUnknownChannelNameConstant);
    refuseChannelOutsideList(site, "The item of attribute id " + std::to_string(id),
                             jsonvalue::asWritten(channel),
                             jsonvalue::asWritten(jsonvalue::channelList(document)));
}

// The refusal of the item of attribute `id` that names `named` (as the item writes it), saying why.
[[noreturn]] void refuseItemName(const qverr::ErrorSite& site, uint32_t id, const std::string& named,
                                 const std::string& why) {
    const std::string text = "The item of attribute id " + std::to_string(id) + " names the " + why;
    ErrorReport report(ivierrors::ERR_UNKNOWN_CHANNEL_NAME, site);
    report.items()
        .addElaboration(text.c_str())
        .addUsageUInt32(kUsageAttributeId, id)
        .addUsage(kUsageChannelName, named.c_str());
    report.raise();
}

// An item of an attribute of each channel that names an instrument (`written`, as the item writes
// it, which may differ from the session's name of it: another case, an import onto other
// instruments).
[[noreturn]] void refuseChannelAttributeOnInstrument(uint32_t id, const std::string& written) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kParserFile, 316, kUnknownChannelNameConstant);
    const std::string named = jsonvalue::asWritten(written);
    refuseItemName(site, id, named,
                   "instrument " + named +
                       ", and the attribute is one of each channel, not of an instrument: an item of it "
                       "names a channel. Nothing was changed.");
}

// The session's type of the key of an item of a document without a channel list, which goes to the
// session's channel or instrument of its name (`written`). A name the session has neither a channel
// nor an instrument of, or an instrument's name for an attribute of each channel, is refused saying
// so, as a document with a list refuses an item its list does not give.
int32_t itemTypeByName(AttributeTypeGetterInterface& types, const AttributeKey& key,
                       const std::string& written) {
    std::exception_ptr unknown;
    try {
        return types.getIviType(key);
    } catch (const qverr::Exception& e) {
        if (e.status().code != ivierrors::ERR_UNKNOWN_CHANNEL_NAME) {
            throw;
        }
        unknown = std::current_exception();
    }
    const std::vector<std::string> channels = types.sessionChannels();
    const std::string_view trimmed = qvascii::trim(written, qvascii::kWhiteSpace);
    std::string list;
    bool instrument = false;
    bool channel = false;
    for (const std::string& name : channels) {
        list += (list.empty() ? "" : ", ") + name;
        instrument = instrument || (trimmed.find('/') == std::string_view::npos &&
                                    qvsstutf8::equalNoCase(getInstrumentPart(name), std::string(trimmed)));
        channel = channel || name == key.channel;
    }
    if (instrument) {
        refuseChannelAttributeOnInstrument(key.id, written);
    }
    if (channel || channels.empty() || written.empty()) {
        // A channel of the session without the attribute, or every channel: not a matter of a name.
        std::rethrow_exception(unknown);
    }
    static const qverr::ErrorSite site = IMPEXP_SITE(kParserFile, 335, kUnknownChannelNameConstant);
    const std::string named = jsonvalue::asWritten(written);
    refuseItemName(site, key.id, named,
                   "channel " + named + ", which this session does not have (its channels are " + list +
                       "): a document without a channel list puts each item on the session's channel of "
                       "its name. Nothing was changed.");
}

// Reads the item's value by the session's type of the key into the container.
void setItemValue(JSONAttributeContainerInterface& container, const AttributeKey& key, int32_t type,
                  const JsonDocument& document, const rapidjson::Value* value,
                  const AttributeValueRetargeterMap& retargeters, NameIterator documentBegin,
                  NameIterator documentEnd, NameIterator sessionBegin) {
    static const rapidjson::Value kNull;
    const rapidjson::Value& v = value != nullptr ? *value : kNull;
    switch (type) {
        case kViInt32:
            container.setValue(key, static_cast<int>(read32(v, key)));
            break;
        case kViSession:
            container.setValue(key, static_cast<unsigned int>(read32(v, key)));
            break;
        case kViInt64:
            if (v.IsInt64()) {
                container.setValue(key, static_cast<long>(v.GetInt64()));
            } else if (v.IsUint64()) {
                container.setValue(key, static_cast<long>(v.GetUint64()));
            } else {
                refuseValue(key, "Value must be an integer");
            }
            break;
        case kViReal64:
            if (!v.IsNumber()) {
                refuseValue(key, "Value must be a number");
            }
            container.setValue(key, document.real(v));
            break;
        case kViBoolean:
            // Only what the exporter writes: 1, "true" or null written by hand for "enabled" would
            // otherwise switch something off without a word.
            if (!v.IsBool()) {
                refuseValue(key, "Value must be true or false");
            }
            container.setValue(key, static_cast<unsigned short>(v.IsTrue() ? 1 : 0));
            break;
        case kViString: {
            if (!v.IsString()) {
                refuseValue(key, "Value must be a string");
            }
            std::string text(v.GetString(), v.GetStringLength());
            if (jsonvalue::holdsNul(text)) {
                refuseValue(key, jsonvalue::kNulInTextComment);
            }
            if (documentBegin != documentEnd) {
                text = retargeters.getRetargeter(key.id).retarget(documentBegin, documentEnd, sessionBegin,
                                                                  key.channel, text);
            }
            container.setValue(key, text);
            break;
        }
        default:
            break;
    }
}

// One usage item whose value type names the attribute it belongs to.
void addAttributeValue(qverr::ElaborationWriter& out, uint32_t id, int32_t value) {
    namespace json = qverr::json;
    char* p = json::beginObject(out.pos, nullptr, out.grower);
    p = json::addString(p, "type", "usage", out.grower);
    p = json::addString(p, "usage", kUsageValue, out.grower);
    p = json::addInt32(p, "value", value, out.grower);
    p = json::beginObject(p, "value_type", out.grower);
    p = json::addString(p, "type", "enum", out.grower);
    p = json::addUInt32(p, "id", id, out.grower);
    p = json::addString(p, "value_type", "int32_t", out.grower);
    p = json::endObject(p);
    out.pos = json::endObject(p);
}

// Instrument names as the session tells them apart: without regard to case.
using DeviceItems = std::map<uint32_t, std::map<std::string, const rapidjson::Value*, NoCaseLess>>;

}  // namespace

AttributeConfigurationEntityFactory::~AttributeConfigurationEntityFactory() {
    for (IviAttributeBaseInterface* entry : entries_) {
        delete entry;
    }
}

std::string AttributeConfigurationEntityFactory::getSchema() {
    return qvamporazel::kAttributesSchemaText;
}

std::shared_ptr<ExportableConfigurationEntityRendererInterface>
AttributeConfigurationEntityFactory::createRenderer() {
    return std::make_shared<AttributeJSONRenderer>(information_, facades_, container_);
}

std::shared_ptr<ImportableConfigurationEntityParserInterface>
AttributeConfigurationEntityFactory::createParser() {
    return std::make_shared<AttributeJSONParser>(information_, forImport_ ? &information_ : nullptr,
                                                 information_, facades_, container_);
}

void AttributeJSONRenderer::render(WriterHelper& writer) {
    copier_.copyTo(facades_, container_);
    const size_t count = container_.size();
    writer.writeKey("attributes");
    writer.startArray();
    for (size_t i = 0; i < count; ++i) {
        const AttributeKey key = container_.getKey(i);
        writer.startObject();
        writer.writeUint("id", key.id);
        writer.writeString("name", container_.getName(key));
        writer.writeString("channel", key.channel);
        switch (container_.getIviType(key)) {
            case kViInt32: {
                int value = 0;
                container_.getValue(key, value);
                writer.writeInt("value", value);
                break;
            }
            case kViInt64: {
                long value = 0;
                container_.getValue(key, value);
                writer.writeInt64("value", value);
                break;
            }
            case kViReal64: {
                double value = 0;
                container_.getValue(key, value);
                writer.writeDouble("value", value);
                break;
            }
            case kViString: {
                std::string value;
                container_.getValue(key, value);
                writer.writeString("value", value);
                break;
            }
            case kViSession: {
                unsigned int value = 0;
                container_.getValue(key, value);
                writer.writeUint("value", value);
                break;
            }
            case kViBoolean: {
                unsigned short value = 0;
                container_.getValue(key, value);
                writer.writeBool("value", value);
                break;
            }
            default:
                break;
        }
        writer.endObject();
    }
    writer.endArray();
}

namespace {

// The refusal of an instrument attribute whose document instruments give different values.
[[noreturn]] void raiseConflict(const AttributeJSONParser::DeviceItem& item,
                                const std::string& sessionDevice) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kParserFile, 387, nullptr);
    ErrorReport report(errors::conflictingDeviceValues, site, false);
    for (size_t i = 0; i < item.sources.size(); ++i) {
        if (!item.values[i].has_value()) {
            continue;
        }
        report.items()
            .addUsageUInt32(kUsageAttributeId, item.key.id)
            .addUsage(kUsageSessionInstruments, item.sources[i].c_str());
        addAttributeValue(report.items(), item.key.id, *item.values[i]);
        report.items().addEmpty();
    }
    report.items().addUsage(kUsageImportingInstrument, sessionDevice.c_str());
    report.raise();
}

// The session's type of the attribute of an instrument item, asked of the session instrument
// `key` names. An attribute of each channel is no instrument's: refused naming the instrument as
// the item writes it, which may differ from the session's name of it (another case, an import onto
// other instruments).
int32_t instrumentItemType(AttributeTypeGetterInterface& types, const AttributeKey& key,
                           const rapidjson::Value& item) {
    try {
        return types.getIviType(key);
    } catch (const qverr::Exception& e) {
        if (e.status().code != ivierrors::ERR_UNKNOWN_CHANNEL_NAME) {
            throw;
        }
    }
    refuseChannelAttributeOnInstrument(key.id, textOf(jsonvalue::member(item, "channel")));
}

// Whether every value the item holds is the same.
bool agrees(const AttributeJSONParser::DeviceItem& item) {
    const std::optional<int32_t>* first = nullptr;
    for (const auto& value : item.values) {
        if (!value.has_value()) {
            continue;
        }
        if (first != nullptr && **first != *value) {
            return false;
        }
        first = &value;
    }
    return true;
}

}  // namespace

void AttributeJSONParser::read(const JsonDocumentPtr& document, ChannelMap channelMap,
                               const AttributeValueRetargeterMap& retargeters, NameIterator documentBegin,
                               NameIterator documentEnd, NameIterator sessionBegin) {
    const rapidjson::Value* items = jsonvalue::member(*document, "attributes");
    const std::set<std::string, NoCaseLess> documentDevices(documentBegin, documentEnd);
    DeviceItems deviceItems;
    std::vector<DeviceItem> agreed;

    if (items != nullptr && items->IsArray()) {
        // The items of one attribute follow each other under one name: a name found to agree
        // with an id agrees with it again in the next item, without looking it up again.
        std::string agreedName;
        uint32_t agreedId = 0;
        // The items of one attribute name the channels mostly in the map's own order: the
        // channel after the one mapped last is compared before the map is searched.
        auto lastMapped = channelMap.end();
        container_.reserve(container_.size() + items->Size());
        for (const auto& item : items->GetArray()) {
            const ItemMembers members = membersOf(item);
            const std::string written = textOf(members.channel);
            const uint32_t id = jsonvalue::attributeIdOr0(members.id, written);
            if (jsonvalue::holdsNul(written)) {
                refuseValue(AttributeKey{id, jsonvalue::asWritten(written)}, jsonvalue::kNulInTextComment);
            }
            std::string name = textOf(members.name);
            if (id != agreedId || name != agreedName) {
                refuseOtherName(types_, id, written, name);
                agreedId = id;
                agreedName = name;
            }
            // Without a list an instrument's item goes to the session's instrument of its name,
            // as a channel's does: no document instrument stands for one of the session.
            if (defaults_ != nullptr && !written.empty() && !channelMap.empty()) {
                const auto device =
                    documentDevices.find(std::string(qvascii::trim(written, qvascii::kWhiteSpace)));
                if (device != documentDevices.end()) {
                    deviceItems[id][*device] = &item;
                    continue;
                }
            }
            auto mapped = lastMapped == channelMap.end() ? channelMap.begin() : std::next(lastMapped);
            if (mapped == channelMap.end() || mapped->first != written) {
                mapped = channelMap.find(written);
            }
            if (mapped != channelMap.end()) {
                lastMapped = mapped;
            } else if (!channelMap.empty() && !written.empty()) {
                // Applied by its name, the item would reach a session channel or instrument
                // that no position of the list gives it. "" addresses every channel.
                refuseOutsideList(*document, id, written);
            }
            // Without a list the item goes to the session's channel of its name, read as the
            // session reads names.
            const AttributeKey key{id, mapped != channelMap.end() ? mapped->second
                                       : channelMap.empty()       ? types_.sessionChannelName(written)
                                                                  : written};
            const int32_t type =
                channelMap.empty() ? itemTypeByName(types_, key, written) : types_.getIviType(key);
            container_.add(key, type, std::move(name));
            setItemValue(container_, key, type, *document, members.value, retargeters, documentBegin,
                         documentEnd, sessionBegin);
        }
    }

    if (!deviceItems.empty()) {
        // Session instrument -> the document instruments that stand for it, in order of
        // first appearance along the channel map.
        std::map<std::string, std::vector<std::string>> pairing;
        for (const auto& [documentChannel, sessionChannel] : channelMap) {
            auto& sources = pairing[getInstrumentPart(sessionChannel)];
            const std::string source = getInstrumentPart(documentChannel);
            if (std::find(sources.begin(), sources.end(), source) == sources.end()) {
                sources.push_back(source);
            }
        }
        for (const auto& [sessionDevice, sources] : pairing) {
            for (const auto& [id, byDevice] : deviceItems) {
                // Only a session instrument that a document instrument with the item stands for
                // is asked about the attribute.
                const auto given = std::find_if(sources.begin(), sources.end(),
                                                [&byDevice = byDevice](const std::string& source) {
                                                    return byDevice.count(source) != 0;
                                                });
                if (given == sources.end()) {
                    // No document instrument gives it: the session keeps what its reset leaves.
                    continue;
                }
                DeviceItem device{AttributeKey{id, sessionDevice}, std::string(), sources, {}};
                if (instrumentItemType(types_, device.key, *byDevice.at(*given)) != kViInt32) {
                    static const qverr::ErrorSite site =
                        IMPEXP_SITE(kParserFile, 313, "qvmxl::kErrorSoftwareFault");
                    ErrorReport report(qvmxl::kErrorSoftwareFault, site);
                    report.items()
                        .addComment("Unsupported device attribute type")
                        .addUsage(kUsageImportingInstrument, sessionDevice.c_str());
                    report.raise();
                }
                std::optional<int32_t> afterReset;
                for (const std::string& source : sources) {
                    const auto item = byDevice.find(source);
                    if (item == byDevice.end()) {
                        // The session is reset before the section is applied: a document
                        // instrument without the item stands for the value after a reset.
                        if (!afterReset.has_value()) {
                            defaults_->getDefaultValue(device.key, afterReset.emplace());
                        }
                        device.values.push_back(*afterReset);
                        continue;
                    }
                    const rapidjson::Value* value = jsonvalue::member(*item->second, "value");
                    device.values.emplace_back(
                        value != nullptr ? static_cast<int32_t>(read32(*value, device.key)) : 0);
                    device.name = nameOf(*item->second);
                }
                if (!agrees(device)) {
                    raiseConflict(device, sessionDevice);
                }
                agreed.push_back(std::move(device));
            }
        }
    }
    // After the channel items, in the order they reach the session.
    for (const DeviceItem& device : agreed) {
        container_.add(device.key, kViInt32, device.name);
        container_.setValue(device.key, static_cast<int>(*device.values.front()));
    }
}

void AttributeJSONParser::apply() {
    copier_.copyFrom(facades_, container_);
}

}  // namespace impexp
