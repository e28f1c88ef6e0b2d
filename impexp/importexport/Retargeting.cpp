/*
 * Rewrites the channel, instrument and terminal names of a document into those of the session that
 * imports it. RetargetingMaps pairs two channel lists position by position, after refusing lists
 * of different length or with repeated names, and fills a device map and a channel map.
 * getDeviceMapNames hands out the device pairs as two parallel lists, the form in which
 * FullyQualifiedAttributeValueRetargeter takes its names; that class builds a lookup from them and
 * replaces the matching part of a value. AttributeValueRetargeterMap picks the retargeter for an
 * attribute id.
 */
#include "impexp/importexport/Retargeting.h"

#include <algorithm>
#include <string_view>

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "qvslid/utilities/splitString.h"
#include "support/ascii_text.h"
#include "support/ivierrors.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace impexp {
namespace {

std::string trim(const std::string& text) {
    return std::string(qvascii::trim(text, qvascii::kWhiteSpace));
}

std::vector<std::string> split(const std::string& text) {
    return splitString(text.c_str(), false);
}

// "/" + the target + what follows the matched name: the name is the `length` characters
// after the leading "/".
std::string replaceAfterSlash(const std::string& trimmed, size_t length, const std::string& target) {
    return "/" + target + trimmed.substr(1 + length);
}

// {instrument, channel} of a channel name, each trimmed; a name without "/" is all channel.
std::pair<std::string_view, std::string_view> channelParts(const std::string& name) {
    const std::string_view trimmed = qvascii::trim(name, qvascii::kWhiteSpace);
    const size_t slash = trimmed.find('/');
    if (slash == std::string_view::npos) {
        return {std::string_view(), trimmed};
    }
    return {qvascii::trim(trimmed.substr(0, slash), qvascii::kWhiteSpace),
            qvascii::trim(trimmed.substr(slash + 1), qvascii::kWhiteSpace)};
}

}  // namespace

bool ChannelNameLess::operator()(const std::string& a, const std::string& b) const {
    // The instrument is compared without regard to case and the channel exactly: "SimA /0" equals
    // "sima/0", while "SimA/a" and "SimA/A" differ. A bare "0" has an empty instrument and so
    // differs from "SimA/0".
    const auto [aInstrument, aChannel] = channelParts(a);
    const auto [bInstrument, bChannel] = channelParts(b);
    const int instruments =
        qvsstutf8::compareNoCase(aInstrument.data(), aInstrument.data() + aInstrument.size(),
                                 bInstrument.data(), bInstrument.data() + bInstrument.size());
    return instruments != 0 ? instruments < 0 : aChannel < bChannel;
}

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return qvsstutf8::compareNoCase(a, b) < 0;
}

// Exactly one "/" is required: "SimA/0" passes, "0" and the terminal form "/SimA/0" do not.
bool isFullyQualifiedChannel(const std::string& name) {
    const size_t first = name.find('/');
    return first != std::string::npos && name.find('/', first + 1) == std::string::npos;
}

// Blanks around either part are the session's to ignore ("SimB /0" is SimB's channel 0), so
// an instrument item on "SimB" finds the instrument the list names that way.
std::string getInstrumentPart(const std::string& name) {
    return std::string(channelParts(name).first);
}

std::string getChannelPart(const std::string& name) {
    return std::string(channelParts(name).second);
}

// Passes when each token is a qualified channel on the first token's instrument, in whatever case:
// "SimA/0,sima/1" passes, "SimA/0,SimB/0" and "SimA/0,1" do not.
bool isSingleInstrumentChannelList(const std::string& value) {
    const std::vector<std::string> tokens = split(value);
    // A value of commas alone names no channel at all.
    if (tokens.empty()) {
        return false;
    }
    const std::string first = tokens.front().substr(0, tokens.front().find('/'));
    for (const std::string& token : tokens) {
        if (!isFullyQualifiedChannel(token) ||
            !qvsstutf8::equalNoCase(token.substr(0, token.find('/')), first)) {
            return false;
        }
    }
    return true;
}

// Tells how much of a name can be replaced: 0 for text that is not a terminal, 1 where only the
// instrument can be, as in "/SimA/X", and 2 where instrument and engine can be looked up together,
// as in "/SimA/Engine0/X".
int getTerminalKind(const std::string& name) {
    const std::string trimmed = trim(name);
    // The shortest name with text in both parts is "/a/b", four characters.
    if (trimmed.size() < 4 || trimmed[0] != '/') {
        return 0;
    }
    const size_t second = trimmed.find('/', 1);
    if (second == std::string::npos) {
        return 0;
    }
    if (trimmed.find('/', second + 1) == std::string::npos) {
        return 1;
    }
    // Only six characters are compared, so the engine's number may follow. The check above makes
    // sure that kind 2 has a third "/", which retarget needs to cut out the engine name.
    return qvsstutf8::equalNoCase(trimmed.substr(second + 1, 6), "Engine") ? 2 : 1;
}

