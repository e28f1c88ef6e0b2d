/*
 * Writes the advanced sequences of a session to JSON and rebuilds them from it. On export the
 * renderer asks the accessor for one sequence after another and writes, step by step, the
 * user-authored values that the facade factory can wrap. On import read() checks the document and
 * fills sequences_ without calling the creator or the setter; apply() then creates the sequences
 * and writes their values, so it has work only after a read(). A document that breaks a rule is
 * refused by raising an error report, and the code after such a refusal relies on control not
 * coming back.
 */
#include "impexp/sections/AdvancedSequenceSection.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "impexp/importexport/DocumentSchema.h"
#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "impexp/parser/JsonValues.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/qvmxl_errors.h"

namespace qvamporasharedsource {
namespace {

using impexp::AttributeKey;
using impexp::AttributePtr;

// Binds one attribute of one step to its place in the accessor. It stores where the value is, not
// the value, so each getValue() or wasSetByUser() asks the accessor again. T has to match the type
// the information table gives for the key, because writeStep() picks its cast from getIviType().
template <typename T>
class StepAttributeFacade : public impexp::IviAttributeInterface<T> {
  public:
    StepAttributeFacade(std::string channel, std::string sequence, int64_t step, AttributeKey key,
                        AdvancedSequenceAccessorInterface& accessor,
                        const IviAttributeInfoInterface& information)
        : channel_(std::move(channel)),
          sequence_(std::move(sequence)),
          step_(step),
          key_(std::move(key)),
          accessor_(accessor),
          information_(information) {}

    AttributeKey getKey() override { return key_; }
    std::string getName() override { return information_.getName(key_.id); }
    int32_t getIviType() override { return information_.lookup(key_.id); }
    bool wasSetByUser() override {
        return accessor_.isAttributeUserAuthored(channel_, sequence_, step_, key_.id);
    }
    // Declared without a general body: only the int, double and unsigned short specializations
    // below exist, so a facade of another type would not link.
    T getValue() override;
    // Step values are written through the attribute setter, never through a facade.
    void setValue(const T&) override {}

  private:
    std::string channel_;
    std::string sequence_;
    int64_t step_;
    AttributeKey key_;
    // Both references are borrowed, so the accessor and the table must outlive every facade,
    // including those held in a returned vector.
    AdvancedSequenceAccessorInterface& accessor_;
    const IviAttributeInfoInterface& information_;
};

template <>
int StepAttributeFacade<int>::getValue() {
    return accessor_.getAttributeViInt32(channel_, sequence_, step_, key_.id);
}
template <>
double StepAttributeFacade<double>::getValue() {
    return accessor_.getAttributeViReal64(channel_, sequence_, step_, key_.id);
}
template <>
unsigned short StepAttributeFacade<unsigned short>::getValue() {
    // Any nonzero ViBoolean becomes 1, so callers see just 0 or 1.
    return accessor_.getAttributeViBoolean(channel_, sequence_, step_, key_.id) != 0 ? 1 : 0;
}

// For values of the wrong JSON shape, where there is no attribute or name to report. Callers go
// straight on to GetArray() or member lookups that need the right shape, so this must not return.
[[noreturn]] void refuse(const char* comment) {
    // One site serves all callers; the comment text is what tells their reports apart.
    static const qverr::ErrorSite site =
        IMPEXP_SITE("impexp/AdvancedSequenceJSONParser", 200, "ivierrors::ERR_INVALID_VALUE");
    impexp::ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
    report.items().addComment(comment);
    report.raise();
}

constexpr const char* kParserFile = "impexp/AdvancedSequenceJSONParser";

// An identifier the attribute table does not have.
[[noreturn]] void refuseUnknownAttribute(uint32_t id, const std::string& channel) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kParserFile, 262, impexp::kInvalidAttributeConstant);
    impexp::ErrorReport report(ivierrors::ERR_INVALID_ATTRIBUTE, site);
    report.items()
        .addUsageUInt32(impexp::kUsageAttributeId, id)
        .addUsage(impexp::kUsageChannelName, channel.c_str());
    report.raise();
}

