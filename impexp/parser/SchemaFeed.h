// Hands the events of a text being parsed to a schema's validator as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "impexp/json/rapidjson.h"

namespace impexp {

// Whether a validator of `schema` may be spared the plain items of the document's "attributes"
// array (SchemaFeed): only a schema whose root is an object with named properties and nothing
// else that could see an item (no combination, pattern or dependency), whose "attributes"
// property is the attributes section's own schema.
bool attributeItemsMaySkip(const rapidjson::Value& schema);

// One parse event as the validator takes it. A number is the value the document makes of it.
struct ParseEvent {
    enum Kind : uint8_t {
        kNull,
        kBool,
        kInt,
        kUint,
        kInt64,
        kUint64,
        kDouble,
        kString,
        kKey,
        kStartObject,
        kEndObject,
        kStartArray,
        kEndArray
    };
    Kind kind = kNull;
    bool flag = false;               // a Bool's value
    rapidjson::SizeType length = 0;  // a text's length, an end's count of members or elements
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double real = 0;
    const char* text = nullptr;
};

// Feeds every event to the validator, in the order of the text, until it refuses one; from then
// on it takes nothing more, and its refusal stays as it was made. Where allowed, an item of the
// root's "attributes" array that the attributes section's schema takes whatever surrounds it (an
// object of scalar members whose every "id" is an integer and every "channel" a text, with all
// three of "id", "channel" and "value") is counted instead: the validator sees the count as items
// of that kind only where it must see another item or value of the array, which then stands at
// its own place. The validator keeps nothing of an item it took but the place of the next one, so
// it meets the same first fault with the same texts as when it sees every item, in a fraction of
// the time: such items are nearly the whole of a document.
class SchemaFeed {
  public:
    SchemaFeed(rapidjson::SchemaValidator& validator, bool skipAttributeItems)
        : validator_(&validator), skip_(skipAttributeItems) {}

    // Whether the validator took every event so far.
    bool valid() const { return validator_ != nullptr; }

    // An event's text stays where it is until the parse ends (the text is parsed in place): an
    // item's events are kept as they came.
    void feed(const ParseEvent& event);

  private:
    enum Member : uint8_t { kId = 1, kChannel = 2, kValue = 4, kOther = 0 };

    // Hands one event to the validator; a refusal ends the feed.
    void send(const ParseEvent& event);
    void sendCounted();
    void keep(const ParseEvent& event);
    // The item kept so far goes to the validator after the counted ones.
    void sendKept();
    void follow(const ParseEvent& event);

    rapidjson::SchemaValidator* validator_;
    const bool skip_;
    // Open objects and arrays; the root is at 1 once it opened.
    size_t depth_ = 0;
    bool attributesNext_ = false;
    // In the root's "attributes" array (at depth 2 and below).
    bool inItems_ = false;
    // In an item object whose events are kept, not yet sent.
    bool keeping_ = false;
    // In an item (or another value of the array) whose events go to the validator at once.
    bool passing_ = false;
    size_t counted_ = 0;
    // The kept item's events.
    std::vector<ParseEvent> kept_;
    uint8_t member_ = kOther;
    uint8_t seen_ = 0;
    bool plain_ = true;
};

}  // namespace impexp