std::pair<std::string, std::string> splitChannelName(const std::string& name,
                                                     const std::vector<std::string>& instruments) {
    if (isFullyQualifiedChannel(name)) {
        return {getInstrumentPart(name), getChannelPart(name)};
    }
    // A bare channel can be placed only when there is one instrument: "0" with {"SimA"} gives
    // {"SimA", "0"}. Otherwise the two empty strings tell addChannelPair that the name has no
    // place.
    if (instruments.size() == 1) {
        return {instruments.front(), name};
    }
    return {};
}

RetargetingMaps::RetargetingMaps(const std::string& documentChannels, const std::string& sessionChannels,
                                 const std::vector<std::string>& documentInstruments,
                                 const std::vector<std::string>& sessionInstruments) {
    // An empty list on either side leaves both maps empty and is not an error.
    if (documentChannels.empty() || sessionChannels.empty()) {
        return;
    }
    const std::vector<std::string> fromDocument = split(documentChannels);
    const std::vector<std::string> fromSession = split(sessionChannels);
    if (fromDocument.size() != fromSession.size()) {
        static const qverr::ErrorSite site =
            IMPEXP_SITE("impexp/importexport/RetargetingMaps", 37, "errors::incompatibleSessionChannels");
        ErrorReport report(errors::incompatibleSessionChannels, site);
        report.items()
            .addUsage(kUsageSessionChannels, sessionChannels.c_str())
            .addUsage(kUsageExpectedSessionChannels, documentChannels.c_str());
        report.raise();
    }
    // Each position gives its session channel the values of one document channel, found by the
    // name as the session would read it: a name the list gives twice, even in another case or
    // with other blanks, would have its values land on the later position, and the earlier
    // position's session channel would get none.
    std::map<std::string, std::string, ChannelNameLess> named;
    for (const std::string& channel : fromDocument) {
        const auto [earlier, added] = named.emplace(channel, channel);
        if (!added) {
            const std::string again = trim(channel);
            const std::string first = trim(earlier->second);
            // For "SimA/0,sima/0" the text says "sima/0 (also as SimA/0) twice"; the earlier
            // spelling is shown only if it differs.
            const std::string also = again == first ? std::string() : " (also as " + first + ")";
            const std::string text = "The document's channel list \"" + documentChannels +
                                     "\" names the channel " + again + also +
                                     " twice: each position must name another channel. Nothing was changed.";
            static const qverr::ErrorSite site =
                IMPEXP_SITE("impexp/importexport/RetargetingMaps", 52, "ivierrors::ERR_INVALID_VALUE");
            ErrorReport report(ivierrors::ERR_INVALID_VALUE, site);
            report.items()
                .addElaboration(text.c_str())
                .addUsage(kUsageChannelName, again.c_str())
                .addUsage(kUsageChannelNames, documentChannels.c_str());
            report.raise();
        }
    }
    for (size_t i = 0; i < fromDocument.size(); ++i) {
        addChannelPair(fromDocument[i], fromSession[i], documentInstruments, sessionInstruments);
    }
}

void RetargetingMaps::addChannelPair(const std::string& documentChannel, const std::string& sessionChannel,
                                     const std::vector<std::string>& documentInstruments,
                                     const std::vector<std::string>& sessionInstruments) {
    const auto document = splitChannelName(documentChannel, documentInstruments);
    if (!document.first.empty() || !document.second.empty()) {
        const auto session = splitChannelName(sessionChannel, sessionInstruments);
        // emplace keeps the first pair for an instrument, while each channel gets an engine key of
        // its own. With "SimA/0,SimA/1" against "SimB/2,SimC/0", "SimA" gives "SimB",
        // "SimA/Engine0" gives "SimB/Engine2" and "SimA/Engine1" gives "SimC/Engine0".
        deviceMap_.emplace(document.first, session.first);
        deviceMap_[document.first + "/Engine" + document.second] = session.first + "/Engine" + session.second;
    }
    // Recorded under the name as written, even when no device pair could be made.
    channelMap_[documentChannel] = sessionChannel;
}