// Whether the reason of a refusal is one the user reads to mend the document (an elaboration,
// which the description shows) or one the report keeps only.
enum class Reason { kept, shown };

// An attribute a sequence cannot hold, or that a step's sequence does not hold.
[[noreturn]] void refuseAttribute(const std::string& reason, uint32_t id, const std::string& channel,
                                  Reason kind = Reason::kept) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kParserFile, 268, "ivierrors::ERR_INVALID_VALUE");
    impexp::ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
    // The reason goes in either as an elaboration or as a comment, never as both; the attribute
    // and channel are added in both cases.
    if (kind == Reason::shown) {
        report.items().addElaboration(reason.c_str());
    } else {
        report.items().addComment(reason.c_str());
    }
    report.items()
        .addUsageUInt32(impexp::kUsageAttributeId, id)
        .addUsage(impexp::kUsageChannelName, channel.c_str());
    report.raise();
}

// A sequence name no channel can hold: empty, or one the document gives twice on a channel.
[[noreturn]] void refuseName(const std::string& reason, const std::string& name, const std::string& channel,
                             Reason kind = Reason::kept) {
    static const qverr::ErrorSite site = IMPEXP_SITE(kParserFile, 276, "ivierrors::ERR_INVALID_VALUE");
    impexp::ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
    if (kind == Reason::shown) {
        report.items().addElaboration(reason.c_str());
    } else {
        report.items().addComment(reason.c_str());
    }
    // The strings pass through c_str(), which ends at the first NUL. Callers that refuse a text
    // for holding a NUL therefore hand over its asWritten() form.
    report.items()
        .addUsage(impexp::kUsageValue, name.c_str())
        .addUsage(impexp::kUsageChannelName, channel.c_str());
    report.raise();
}

// Writes one step as an array of objects with id, channel, name and value. readStep() takes the
// same shape back, and checks the channel and name against the sequence and the id. An empty list
// still gives an empty array, so the step keeps its place among the others.
void writeStep(impexp::WriterHelper& writer, const std::vector<AttributePtr>& attributes) {
    writer.startArray();
    for (const AttributePtr& attribute : attributes) {
        const AttributeKey key = attribute->getKey();
        writer.startObject();
        writer.writeUint("id", key.id);
        writer.writeString("channel", key.channel);
        writer.writeString("name", attribute->getName());
        // The value is fetched from the accessor here, not when the list was built. The casts are
        // to references and throw std::bad_cast on a mismatch; they hold because the factory chose
        // the facade's T from the same table lookup.
        switch (attribute->getIviType()) {
            case impexp::kViInt32:
                writer.writeInt("value",
                                dynamic_cast<impexp::IviAttributeInterface<int>&>(*attribute).getValue());
                break;
            case impexp::kViReal64:
                writer.writeDouble(
                    "value", dynamic_cast<impexp::IviAttributeInterface<double>&>(*attribute).getValue());
                break;
            // Stands for ViBoolean: the factory makes no facade for types beyond the three handled
            // here. A type added to the factory needs its own case, or this cast throws.
            default:
                writer.writeBool(
                    "value",
                    dynamic_cast<impexp::IviAttributeInterface<unsigned short>&>(*attribute).getValue());
                break;
        }
        writer.endObject();
    }
    writer.endArray();
}

}  // namespace

AttributePtr AdvancedSequenceStepAttributeFacadeFactory::create(const std::string& channel,
                                                                const std::string& sequence, int64_t step,
                                                                const AttributeKey& key) const {
    // The table's type for the identifier picks the template argument. This switch and the one in
    // writeStep() have to be extended together.
    switch (information_->lookup(key.id)) {
        case impexp::kViInt32:
            return std::make_shared<StepAttributeFacade<int>>(channel, sequence, step, key, *accessor_,
                                                              *information_);
        case impexp::kViReal64:
            return std::make_shared<StepAttributeFacade<double>>(channel, sequence, step, key, *accessor_,
                                                                 *information_);
        case impexp::kViBoolean:
            return std::make_shared<StepAttributeFacade<unsigned short>>(channel, sequence, step, key,
                                                                         *accessor_, *information_);
        default:
            return nullptr;
    }
}

