/*
 * Decides for each parse event whether the schema validator sees it at once, later or only as part
 * of a count. Outside the root's "attributes" array events go straight through. Inside it, an
 * object is held back until its end shows whether it is plain; plain ones are counted, others are
 * replayed. Before anything else of the array is sent, the counted items are sent as short
 * substitutes, so that the validator's position in the array stays right. The nesting depth ties
 * these states together and must follow every event, sent or not.
 */
#include "impexp/parser/SchemaFeed.h"

#include <cstring>

#include "impexp/importexport/SchemaTexts.h"

namespace impexp {
namespace {

bool named(const ParseEvent& event, const char* name, rapidjson::SizeType length) {
    // Comparing the lengths first keeps memcmp within both texts.
    return event.length == length && std::memcmp(event.text, name, length) == 0;
}

bool isInteger(ParseEvent::Kind kind) {
    return kind == ParseEvent::kInt || kind == ParseEvent::kUint || kind == ParseEvent::kInt64 ||
           kind == ParseEvent::kUint64;
}

}  // namespace

bool attributeItemsMaySkip(const rapidjson::Value& schema) {
    if (!schema.IsObject()) {
        return false;
    }
    const rapidjson::Value* properties = nullptr;
    for (const auto& member : schema.GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        if (name == "properties") {
            properties = &member.value;
        } else if (name != "type" && name != "required") {
            // Any other keyword at the root might look at the items or change what the validator
            // does with them, so skipping is off for the whole schema.
            return false;
        }
    }
    if (properties == nullptr || !properties->IsObject()) {
        return false;
    }
    const rapidjson::Value* attributes = nullptr;
    for (const auto& member : properties->GetObject()) {
        if (member.name == "attributes") {
            // With two entries of this name it is not clear which one the validator would apply,
            // so neither is trusted for skipping.
            if (attributes != nullptr) {
                return false;
            }
            attributes = &member.value;
        }
    }
    rapidjson::Document own;
    own.Parse(qvamporazel::kAttributesSchemaText.c_str(), qvamporazel::kAttributesSchemaText.size());
    // The library compares objects without regard to member order, but arrays element by element.
    // If the section's text does not parse, the answer is false and every item is validated.
    return attributes != nullptr && !own.HasParseError() && *attributes == own;
}

void SchemaFeed::feed(const ParseEvent& event) {
    if (validator_ == nullptr) {
        return;
    }
    if (!inItems_) {
        // This reads the flag set by the event before, so it must run before the flag is set anew.
        // For {"attributes":[ the key at depth 1 sets the flag and the array start then enters;
        // with any other value after the key the flag just drops.
        const bool enters = attributesNext_ && event.kind == ParseEvent::kStartArray;
        attributesNext_ =
            skip_ && depth_ == 1 && event.kind == ParseEvent::kKey && named(event, "attributes", 10);
        send(event);
        follow(event);
        // Set only after the array start was sent and followed, so the depth is 2 while directly
        // inside the array.
        inItems_ = enters;
        return;
    }
    if (keeping_) {
        switch (event.kind) {
            case ParseEvent::kStartObject:
            case ParseEvent::kStartArray:
                // A member that is an object or array: the item goes to the validator as it is.
                keeping_ = false;
                passing_ = true;
                sendKept();
                send(event);
                follow(event);
                return;
            case ParseEvent::kEndObject:
                keeping_ = false;
                // The depth returns to 2 whether the item is counted or sent.
                follow(event);
                if (plain_ && seen_ == (kId | kChannel | kValue)) {
                    ++counted_;
                    return;
                }
                // The end event was not put among the kept ones, so it is sent after them.
                sendKept();
                send(event);
                return;
            case ParseEvent::kKey:
                keep(event);
                // Remembers which member the next event's value belongs to; the value itself
                // carries no name.
                member_ = named(event, "id", 2)        ? kId
                          : named(event, "channel", 7) ? kChannel
                          : named(event, "value", 5)   ? kValue
                                                       : kOther;
                return;
            default:
                keep(event);
                // One bad value settles it for the item: with {"id":1,"id":"x"} the second id
                // makes it not plain, although an id was seen. The value member may be any scalar,
                // null included.
                plain_ = plain_ && (member_ != kId || isInteger(event.kind)) &&
                         (member_ != kChannel || event.kind == ParseEvent::kString);
                seen_ |= member_;
                return;
        }
    }
    if (passing_) {
        send(event);
        follow(event);
        // The item is over when its closing event brings the depth back to 2.
        passing_ = depth_ > 2;
        return;
    }
    // Directly in the array: the next element starts, or the array ends. The validator's end of
    // the array does not depend on items it took, so counted ones that no element follows stay
    // unsent.
    if (event.kind == ParseEvent::kEndArray) {
        counted_ = 0;
        inItems_ = false;
        // The event's length is the parser's count of all elements, including those the validator
        // was not shown.
        send(event);
        follow(event);
        return;
    }
    if (event.kind == ParseEvent::kStartObject) {
        // The opening brace is followed here, when it is kept, so replaying it later must not
        // follow it again.
        follow(event);
        keeping_ = true;
        kept_.clear();
        member_ = kOther;
        seen_ = 0;
        plain_ = true;
        keep(event);
        return;
    }
    // In an array of two plain items and then 5, two substitutes go first and the validator meets
    // 5 at index 2.
    sendCounted();
    send(event);
    follow(event);
    // True only for a nested array, which raised the depth to 3; a scalar is finished with this
    // one event.
    passing_ = depth_ > 2;
}

void SchemaFeed::send(const ParseEvent& event) {
    if (validator_ == nullptr) {
        return;
    }
    rapidjson::SchemaValidator& v = *validator_;
    bool taken = false;
    switch (event.kind) {
        case ParseEvent::kNull:
            taken = v.Null();
            break;
        case ParseEvent::kBool:
            taken = v.Bool(event.flag);
            break;
        case ParseEvent::kInt:
            // Accept calls the validator method that fits the number itself, so a kInt64 event
            // holding 5 arrives as an int, as it would from a document value.
            taken = rapidjson::Value(static_cast<int>(event.integer)).Accept(v);
            break;
        case ParseEvent::kUint:
            taken = rapidjson::Value(static_cast<unsigned>(event.unsignedInteger)).Accept(v);
            break;
        case ParseEvent::kInt64:
            taken = rapidjson::Value(event.integer).Accept(v);
            break;
        case ParseEvent::kUint64:
            taken = rapidjson::Value(event.unsignedInteger).Accept(v);
            break;
        case ParseEvent::kDouble:
            taken = rapidjson::Value(event.real).Accept(v);
            break;
        case ParseEvent::kString:
            taken = v.String(event.text, event.length, true);
            break;
        case ParseEvent::kKey:
            taken = v.Key(event.text, event.length, true);
            break;
        case ParseEvent::kStartObject:
            taken = v.StartObject();
            break;
        case ParseEvent::kEndObject:
            taken = v.EndObject(event.length);
            break;
        case ParseEvent::kStartArray:
            taken = v.StartArray();
            break;
        case ParseEvent::kEndArray:
            taken = v.EndArray(event.length);
            break;
    }
    if (!taken) {
        // Dropping the pointer makes valid() false and turns later sends into no-ops; the
        // validator object keeps its error for the caller.
        validator_ = nullptr;
    }
}

void SchemaFeed::sendCounted() {
    // Any item the validator takes leaves it as every other does; this one is the shortest.
    for (; counted_ > 0 && validator_ != nullptr; --counted_) {
        ParseEvent event;
        event.kind = ParseEvent::kStartObject;
        send(event);
        const struct {
            const char* key;
            rapidjson::SizeType length;
            ParseEvent::Kind value;
        } members[] = {{"id", 2, ParseEvent::kInt},
                       {"channel", 7, ParseEvent::kString},
                       {"value", 5, ParseEvent::kNull}};
        for (const auto& member : members) {
            event = ParseEvent{};
            event.kind = ParseEvent::kKey;
            event.text = member.key;
            event.length = member.length;
            send(event);
            // Without this reset the value would inherit the key's length, 7 for "channel", while
            // its text is empty.
            event = ParseEvent{};
            event.kind = member.value;
            event.text = "";
            send(event);
        }
        event = ParseEvent{};
        event.kind = ParseEvent::kEndObject;
        // Must equal the number of members sent above.
        event.length = 3;
        send(event);
    }
    // A refusal leaves the loop early, with items still counted.
    counted_ = 0;
}

void SchemaFeed::keep(const ParseEvent& event) {
    kept_.push_back(event);
}

void SchemaFeed::sendKept() {
    // Counted items stood before this one in the array, so they have to reach the validator first.
    sendCounted();
    for (const ParseEvent& event : kept_) {
        send(event);
    }
}

// Kept apart from send because counted items change the depth without being sent, and substitutes
// are sent without changing it.
void SchemaFeed::follow(const ParseEvent& event) {
    if (event.kind == ParseEvent::kStartObject || event.kind == ParseEvent::kStartArray) {
        ++depth_;
    } else if (event.kind == ParseEvent::kEndObject || event.kind == ParseEvent::kEndArray) {
        --depth_;
    }
}

}  // namespace impexp