void RetargetingMaps::getDeviceMapNames(std::vector<std::string>& from, std::vector<std::string>& to) const {
    // With no pairs the caller's vectors keep what they held; they are not cleared.
    if (deviceMap_.empty()) {
        return;
    }
    from.clear();
    to.clear();
    for (const auto& [key, value] : deviceMap_) {
        from.push_back(key);
        to.push_back(value);
    }
}

// Keeps the lookup for the last name lists, so that retargeting many values with the same names
// builds it once. toBegin must have as many entries behind it as the from range. The returned
// reference holds good until a call with other names rebuilds the map.
const DeviceMap& FullyQualifiedAttributeValueRetargeter::namesFor(NameIterator fromBegin,
                                                                  NameIterator fromEnd,
                                                                  NameIterator toBegin) const {
    const auto count = static_cast<size_t>(fromEnd - fromBegin);
    if (cached_ && cachedFrom_.size() == count && std::equal(fromBegin, fromEnd, cachedFrom_.begin()) &&
        std::equal(toBegin, toBegin + static_cast<std::ptrdiff_t>(count), cachedTo_.begin())) {
        return cachedNames_;
    }
    // The names are copied because the caller's vectors may change or end before the next call
    // compares against them.
    cachedFrom_.assign(fromBegin, fromEnd);
    cachedTo_.assign(toBegin, toBegin + static_cast<std::ptrdiff_t>(count));
    cachedNames_.clear();
    // When two from-names are equal without regard to case, the first one's pair wins.
    for (size_t i = 0; i < count; ++i) {
        cachedNames_.emplace(cachedFrom_[i], cachedTo_[i]);
    }
    cached_ = true;
    return cachedNames_;
}

std::string FullyQualifiedAttributeValueRetargeter::retarget(NameIterator fromBegin, NameIterator fromEnd,
                                                             NameIterator toBegin, const std::string&,
                                                             const std::string& value) const {
    const DeviceMap& names = namesFor(fromBegin, fromEnd, toBegin);
    std::string result;
    const auto append = [&result](const std::string& text) {
        if (!result.empty()) {
            result += ',';
        }
        result += text;
    };

    // A token such as "SimA/0" has no leading "/", so the terminal code below would keep it
    // unchanged. With "SimA" mapped to "SimB", "SimA/0,SimA/1" becomes "SimB/0,SimB/1" here.
    if (mark_ == kChannelList && isSingleInstrumentChannelList(value)) {
        const std::vector<std::string> tokens = split(value);
        const std::string instrument = getInstrumentPart(tokens.front());
        const auto target = names.find(instrument);
        // An unmapped instrument returns the text exactly as given, blanks included.
        if (target == names.end()) {
            return value;
        }
        // Every token names the same instrument: only the part before its "/" changes, however
        // the token spaces it.
        for (const std::string& token : tokens) {
            const std::string trimmed = trim(token);
            append(target->second + trimmed.substr(trimmed.find('/')));
        }
        return result;
    }

    for (const std::string& token : split(value)) {
        const int kind = getTerminalKind(token);
        if (kind == 0) {
            append(token);
            continue;
        }
        const std::string trimmed = trim(token);
        const size_t second = trimmed.find('/', 1);
        // The engine key has the form addChannelPair stores. "/SimA/Engine0/X" has its third "/"
        // at index 13, so engine is "SimA/Engine0"; mapped to "SimB/Engine2", the result is
        // "/SimB/Engine2/X". Cutting at the "/" keeps a pair for Engine1 from matching Engine10.
        if (kind == 2) {
            const size_t third = trimmed.find('/', second + 1);
            const std::string engine = trimmed.substr(1, third - 1);
            const auto target = names.find(engine);
            if (target != names.end()) {
                append(replaceAfterSlash(trimmed, engine.size(), target->second));
                continue;
            }
        }
        // Reached for kind 1 and for an engine with no pair of its own: only the instrument
        // changes, and a token whose instrument is unmapped is kept as written.
        const std::string instrument = trimmed.substr(1, second - 1);
        const auto target = names.find(instrument);
        append(target != names.end() ? replaceAfterSlash(trimmed, instrument.size(), target->second) : token);
    }
    return result;
}

void AttributeValueRetargeterMap::addRetargeter(int32_t id, std::shared_ptr<StringRetargeter> retargeter) {
    retargeters_.emplace(static_cast<uint32_t>(id), std::move(retargeter));
}

const StringRetargeter& AttributeValueRetargeterMap::getRetargeter(uint32_t id) const {
    const auto found = retargeters_.find(id);
    // An entry holding a null pointer is treated like a missing one, so keep_ answers for both and
    // the caller gets an object either way.
    if (found != retargeters_.end() && found->second) {
        return *found->second;
    }
    return keep_;
}

}  // namespace impexp
