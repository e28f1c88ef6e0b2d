/*
 * Exports and imports the compensation data of LCR channels as the "lcrCompensationData" section,
 * a list of channel names with Base64 text. For export, render walks the accessor's channels,
 * encodes each block that holds bytes and writes the section once all are gathered. For import,
 * read checks and decodes the section into blocks_ without configuring anything, and apply then
 * hands those blocks to the accessor, so read has to run first. A refusal while reading therefore
 * comes before the first configureCompensation call.
 */
#include "impexp/sections/LCRCompensationSection.h"

#include <cxxabi.h>
#include <algorithm>
#include <utility>

#include "impexp/importexport/DocumentSchema.h"
#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "impexp/parser/JsonValues.h"
#include "support/dsc/base64.h"
#include "support/ivierrors.h"

namespace qvamporasharedsource {
namespace {

// The site is built anew on each call because the line differs by caller; a static one would keep
// the line of the first failure.
[[noreturn]] void raiseMalformed(int line) {
    const qverr::ErrorSite site = IMPEXP_SITE("impexp/lcrCompensation/LCRCompensationJSONParser", line,
                                              "qvamporaerrors::ERROR_MALFORMATTED_LCRCOMPENSATION_BUFFER");
    impexp::ErrorReport(impexp::errors::malformedLcrCompensationBuffer, site).raise();
}

}  // namespace

LCRCompensationChannelIterator::LCRCompensationChannelIterator(LCRCompensationAccessorInterface& accessor,
                                                               size_t start)
    : accessor_(&accessor), index_(start) {
    settle();
}

// Moves index_ forward to the nearest configured channel and leaves it alone if it is on one
// already. The size of the name list is the end position, and a larger start is cut down to it.
// With three names of which only the last is configured, a start of 0 settles at 2 and the next
// increment gives 3, the end.
void LCRCompensationChannelIterator::settle() {
    const auto& names = accessor_->getChannelNames();
    if (index_ > names.size()) {
        index_ = names.size();
    }
    while (index_ < names.size() && !accessor_->isCompensationConfigured(names[index_])) {
        ++index_;
    }
}

// At the end position an increment changes nothing.
LCRCompensationChannelIterator& LCRCompensationChannelIterator::operator++() {
    if (index_ < accessor_->getChannelNames().size()) {
        ++index_;
        settle();
    }
    return *this;
}

// Throws std::out_of_range at the end position.
const std::string& LCRCompensationChannelIterator::channel() const {
    return accessor_->getChannelNames().at(index_);
}

// Name lists are compared by content, so iterators over two accessors with equal lists and the
// same index are equal.
bool LCRCompensationChannelIterator::operator==(const LCRCompensationChannelIterator& other) const {
    return index_ == other.index_ && accessor_->getChannelNames() == other.accessor_->getChannelNames();
}

std::string LCRCompensationFactory::getSchema() {
    return impexp::lcrCompensationDataSchemaText();
}

void LCRCompensationJSONRenderer::render(impexp::WriterHelper& writer) {
    // A channel whose block is empty is left out: an empty "data" cannot be imported.
    std::vector<std::pair<std::string, std::string>> blocks;
    for (auto it = accessor_.begin(), end = accessor_.end(); it != end; ++it) {
        const std::vector<uint8_t> block = accessor_.getCompensationData(it.channel());
        if (block.empty()) {
            continue;
        }
        const qv::dsc::String text = qv::dsc::Base64Encode(block.data(), static_cast<uint32_t>(block.size()));
        blocks.emplace_back(it.channel(), std::string(text.data(), text.size()));
    }
    // Without a block the key is left out too, since read refuses an empty array.
    if (blocks.empty()) {
        return;
    }
    writer.writeKey("lcrCompensationData");
    writer.startArray();
    for (const auto& [channel, data] : blocks) {
        writer.startObject();
        writer.writeString("channel", channel);
        writer.writeString("data", data);
        writer.endObject();
    }
    writer.endArray();
}

void LCRCompensationJSONParser::read(const impexp::JsonDocumentPtr& document, impexp::ChannelMap channelMap,
                                     const impexp::AttributeValueRetargeterMap&, impexp::NameIterator,
                                     impexp::NameIterator, impexp::NameIterator) {
    // A repeated read replaces the earlier result instead of adding to it.
    blocks_.clear();
    if (!document->IsObject()) {
        return;
    }
    const auto section = document->FindMember("lcrCompensationData");
    // A document without the section is valid and leaves apply nothing to do.
    if (section == document->MemberEnd()) {
        return;
    }
    if (!section->value.IsArray() || section->value.Empty()) {
        raiseMalformed(48);
    }
    for (const auto& element : section->value.GetArray()) {
        // Two members with both names present leave no room for an extra or repeated one:
        // "channel" given twice has the right count but lacks "data".
        if (!element.IsObject() || element.MemberCount() != 2 || !element.HasMember("channel") ||
            !element.HasMember("data") || !element["channel"].IsString() || !element["data"].IsString()) {
            raiseMalformed(66);
        }
        const std::string channel(element["channel"].GetString(), element["channel"].GetStringLength());
        const std::string data(element["data"].GetString(), element["data"].GetStringLength());
        if (channel.empty() || data.empty()) {
            raiseMalformed(74);
        }
        impexp::jsonvalue::refuseNul("channel", channel);
        const auto mapped = channelMap.find(channel);
        // The fallback to the written name only matters for an empty map; with a filled one an
        // unmapped channel is refused below.
        const std::string sessionChannel = mapped != channelMap.end() ? mapped->second : channel;
        std::vector<uint8_t> block;
        try {
            qv::dsc::String encoded;
            encoded.assign(data.data(), static_cast<uint32_t>(data.size()));
            const qv::dsc::String decoded = qv::dsc::Base64Decode(encoded);
            const auto* bytes = reinterpret_cast<const uint8_t*>(decoded.data());
            block.assign(bytes, bytes + decoded.size());
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            raiseMalformed(93);
        }
        // Checked after decoding, so undecodable data is reported as malformed even for a channel
        // outside the list.
        if (mapped == channelMap.end() && !channelMap.empty()) {
            static const qverr::ErrorSite site = IMPEXP_SITE(
                "impexp/lcrCompensation/LCRCompensationJSONParser", 96, impexp::kUnknownChannelNameConstant);
            impexp::refuseChannelOutsideList(
                site, "The compensation data", channel,
                impexp::jsonvalue::asWritten(impexp::jsonvalue::channelList(*document)));
        }
        const auto& sessionChannels = accessor_.getChannelNames();
        // The comparison is exact, case included, for mapped and unmapped names alike.
        if (std::find(sessionChannels.begin(), sessionChannels.end(), sessionChannel) ==
            sessionChannels.end()) {
            static const qverr::ErrorSite site =
                IMPEXP_SITE("impexp/lcrCompensation/LCRCompensationJSONParser", 98,
                            "ivierrors::ERR_UNKNOWN_CHANNEL_NAME");
            impexp::ErrorReport report(ivierrors::ERR_UNKNOWN_CHANNEL_NAME, site);
            report.items().addUsage(impexp::kUsageChannelName, sessionChannel.c_str());
            report.raise();
        }
        blocks_.emplace_back(sessionChannel, std::move(block));
    }
}

// Blocks go out in document order; if two elements name the same channel, both are passed, the
// later one last.
void LCRCompensationJSONParser::apply() {
    for (const auto& [channel, block] : blocks_) {
        accessor_.configureCompensation(channel, block);
    }
}

}  // namespace qvamporasharedsource