ExportableAdvancedSequence::ExportableAdvancedSequence(std::string name, std::string channel,
                                                       AdvancedSequenceAccessorInterface& accessor,
                                                       const IviAttributeInfoInterface& information)
    : name_(std::move(name)), channel_(std::move(channel)), facades_(accessor, information) {
    // Uses the members, not the parameters, which the initializer list has already moved from. The
    // three results are a snapshot taken at construction, while step values are read later through
    // the facades.
    ids_ = accessor.getAttributeIds(channel_, name_);
    hasCommitStep_ = accessor.doesCommitStepExist(channel_, name_);
    stepCount_ = accessor.getNumberOfSteps(channel_, name_);
}

std::vector<AttributePtr> ExportableAdvancedSequence::stepAttributes(int64_t step) const {
    std::vector<AttributePtr> authored;
    for (const uint32_t id : ids_) {
        // The key carries the sequence's own channel, which becomes the "channel" of each written
        // item; the parser refuses a step item that names another one.
        AttributePtr facade = facades_.create(channel_, name_, step, AttributeKey{id, channel_});
        // Attributes of other types have no step facade; skipping them keeps every
        // written item with a value.
        if (facade && facade->wasSetByUser()) {
            authored.push_back(std::move(facade));
        }
    }
    return authored;
}

std::vector<AttributePtr> ExportableAdvancedSequence::commitStepAttributes() const {
    // Callers ask hasCommitStep() first, as the renderer does. Without this check the accessor
    // would be asked about a step that the sequence does not have.
    if (!hasCommitStep_) {
        static const qverr::ErrorSite site =
            IMPEXP_SITE("impexp/ExportableAdvancedSequence", 80, "qvmxl::kErrorSoftwareFault");
        impexp::ErrorReport report(qvmxl::kErrorSoftwareFault, site);
        report.items().addComment("getCommitStep() should not be called if there is no commit step");
        report.raise();
    }
    // The commit step shares the path of ordinary steps and is told apart by its index, -1, while
    // ordinary steps count from 0.
    return stepAttributes(kCommitStep);
}

std::string AdvancedSequenceConfigurationEntityFactory::getSchema() {
    return impexp::advancedSequencesSchemaText();
}

void AdvancedSequenceJSONRenderer::render(impexp::WriterHelper& writer) {
    writer.writeKey("advancedSequences");
    writer.startArray();
    // count_ was taken when the renderer was constructed, but names, channels and steps are read
    // now, so the set of sequences should not change in between.
    for (uint32_t i = 0; i < count_; ++i) {
        const ExportableAdvancedSequence sequence(accessor_.getSequenceName(i),
                                                  accessor_.getSequenceChannel(i), accessor_, information_);
        writer.startObject();
        writer.writeString("name", sequence.name());
        writer.writeString("channel", sequence.channel());
        writer.writeKey("attributeIds");
        writer.writeUintArray(sequence.attributeIds());
        // The key is left out when there is no commit step. The parser goes by the presence of the
        // key, so an empty array here would make it create one on import.
        if (sequence.hasCommitStep()) {
            writer.writeKey("commitStep");
            writeStep(writer, sequence.commitStepAttributes());
        }
        writer.writeKey("steps");
        writer.startArray();
        // Steps are written in index order and apply() creates them in array order, so the
        // position in the array is the step's index. With a stepCount() of 3 the indexes are 0, 1
        // and 2.
        for (uint64_t step = 0; step < sequence.stepCount(); ++step) {
            writeStep(writer, sequence.stepAttributes(static_cast<int64_t>(step)));
        }
        writer.endArray();
        writer.endObject();
    }
    writer.endArray();
}

