/*
 * Turns the session's C-style calls, with their output pointers and caller-sized buffers, into
 * returned strings, vectors and flags for the code that imports and exports. The accessor and the
 * creator cache separately: the accessor's list of sequences is read once and not refreshed, while
 * the creator's names follow its own deletions and creations. An accessor that has loaded its list
 * therefore does not see sequences created afterwards. Stored channel positions count from 0,
 * whereas getChannelName counts from 1. On an import, deleteAll belongs before the first create,
 * since it also removes sequences just made.
 */
#include "impexp/session/SessionAdaptors.h"

#include <cstring>
#include <stdexcept>

#include "impexp/importexport/IviAttributeTable.h"
#include "support/exception.h"
#include "support/ivierrors.h"

namespace qvamporazel {

// This setter and the four below pass channel, id and value through unchanged and hand back the
// session's status; nothing is checked or cached here.
int32_t AttributeSetter::setAttributeViInt32(const char* channel, uint32_t id, int32_t value) {
    return session_.SetAttributeViInt32(channel, id, value);
}

int32_t AttributeSetter::setAttributeViInt64(const char* channel, uint32_t id, int64_t value) {
    return session_.SetAttributeViInt64(channel, id, value);
}

int32_t AttributeSetter::setAttributeViReal64(const char* channel, uint32_t id, double value) {
    return session_.SetAttributeViReal64(channel, id, value);
}

int32_t AttributeSetter::setAttributeViBoolean(const char* channel, uint32_t id, uint16_t value) {
    return session_.SetAttributeViBoolean(channel, id, value);
}

int32_t AttributeSetter::setAttributeViString(const char* channel, uint32_t id, const char* value) {
    return session_.SetAttributeViString(channel, id, value);
}

// Tries the position of the last answer first, then searches the attribute's list, and asks the
// session only when the instrument is not in it yet.
bool AdvancedSequenceAccessor::isAttributeSupportedInAdvancedSequence(const std::string& channel,
                                                                      uint32_t id) {
    const size_t slash = channel.find('/');
    // Exactly one slash makes a name qualified: "Dev/0" has it at position 3 and is filed under
    // "Dev", while "0" or "a/b/c" is filed whole.
    const bool qualified = slash != std::string::npos && channel.find('/', slash + 1) == std::string::npos;
    // A view into channel, so a repeated question copies no string; the text is copied only when a
    // new answer is stored.
    const std::string_view instrument =
        qualified ? std::string_view(channel).substr(0, slash) : std::string_view(channel);
    // An export asks attribute by attribute, channel after channel, so the attribute and
    // mostly the instrument are those of the question before.
    if (lastAnswers_ == nullptr || lastId_ != id) {
        // The index operator creates an empty list for a new attribute. The pointer stays valid
        // while other attributes are added, because an unordered_map does not move its elements
        // when it rehashes.
        lastAnswers_ = &supported_[id];
        lastId_ = id;
    }
    std::vector<std::pair<std::string, bool>>& byInstrument = *lastAnswers_;
    // After a change of attribute, lastAt_ is still a position in the previous attribute's list,
    // so both the bound and the name must match before it is used.
    if (lastAt_ < byInstrument.size() && byInstrument[lastAt_].first == instrument) {
        return byInstrument[lastAt_].second;
    }
    for (size_t k = 0; k < byInstrument.size(); ++k) {
        if (byInstrument[k].first == instrument) {
            lastAt_ = k;
            return byInstrument[k].second;
        }
    }
    ViBoolean supported = 0;
    // The full channel name is asked although the answer is filed by instrument: what "Dev/0"
    // yields here later answers "Dev/1" too.
    session_.IsAttributeSupportedInAdvancedSequence(channel.c_str(), id, &supported);
    // Only an answer is kept: a failed question raises before this.
    lastAt_ = byInstrument.size();
    // lastAt_ was taken before this append and so is the new element's index: 2 when two
    // instruments were already stored. If the append throws, the bounds check above rejects that
    // position.
    byInstrument.emplace_back(instrument, supported == 1);
    return supported == 1;
}

// Indices for getSequenceChannel and getSequenceName run from 0 to this total minus one, across
// all channels.
uint32_t AdvancedSequenceAccessor::getNumberOfAdvancedSequences() {
    // The length of the channel-by-channel list the entries come from, which asks each channel
    // alone: asking the whole session at once would start a thread for every instrument on
    // each export, and the list is needed as soon as there is a sequence.
    return static_cast<uint32_t>(sequences().size());
}

// Flattens the per-channel counts into one list: channels with 2, 0 and 1 sequences give {0,0},
// {0,1}, {2,0}, so overall index 2 means the first sequence of the third channel.
const std::vector<AdvancedSequenceAccessor::Entry>& AdvancedSequenceAccessor::sequences() {
    if (!loaded_) {
        const auto count = static_cast<int32_t>(channels_.getChannelCount());
        for (int32_t i = 0; i < count; ++i) {
            const std::string channel = channels_.getChannelName(i + 1);
            uint32_t sequences = 0;
            session_.GetNumberOfAdvancedSequences(channel.c_str(), &sequences);
            for (uint32_t s = 0; s < sequences; ++s) {
                sequences_.push_back({static_cast<uint64_t>(i), s});
            }
        }
        // A flag rather than a test for an empty list, so that a session without sequences is not
        // asked again on each call.
        loaded_ = true;
    }
    return sequences_;
}

std::string AdvancedSequenceAccessor::getSequenceChannel(uint64_t index) {
    // An index past the end throws std::out_of_range.
    const Entry& entry = sequences().at(index);
    return channels_.getChannelName(static_cast<int32_t>(entry.channelPosition + 1));
}

std::string AdvancedSequenceAccessor::getSequenceName(uint64_t index) {
    const Entry entry = sequences().at(index);
    const std::string channel = channels_.getChannelName(static_cast<int32_t>(entry.channelPosition + 1));
    const auto sequence = static_cast<uint32_t>(entry.sequenceIndex);
    // The first call, with size 0 and no buffer, only learns the size needed; the second fills a
    // buffer of that size.
    const int32_t size = session_.GetAdvancedSequenceName(channel.c_str(), sequence, 0, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    session_.GetAdvancedSequenceName(channel.c_str(), sequence, static_cast<uint32_t>(size), buffer.data());
    // Cuts the text at its terminator, and stays within the buffer if there is none.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

std::vector<uint32_t> AdvancedSequenceAccessor::getAttributeIds(const std::string& channel,
                                                                const std::string& name) {
    const int32_t count = session_.GetAdvancedSequenceAttributeIds(channel.c_str(), name.c_str(), 0, nullptr);
    // A zero or negative count gives an empty vector and skips the second call.
    std::vector<uint32_t> ids(count > 0 ? static_cast<size_t>(count) : 0, 0);
    if (!ids.empty()) {
        session_.GetAdvancedSequenceAttributeIds(channel.c_str(), name.c_str(),
                                                 static_cast<uint32_t>(ids.size()), ids.data());
    }
    return ids;
}

bool AdvancedSequenceAccessor::doesCommitStepExist(const std::string& channel, const std::string& name) {
    ViBoolean exists = 0;
    session_.DoesCommitStepExistForAdvancedSequence(channel.c_str(), name.c_str(), &exists);
    return exists == 1;
}

uint64_t AdvancedSequenceAccessor::getNumberOfSteps(const std::string& channel, const std::string& name) {
    uint64_t count = 0;
    session_.GetNumberOfStepsInAdvancedSequence(channel.c_str(), name.c_str(), &count);
    return count;
}

bool AdvancedSequenceAccessor::isAttributeUserAuthored(const std::string& channel, const std::string& name,
                                                       int64_t step, uint32_t id) {
    ViBoolean authored = 0;
    session_.IsAdvancedSequenceAttributeUserAuthored(channel.c_str(), name.c_str(), step, id, &authored);
    return authored == 1;
}

int32_t AdvancedSequenceAccessor::getAttributeViInt32(const std::string& channel, const std::string& name,
                                                      int64_t step, uint32_t id) {
    ViInt32 value = 0;
    // The options argument 1 is the same in the three typed getters here and in the facades'
    // direct session reads; a change to one would make the two routes read differently.
    session_.GetAdvancedSequenceAttributeWithOptionsViInt32(channel.c_str(), name.c_str(), step, id, 1,
                                                            &value);
    return value;
}

double AdvancedSequenceAccessor::getAttributeViReal64(const std::string& channel, const std::string& name,
                                                      int64_t step, uint32_t id) {
    ViReal64 value = 0;
    session_.GetAdvancedSequenceAttributeWithOptionsViReal64(channel.c_str(), name.c_str(), step, id, 1,
                                                             &value);
    return value;
}

uint16_t AdvancedSequenceAccessor::getAttributeViBoolean(const std::string& channel, const std::string& name,
                                                         int64_t step, uint32_t id) {
    ViBoolean value = 0;
    session_.GetAdvancedSequenceAttributeWithOptionsViBoolean(channel.c_str(), name.c_str(), step, id, 1,
                                                              &value);
    return value;
}

const std::map<std::string, std::string, impexp::ChannelNameLess>& AdvancedSequenceAccessor::channelNames() {
    if (channelNames_.empty()) {
        const auto count = static_cast<int32_t>(channels_.getChannelCount());
        for (int32_t i = 1; i <= count; ++i) {
            std::string name = channels_.getChannelName(i);
            // The value repeats the key so that a look-up by another spelling returns the
            // session's own. Of names that ChannelNameLess treats as equal, the first is kept.
            channelNames_.emplace(name, name);
        }
    }
    return channelNames_;
}

bool AdvancedSequenceAccessor::hasChannel(const std::string& channel) {
    const auto found = channelNames().find(channel);
    // Stricter than sessionChannelName: another spelling finds the entry, but only the session's
    // exact spelling counts.
    return found != channelNames_.end() && found->second == channel;
}

std::string AdvancedSequenceAccessor::sessionChannelName(const std::string& written) {
    const auto found = channelNames().find(written);
    // An unknown name comes back as written, so a caller cannot tell from the result alone whether
    // it was found.
    return found != channelNames_.end() ? found->second : written;
}

// Reads the channels directly rather than from the map, which would lose the session's order; two
// channels give "Dev/0, Dev/1".
std::string AdvancedSequenceAccessor::sessionChannelList() {
    std::string list;
    const auto count = static_cast<int32_t>(channels_.getChannelCount());
    for (int32_t i = 1; i <= count; ++i) {
        list += (list.empty() ? "" : ", ") + channels_.getChannelName(i);
    }
    return list;
}

// Goes to the session on each call; namesOn is the cached way in.
std::unordered_set<std::string> AdvancedSequenceCreator::namesOnSession(const std::string& channel) {
    std::unordered_set<std::string> names;
    uint32_t count = 0;
    session_.GetNumberOfAdvancedSequences(channel.c_str(), &count);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t size = session_.GetAdvancedSequenceName(channel.c_str(), i, 0, nullptr);
        if (size <= 0) {
            continue;
        }
        std::vector<char> buffer(static_cast<size_t>(size), '\0');
        session_.GetAdvancedSequenceName(channel.c_str(), i, static_cast<uint32_t>(size), buffer.data());
        names.emplace(buffer.data(), strnlen(buffer.data(), buffer.size()));
    }
    return names;
}

std::unordered_set<std::string>& AdvancedSequenceCreator::namesOn(const std::string& channel) {
    const auto known = names_.find(channel);
    if (known != names_.end()) {
        return known->second;
    }
    // Stored only once the session has answered, so a query that throws leaves no entry behind.
    // The returned reference survives later insertions for other channels.
    return names_.emplace(channel, namesOnSession(channel)).first->second;
}

void AdvancedSequenceCreator::deleteAll() {
    const auto count = static_cast<int32_t>(channels_.getChannelCount());
    for (int32_t i = 1; i <= count; ++i) {
        const std::string channel = channels_.getChannelName(i);
        // The names are collected in full before the first deletion, so no sequence index is used
        // while the list shrinks.
        for (const std::string& name : namesOnSession(channel)) {
            session_.DeleteAdvancedSequenceWithChannels(channel.c_str(), name.c_str());
        }
        // The channel holds none now: a creation there asks the session no more.
        names_[channel].clear();
    }
}

int32_t AdvancedSequenceCreator::create(const std::string& channel, const std::string& name,
                                        const std::vector<uint32_t>& ids, bool setAsActive) {
    session_.SetAttributeViInt32(channel.c_str(), kAttrSourceMode, kSourceModeSequence);
    std::unordered_set<std::string>& names = namesOn(channel);
    // An import replaces the session's sequences: the one of this name goes first, so that a
    // session's own export loads back into it.
    if (names.count(name) != 0) {
        // The session deletes first and the cache follows: if the deletion throws, the name stays
        // known, as the sequence may still exist.
        session_.DeleteAdvancedSequenceWithChannels(channel.c_str(), name.c_str());
        names.erase(name);
    }
    const int32_t status = session_.CreateAdvancedSequenceWithChannels(
        channel.c_str(), name.c_str(), static_cast<uint32_t>(ids.size()), ids.data(), setAsActive ? 1 : 0);
    // Zero and positive statuses count as created. Remembering the name makes a second creation
    // under it delete this one first.
    if (status >= 0) {
        names.insert(name);
    }
    return status;
}

int32_t AdvancedSequenceCreator::createStep(const std::string& channel, bool setAsActive) {
    return session_.CreateAdvancedSequenceStepWithChannels(channel.c_str(), setAsActive ? 1 : 0);
}

int32_t AdvancedSequenceCreator::createCommitStep(const std::string& channel, bool setAsActive) {
    return session_.CreateAdvancedSequenceCommitStepWithChannels(channel.c_str(), setAsActive ? 1 : 0);
}

LCRCompensationChannels::LCRCompensationChannels(const ChannelNamesInterface& channels,
                                                 const std::vector<impexp::AttributeKey>& exportablePairs) {
    const auto count = static_cast<int32_t>(channels.getChannelCount());
    for (int32_t i = 1; i <= count; ++i) {
        names.push_back(channels.getChannelName(i));
    }
    for (const impexp::AttributeKey& pair : exportablePairs) {
        if (pair.id == kAttrLcrOpenShortLoadCompensationDataSource || pair.id == kAttrCableLength) {
            // A channel paired with both attributes is inserted twice but held once.
            compensation.insert(pair.channel);
        }
    }
}

void LCRCompensationAccessor::configureCompensation(const std::string& channel,
                                                    const std::vector<uint8_t>& data) {
    // Copied because the session takes char data; each byte keeps its bit pattern. Empty data is
    // still sent, with size 0.
    const std::vector<char> buffer(data.begin(), data.end());
    session_.ConfigureLCRCompensation(channel.c_str(), static_cast<uint32_t>(buffer.size()), buffer.data());
}

std::vector<uint8_t> LCRCompensationAccessor::getCompensationData(const std::string& channel) {
    const int32_t size = session_.GetConfiguredLCRCompensationData(channel.c_str(), 0, nullptr);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (!buffer.empty()) {
        session_.GetConfiguredLCRCompensationData(channel.c_str(), static_cast<uint32_t>(buffer.size()),
                                                  buffer.data());
    }
    // Unlike a sequence name, the data is not cut at a zero byte, since it may contain them.
    return std::vector<uint8_t>(buffer.begin(), buffer.end());
}

bool LCRCompensationAccessor::isCompensationConfigured(const std::string& channel) {
    // Channels outside the set are answered without a session call.
    if (channels_.compensation.count(channel) == 0) {
        return false;
    }
    try {
        ViInt32 value = 0;
        session_.GetAttributeViInt32(channel.c_str(), kAttrCableLength, &value);
        // A cable length of 1126 settles the answer alone; for any other value the data source is
        // read and must be 1146.
        if (value == 1126) {
            return true;
        }
        session_.GetAttributeViInt32(channel.c_str(), kAttrLcrOpenShortLoadCompensationDataSource, &value);
        return value == 1146;
    } catch (const qverr::Exception& e) {
        // An instrument without these attributes has no compensation to carry.
        const int32_t code = e.status().code;
        if (code == ivierrors::ERR_ATTRIBUTE_NOT_SUPPORTED || code == ivierrors::ERR_INVALID_ATTRIBUTE) {
            return false;
        }
        // Other errors travel on unchanged, since answering false would pass a failed read off as
        // a channel without compensation.
        throw;
    }
}

}  // namespace qvamporazel
