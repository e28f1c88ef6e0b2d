/*
 * Joins channel numbers and repeated-capability names into comma-separated lists from which the
 * engine builds its tables, and turns channel strings back into channel numbers. The parser works
 * in two steps: parse yields indices, and the public methods map these through numbers_. Failures
 * leave as exceptions, except in the noexcept CoercedRepCapInfo constructor, which records them in
 * a status that its creator then throws.
 */
#include "devices/ChannelTables.h"

#include <memory>

#include "devices/raise.h"
#include "support/ascii_text.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvamporaerrors.h"

namespace qvamporasharedsource {

void ChannelTableCreator::create(const std::vector<uint8_t>& channelNumbers) {
    std::string list;
    for (size_t i = 0; i < channelNumbers.size(); ++i) {
        // Equal neighbours pass: {0, 0, 2} becomes "0,0,2", while {0, 2, 1} raises at i = 2,
        // before the engine is called.
        if (i > 0 && channelNumbers[i] < channelNumbers[i - 1]) {
            const qverr::ErrorSite site{"ChannelTableCreator", 40, qverr::kComponent,
                                        "qvamporaerrors::ERROR_CHANNELS_OUT_OF_ORDER"};
            raiseAt(qvamporaerrors::ERROR_CHANNELS_OUT_OF_ORDER, site);
        }
        if (i > 0) {
            list += ',';
        }
        list += std::to_string(channelNumbers[i]);
    }
    wrapper_.BuildChannelTable(list.c_str(), VI_FALSE, nullptr, 0);
}

CoercedRepCapInfo::CoercedRepCapInfo(koivi::IviWrapperInterface& wrapper, const char* repCapName,
                                     const char* names, qverr::Status& status) noexcept
    : qvslid::RepCapInfo(names, status), wrapper_(wrapper) {
    // The constructor is noexcept, so an allocation failure escaping here would end the process;
    // it becomes a status code instead.
    try {
        repCapName_ = repCapName != nullptr ? repCapName : "";
    } catch (const std::bad_alloc&) {
        const qverr::ErrorSite site{"CoercedRepCapInfo", 0, qverr::kComponent, "qvapalerr_memoryFull"};
        status.setCode(-52000, site);
    }
}

int32_t CoercedRepCapInfo::getIndex(const char* name) const {
    ViConstString coerced = nullptr;
    if (qvascii::equalNoCase(repCapName_, "channel")) {
        wrapper_.CoerceChannelName(name, &coerced, 0);
    } else {
        wrapper_.CoerceRepCapName(repCapName_.c_str(), name, &coerced, 0);
    }
    // The base class searches the name list with the engine's spelling, not the caller's. If the
    // engine sets no name, the search gets an empty string rather than null.
    return qvslid::RepCapInfo::getIndex(coerced != nullptr ? coerced : "");
}

// A count of 3 gives "0,1,2" and a count of 0 an empty list. The same string feeds the engine's
// table and the returned info, so an index found in one fits the other.
CoercedRepCapInfo* RepeatedCapabilityTableCreator::create(const char* repCapName, uint32_t count) {
    // Plain digits: a grouping locale must not turn 1000 into "1,000", which the engine
    // would read as two names.
    std::string names;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            names += ',';
        }
        names += std::to_string(i);
    }
    wrapper_.BuildRepCapTable(repCapName, names.c_str(), 0);
    qverr::Status status;
    // The unique_ptr frees the info if the status is thrown; release hands it over only after that
    // check.
    auto info = std::make_unique<CoercedRepCapInfo>(wrapper_, repCapName, names.c_str(), status);
    if (status.isError()) {
        qverr::throwStatus(status);
    }
    return info.release();
}

}  // namespace qvamporasharedsource

namespace hedron {

ChannelParser<ChannelNumber>::ChannelParser(const std::vector<ChannelNumber>& numbers,
                                            const qvslid::ChanCapInfo& channels,
                                            int32_t functionRequiresSingleChannelError)
    : numbers_(numbers),
      channels_(channels),
      functionRequiresSingleChannelError_(functionRequiresSingleChannelError) {}

std::vector<uint32_t> ChannelParser<ChannelNumber>::parse(const char* channels) {
    qvslid::ChannelParser parser(&channels_);
    qverr::Status parsed;
    parser.parse(channels, parsed);
    if (parsed.isError()) {
        // Only the code and the offending token travel on; the rest of the parse's report
        // stays behind.
        const qverr::ErrorSite site{"ChannelParser", 147, qverr::kComponent, "status.getCode()"};
        qvamporasharedsource::raiseAt(parsed.code, site, "kUsageTypeChannelName", parser.getErrorToken());
    }
    const auto& indices = parser.getIndices();
    // The indices are copied because the result must outlive the local parser.
    return std::vector<uint32_t>(indices.begin(), indices.begin() + indices.size());
}

ChannelNumber ChannelParser<ChannelNumber>::parseSingle(const char* channels) {
    const std::vector<uint32_t> indices = parse(channels);
    if (indices.size() == 1) {
        // The index is a position, not a channel number: with numbers {0, 2, 3}, index 1 gives
        // channel 2. A position beyond the list throws std::out_of_range.
        return numbers_.at(indices[0]);
    }
    if (indices.empty()) {
        if (numbers_.size() == 1) {
            return numbers_[0];
        }
        const qverr::ErrorSite site{"ChannelParser", 93, qverr::kComponent,
                                    "ivierrors::ERR_CHANNEL_NAME_REQUIRED"};
        qvamporasharedsource::raiseAt(ivierrors::ERR_CHANNEL_NAME_REQUIRED, site);
    }
    const qverr::ErrorSite site{"ChannelParser", 98, qverr::kComponent, "functionRequiresSingleChannelError"};
    // Two or more channels were named; the constructor's caller chose the code for this case.
    qvamporasharedsource::raiseAt(functionRequiresSingleChannelError_, site);
}

std::vector<ChannelNumber> ChannelParser<ChannelNumber>::parseList(const char* channels, bool allWhenEmpty) {
    const std::vector<uint32_t> indices = parse(channels);
    if (indices.empty() && allWhenEmpty) {
        return numbers_;
    }
    std::vector<ChannelNumber> out;
    out.reserve(indices.size());
    // The result keeps the order of the parsed indices, not that of numbers_.
    for (uint32_t index : indices) {
        out.push_back(numbers_.at(index));
    }
    return out;
}

}  // namespace hedron