// Turns one JSON step into values and writes nothing to the session. The sequence passed in is
// still being built: its name, channel and ids must already be filled, since the items are checked
// against them. An empty array gives an empty step.
AdvancedSequenceJSONParser::Step AdvancedSequenceJSONParser::readStep(
    const impexp::JsonDocument& document, const rapidjson::Value& items, const std::string& fileChannel,
    const Sequence& sequence, const impexp::ChannelMap& channels) const {
    if (!items.IsArray()) {
        refuse("A step must be an array of attribute values");
    }
    Step step;
    for (const auto& item : items.GetArray()) {
        if (!item.IsObject()) {
            refuse("A step attribute must be an object");
        }
        const rapidjson::Value* channel = impexp::jsonvalue::member(item, "channel");
        // A missing or non-string channel leaves this empty. The tests below look at the JSON
        // value again, so such an item does not pass for one that names an empty channel.
        const std::string written = channel != nullptr && channel->IsString()
                                        ? std::string(channel->GetString(), channel->GetStringLength())
                                        : std::string();
        if (impexp::jsonvalue::holdsNul(written)) {
            refuseName(impexp::jsonvalue::kNulInTextComment, sequence.name,
                       impexp::jsonvalue::asWritten(written));
        }
        // The sequence's channel as the session would read it: in another case or with blanks
        // around it, a step item still names it.
        const impexp::ChannelNameLess less;
        // Equality is derived from the ordering: two names are the same channel when neither sorts
        // before the other. The comparison is with the document's spelling, not the mapped session
        // channel, because step items are written in the document's terms.
        const bool ofTheSequence = channel != nullptr && channel->IsString() && !less(written, fileChannel) &&
                                   !less(fileChannel, written);
        if (!ofTheSequence) {
            static const qverr::ErrorSite site =
                IMPEXP_SITE("impexp/AdvancedSequenceJSONParser", 249, "ivierrors::ERR_UNKNOWN_CHANNEL_NAME");
            impexp::ErrorReport report(ivierrors::ERR_UNKNOWN_CHANNEL_NAME, site);
            const std::string list = impexp::jsonvalue::asWritten(impexp::jsonvalue::channelList(document));
            const std::string named = impexp::jsonvalue::asWritten(written);
            std::string text = "A step item of the advanced sequence '" + sequence.name + "' ";
            // Picks the wording by cause: no channel given, a channel outside a non-empty list, or
            // another channel than the sequence's. With no list the second case is skipped, as
            // there is nothing to look the name up in.
            if (channel == nullptr || !channel->IsString()) {
                text += "names no channel";
            } else if (!channels.empty() && channels.count(written) == 0) {
                text += "names the channel " + named + ", which the document's channel list \"" + list +
                        "\" does not hold";
            } else {
                text += "names the channel " + named + ", another than its sequence's channel " +
                        impexp::jsonvalue::asWritten(fileChannel) + " in the document's channel list \"" +
                        list + "\"";
            }
            text += ": each step item names the channel of its sequence. Nothing was changed.";
            report.items()
                .addComment("Sequence Channel and Step Attribute Channel should be the same")
                .addElaboration(text.c_str())
                .addUsage(impexp::kUsageChannelName, named.c_str())
                .addUsage(impexp::kUsageChannelNames, list.c_str());
            report.raise();
        }
        StepValue value;
        value.id = impexp::jsonvalue::attributeIdOr0(impexp::jsonvalue::member(item, "id"), fileChannel);
        value.type = information_.lookup(value.id);
        // A step holds values of its sequence's attributes only: any other value would be
        // written to the channel itself, outside the sequence.
        if (value.type == impexp::kUnknownType) {
            refuseUnknownAttribute(value.id, sequence.channel);
        }
        // Compared by identifier in the sequence's list, so read() has to parse "attributeIds"
        // before any step. A sequence without that list can hold only steps without values.
        if (std::find(sequence.ids.begin(), sequence.ids.end(), value.id) == sequence.ids.end()) {
            refuseAttribute(
                "A step of the advanced sequence '" + sequence.name +
                    "' holds a value of an attribute that is not among the sequence's \"attributeIds\": "
                    "a step holds values of its sequence's attributes only.",
                value.id, sequence.channel, Reason::shown);
        }
        // As for an attribute item: a step value renamed by hand to another attribute, its id left,
        // contradicts itself.
        const rapidjson::Value* name = impexp::jsonvalue::member(item, "name");
        // The name is optional and a name the table does not know is let through; the id decides
        // which attribute is written. Only a name that belongs to a different attribute is
        // refused.
        if (name != nullptr && name->IsString()) {
            const std::string writtenName(name->GetString(), name->GetStringLength());
            const std::optional<uint32_t> named = qvamporazel::attributeNamed(writtenName);
            if (named.has_value() && *named != value.id) {
                static const qverr::ErrorSite site =
                    IMPEXP_SITE(kParserFile, 256, impexp::kInvalidAttributeConstant);
                impexp::refuseNameOfAnotherAttribute(site, impexp::jsonvalue::asWritten(writtenName),
                                                     value.id, qvamporazel::documentNameOf(value.id),
                                                     fileChannel);
            }
        }
        // Stands in for an absent "value", so that each type's branch deals with a missing value
        // and an explicit null in the same way. For a boolean, both are refused by the IsBool()
        // test.
        static const rapidjson::Value kNull;
        const rapidjson::Value* found = impexp::jsonvalue::member(item, "value");
        const rapidjson::Value& v = found != nullptr ? *found : kNull;
        switch (value.type) {
            case impexp::kViInt32:
                // The cast to signed comes before the widening to 64 bits, so the bits 0xFFFFFFFF
                // are held as -1 and not as 4294967295. applyStep() also uses this field for the
                // text of a refused value.
                value.integer = static_cast<int32_t>(impexp::jsonvalue::bits32(v, "value"));
                break;
            case impexp::kViInt64:
                value.integer = impexp::jsonvalue::int64(v, "value");
                break;
            case impexp::kViReal64:
                value.real = impexp::jsonvalue::number(document, v, "value");
                break;
            case impexp::kViString:
                value.text = impexp::jsonvalue::text(v, "value");
                // applyStep() passes the text on as a C string, which would end at the NUL and so
                // write a shorter value than the document gives.
                if (impexp::jsonvalue::holdsNul(value.text)) {
                    refuseAttribute(impexp::jsonvalue::kNulInTextComment, value.id, sequence.channel);
                }
                break;
            case impexp::kViBoolean:
                // Numbers are not taken for booleans: 1 is refused, and only true and false get
                // through, stored as 1 and 0.
                if (!v.IsBool()) {
                    refuseAttribute("Value must be true or false", value.id, sequence.channel);
                }
                value.integer = v.IsTrue() ? 1 : 0;
                break;
            default:
                // Values of other types are not applied to steps.
                continue;
        }
        // Reached only by the cases that break. The continue in the default case belongs to the
        // loop and drops the item, so applyStep() meets just the five types read above.
        step.push_back(std::move(value));
    }
    return step;
}

// Writes the values in document order. The setter is given only a channel, not a step, so the step
// has to be created immediately before this call.
void AdvancedSequenceJSONParser::applyStep(const Step& step, const std::string& sessionChannel) {
    const char* target = sessionChannel.c_str();
    for (const StepValue& value : step) {
        try {
            switch (value.type) {
                case impexp::kViInt32:
                    setter_.setAttributeViInt32(target, value.id, static_cast<int32_t>(value.integer));
                    break;
                case impexp::kViInt64:
                    setter_.setAttributeViInt64(target, value.id, value.integer);
                    break;
                case impexp::kViReal64:
                    setter_.setAttributeViReal64(target, value.id, value.real);
                    break;
                case impexp::kViString:
                    setter_.setAttributeViString(target, value.id, value.text.c_str());
                    break;
                // Only ViBoolean arrives here, because readStep() drops every type it does not
                // read.
                default:
                    setter_.setAttributeViBoolean(target, value.id, static_cast<uint16_t>(value.integer));
                    break;
            }
        } catch (const qverr::Exception& e) {
            // Builds the refused value as text from the field its type uses: real, text or
            // integer. A boolean true therefore shows as "1". The rethrow below passes the
            // setter's own exception on to the caller.
            const std::string text = value.type == impexp::kViReal64   ? impexp::valueText(value.real)
                                     : value.type == impexp::kViString ? value.text
                                                                       : std::to_string(value.integer);
            impexp::nameRefusedValue(e.status(), value.id, sessionChannel, text);
            throw;
        }
    }
}

void AdvancedSequenceJSONParser::read(const impexp::JsonDocumentPtr& document, impexp::ChannelMap channelMap,
                                      const impexp::AttributeValueRetargeterMap&, impexp::NameIterator,
                                      impexp::NameIterator, impexp::NameIterator) {
    // Drops what an earlier read() left, before any early return, so a document without sequences
    // leaves apply() nothing to do.
    sequences_.clear();
    const rapidjson::Value* sequences = impexp::jsonvalue::member(*document, "advancedSequences");
    if (sequences == nullptr || !sequences->IsArray() || sequences->Empty()) {
        return;
    }
    // Holds pairs of resolved channel and name. The same name on two channels is fine; two
    // document spellings that resolve to one session channel collide.
    std::set<std::pair<std::string, std::string>> named;
    for (const auto& sequence : sequences->GetArray()) {
        if (!sequence.IsObject()) {
            refuse("A sequence must be an object");
        }
        Sequence read;
        read.name = impexp::jsonvalue::textOr(sequence, "name", "");
        // Kept apart from read.channel: this is the document's spelling, used to compare step
        // items and in messages, while read.channel is where apply() writes.
        const std::string fileChannel = impexp::jsonvalue::textOr(sequence, "channel", "");
        // With a map of "0" to "3", a sequence on "0" goes to "3" and one on "1" keeps its name
        // only until the list check below refuses it. With an empty map the session resolves the
        // name, if channels_ was given; otherwise the name is used as it stands.
        const auto mapped = channelMap.find(fileChannel);
        // Without a list the sequence goes to the session's channel of its name, read as the
        // session reads names, as an attribute item does: one channel by any of its spellings.
        read.channel = mapped != channelMap.end() ? mapped->second
                       : channelMap.empty() && channels_ != nullptr
                           ? channels_->sessionChannelName(fileChannel)
                           : fileChannel;
        // Names as the session will see them: "ra\u0000a" would be the sequence "ra" there.
        if (impexp::jsonvalue::holdsNul(read.name) || impexp::jsonvalue::holdsNul(fileChannel)) {
            refuseName(impexp::jsonvalue::kNulInTextComment, impexp::jsonvalue::asWritten(read.name),
                       impexp::jsonvalue::asWritten(read.channel));
        }
        // An empty map means the document has no list to be outside of, so only a non-empty one
        // can refuse a channel here.
        if (mapped == channelMap.end() && !channelMap.empty()) {
            static const qverr::ErrorSite site =
                IMPEXP_SITE(kParserFile, 288, impexp::kUnknownChannelNameConstant);
            impexp::refuseChannelOutsideList(
                site, "The advanced sequence '" + read.name + "'", fileChannel,
                impexp::jsonvalue::asWritten(impexp::jsonvalue::channelList(*document)));
        }
        // Only a document without a list gets here with a channel the session lacks: a listed
        // channel stands for the session's channel at its position.
        if (channels_ != nullptr && !channels_->hasChannel(read.channel)) {
            static const qverr::ErrorSite site =
                IMPEXP_SITE(kParserFile, 290, "ivierrors::ERR_UNKNOWN_CHANNEL_NAME");
            impexp::ErrorReport report(ivierrors::ERR_UNKNOWN_CHANNEL_NAME, site);
            const std::string named = impexp::jsonvalue::asWritten(fileChannel);
            const std::string text = "The advanced sequence '" + read.name + "' names the channel " + named +
                                     ", which this session does not have (its channels are " +
                                     channels_->sessionChannelList() +
                                     "): a document without a channel list puts each sequence on the "
                                     "session's channel of its name. Nothing was changed.";
            report.items().addElaboration(text.c_str()).addUsage(impexp::kUsageChannelName, named.c_str());
            report.raise();
        }
        if (read.name.empty()) {
            refuseName("An advanced sequence needs a name", read.name, read.channel);
        }
        // A second sequence of a name would replace the first one on its channel.
        if (!named.emplace(read.channel, read.name).second) {
            refuseName("The document gives the advanced sequence '" + read.name + "' twice on the channel " +
                           read.channel + ": a channel holds one advanced sequence of a name.",
                       read.name, read.channel, Reason::shown);
        }
        // Optional: without it ids stays empty. It is read before the commit step and the steps,
        // whatever the order of keys in the document, because readStep() checks against it.
        if (const rapidjson::Value* list = impexp::jsonvalue::member(sequence, "attributeIds")) {
            if (!list->IsArray()) {
                refuse("attributeIds must be an array of integers");
            }
            for (const auto& id : list->GetArray()) {
                // JSON integers, including those beyond the signed 64-bit range, take the
                // identifier route, which is also used for a step item's id. Anything else goes to
                // the general 32-bit reader, which is told the key's name.
                read.ids.push_back(id.IsInt64() || id.IsUint64()
                                       ? impexp::jsonvalue::attributeIdOr0(&id, fileChannel)
                                       : impexp::jsonvalue::bits32(id, "attributeIds"));
                // A sequence holds values of a channel; whether the instrument can sequence
                // the attribute is its own to say when the sequence is made.
                if (information_.lookup(read.ids.back()) == impexp::kUnknownType) {
                    refuseUnknownAttribute(read.ids.back(), read.channel);
                }
                if (!information_.isChannelAttribute(read.ids.back())) {
                    refuseAttribute("Only an attribute of a channel can be part of an advanced sequence",
                                    read.ids.back(), read.channel);
                }
            }
        }
        if (const rapidjson::Value* commit = impexp::jsonvalue::member(sequence, "commitStep")) {
            // Set by the key alone: an empty array creates a commit step without values, while a
            // null is refused by readStep() as not being an array.
            read.hasCommitStep = true;
            read.commitStep = readStep(*document, *commit, fileChannel, read, channelMap);
        }
        if (const rapidjson::Value* steps = impexp::jsonvalue::member(sequence, "steps")) {
            if (!steps->IsArray()) {
                refuse("steps must be an array of steps");
            }
            for (const auto& step : steps->GetArray()) {
                read.steps.push_back(readStep(*document, step, fileChannel, read, channelMap));
            }
        }
        sequences_.push_back(std::move(read));
    }
}

void AdvancedSequenceJSONParser::apply() {
    // Leaves the session as it is when nothing was read, including the source mode set at the end.
    if (sequences_.empty()) {
        return;
    }
    // A set, so a channel with several sequences is listed once in the final writes.
    std::set<std::string> touched;
    for (const Sequence& sequence : sequences_) {
        touched.insert(sequence.channel);
        creator_.create(sequence.channel, sequence.name, sequence.ids, true);
        // The commit step is created and filled before the first ordinary step. Each create call
        // is followed at once by its values, since applyStep() addresses the channel alone;
        // creating all steps first would leave the values without their step.
        if (sequence.hasCommitStep) {
            creator_.createCommitStep(sequence.channel, true);
            applyStep(sequence.commitStep, sequence.channel);
        }
        for (const Step& step : sequence.steps) {
            creator_.createStep(sequence.channel, true);
            applyStep(step, sequence.channel);
        }
    }

    std::string target;
    // With independent channels, the closing writes go to the touched channels as one
    // comma-separated list: sequences on "1", "0" and "1" give "0,1". For other session types
    // target keeps its initial value.
    if (sessionType_ == kIndependentChannels) {
        for (const std::string& channel : touched) {
            target += (target.empty() ? "" : ",") + channel;
        }
    }
    // These writes follow the whole loop because they change the active step and sequence; inside
    // it they would come between a step's creation and the values meant for it.
    setter_.setAttributeViInt64(target.c_str(), qvamporazel::kAttrActiveAdvancedSequenceStep, 0);
    setter_.setAttributeViString(target.c_str(), qvamporazel::kAttrActiveAdvancedSequence, "");
    setter_.setAttributeViInt32(target.c_str(), qvamporazel::kAttrSourceMode,
                                qvamporazel::kSourceModeSinglePoint);
}

}  // namespace qvamporasharedsource
