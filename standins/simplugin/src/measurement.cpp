// Configuration, measurement and control functions of the simulated instrument. Every
// output drives a resistive load (1 kOhm unless a test sets another): in voltage mode the
// output holds its level and the load draws V / R, clipped at the current limit with the
// channel in compliance; current mode is the mirror image; a disabled output measures 0.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "c_locale_numbers.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "simplugin/entries.h"
#include "simplugin/simplugin_control.h"

namespace simplugin {
namespace {

// Strips spaces and tabs at both ends and keeps blanks inside: for "  a b " first is 2 and the
// last kept position 4, so 4 - 2 + 1 = 3 characters remain. Text that is empty or all blanks gives
// an empty string, which the channel functions below take to mean all channels.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An attribute the channel has no value for reads as 0, so a caller cannot tell it from a stored
// 0.
int64_t integerOf(const ChannelState& channel, ViAttr attribute) {
    const Value* value = attributeValue(channel, attribute);
    return value != nullptr ? value->integer : 0;
}

// Sets the kind together with the member that carries the number. The two must agree, because the
// kind is what tells a reader of the Value which member counts.
Value realValue(double v) {
    Value out;
    out.kind = Value::kReal64;
    out.real = v;
    return out;
}

Value int32Value(int64_t v) {
    Value out;
    out.kind = Value::kInt32;
    out.integer = v;
    return out;
}

// Stores values on every channel the call names, after checking each by the rule of its
// attribute in the attribute table: a function takes what a write of the attribute takes.
ViStatus configure(ViSession vi, const char* channelName,
                   std::initializer_list<std::pair<ViAttr, Value>> values) {
    // Finds the session, takes its lock and resolves the names. The lock is a member of call, so
    // the checks and the stores below happen under one hold of it.
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    // All values are checked before the first is stored, so a refused value leaves the others
    // unstored too. With a good behavior and a refused limit, for example, ConfigureCurrentLimit
    // changes neither.
    for (const auto& item : values) {
        const std::string refused = checkValue(item.first, item.second);
        if (!refused.empty()) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE, refused);
        }
        // No error is made here: writableWhileRunning has to leave its reason in the call, because
        // call.status() is all the caller gets back.
        if (!writableWhileRunning(call, item.first)) {
            return call.status();
        }
    }
    // Values go in channel by channel, in the order of the list within each channel. A caller that
    // needs one attribute stored before another must list it first.
    for (ChannelState* channel : call.channels()) {
        for (const auto& item : values) {
            storeValue(call, *channel, item.first, item.second);
        }
    }
    // Asked only after the values are stored. When it answers false the call returns its status,
    // but nothing here takes the stored values back.
    return call.runsHold() ? 0 : call.status();
}

// The size counts the terminating zero: "abcdef" with size 4 copies min(6, 3) = 3 characters and
// ends them, giving "abc". A null buffer or a size of zero or less writes nothing, and testing the
// size first keeps size - 1 from going negative before the cast to size_t.
void copyText(const std::string& text, ViInt32 size, ViChar* buffer) {
    if (buffer != nullptr && size > 0) {
        const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
}

}  // namespace

// Opens a call in a fixed order: find the session, lock it, bring its runs up to date, then turn
// the channel text into pointers. A failure leaves its code in the status and no channels in the
// list.
SessionCall::SessionCall(ViSession vi, const char* channelName) : vi_(vi), session_(findSession(vi)) {
    if (!session_) {
        // The qualified name reaches the free function, which the member of the same name hides.
        // It gets session 0 because the given handle belongs to no session on which an error could
        // be kept.
        status_ = simplugin::fail(0, QVAMPORA_ERROR_INVALID_SESSION_HANDLE,
                                  "The simulated instrument has no session " + std::to_string(vi) + ".");
        return;
    }
    // Must come before anything reads or changes the channels. Two calls on the same session take
    // turns from here on.
    hold_ = std::unique_lock<SessionMutex>(session_->mutex);
    holdInsideCall(*session_);
    // Happens before the caller can store anything, so the runs catch up with the settings as they
    // stood before this call.
    bringRunsUpToDate(*session_);
    // What the call changes may change what a run sources from now on: the iterations that
    // follow are made step by step until they repeat.
    for (ChannelState& channel : session_->channels) {
        channel.run.repeat = RunState::Repeat::kUnknown;
    }
    // The picks are pointers into this vector, so they are good only while it is neither resized
    // nor reordered.
    std::vector<ChannelState>& all = session_->channels;
    // Most calls name no channel (all of them) and need no list of picks.
    if (channelName == nullptr || channelName[std::strspn(channelName, " \t")] == '\0') {
        // The picks follow the order of the session here. That order also decides which array slot
        // a channel fills in the measuring functions.
        channels_.reserve(all.size());
        for (ChannelState& channel : all) {
            channels_.push_back(&channel);
        }
        return;
    }
    // A call naming one channel as the session spells it, the most frequent of all, needs
    // no parsing of lists and ranges (a text without separators or blanks is one item).
    if (channelName[std::strcspn(channelName, ",-: \t")] == '\0') {
        // The comparison is exact. A name that matches nothing falls through to the full
        // resolution below, which fails in its turn and supplies the item for the error message.
        for (ChannelState& channel : all) {
            if (channel.name == channelName) {
                channels_.push_back(&channel);
                return;
            }
        }
    }
    // Positions in the session's vector are collected first and turned into pointers only once the
    // whole text has proved valid and free of repeats.
    std::vector<size_t> picked;
    std::string bad;
    if (!resolveChannels(all, channelName, picked, bad)) {
        std::string names;
        for (const ChannelState& channel : all) {
            names += (names.empty() ? "" : ", ") + channel.name;
        }
        // The list of picks is still empty at this point and must stay so on failure:
        // ResetWithChannels and simplugin_SetLoadResistance loop over it before they look at the
        // status.
        status_ = fail(QVAMPORA_ERROR_UNKNOWN_CHANNEL_NAME,
                       "Channel '" + bad + "' is not a channel of this session. Channels: " + names + ".");
        return;
    }
    // Catches overlaps as well as plain repeats. With channels 0, 1 and 2, the text "0-2,1" picks
    // positions 0, 1, 2, 1 and is refused for channel 1, which would otherwise be handled twice
    // and fill two array slots.
    if (const ChannelState* twice = repeatedChannel(all, picked)) {
        status_ = fail(QVAMPORA_ERROR_DUPLICATE_CHANNEL_STRING,
                       "Channel '" + twice->name + "' is named twice in '" + trim(channelName) + "'.");
        return;
    }
    // Keeps the order of the text: "2,0" puts channel 2 first, so its readings land in slot 0 of
    // the caller's arrays.
    for (size_t k : picked) {
        channels_.push_back(&all[k]);
    }
}

// Returns the channel of the first pick that was already seen, or null when there is no repeat.
// The picks must be valid positions in all, as resolveChannels produces them, since they index
// seen without a check. The result points into all.
const ChannelState* repeatedChannel(const std::vector<ChannelState>& all, const std::vector<size_t>& picked) {
    std::vector<bool> seen(all.size(), false);
    for (size_t k : picked) {
        if (seen[k]) {
            return &all[k];
        }
        seen[k] = true;
    }
    return nullptr;
}

// Parses a comma-separated list of names and ranges into positions, appended to out. On failure
// out is cleared and badItem gets the offending item, trimmed. Repeats are let through here, and
// repeatedChannel is the check for them.
bool resolveChannels(const std::vector<ChannelState>& all, const char* channelName, std::vector<size_t>& out,
                     std::string& badItem) {
    const std::string text = channelName != nullptr ? trim(channelName) : std::string();
    if (text.empty()) {
        for (size_t k = 0; k < all.size(); ++k) {
            out.push_back(k);
        }
        return true;
    }
    // Exact match on the name, first hit in session order. On a miss the position is left as it
    // was, so it may be used only after a true result.
    auto find = [&](const std::string& name, size_t& at) {
        for (size_t k = 0; k < all.size(); ++k) {
            if (all[k].name == name) {
                at = k;
                return true;
            }
        }
        return false;
    };
    size_t start = 0;
    // The <= gives the text after a trailing comma a turn of its own: for "0," the second start is
    // 2, equal to the size, and the item is empty, which matches no channel unless one has an
    // empty name. After the last item start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        // Without a further comma find returns npos, which min brings down to the end of the text.
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string item = trim(text.substr(start, end - start));
        // Either sign splits a range, so "0-2" and "0:2" mean the same. The split is at the first
        // sign, hence a channel whose own name contains one cannot be picked by that name.
        const size_t dash = item.find_first_of("-:");
        size_t first = 0;
        size_t last = 0;
        // A single name is treated as a range from itself to itself, so the loop that adds
        // positions serves both forms.
        const bool found = dash == std::string::npos ? find(item, first) && find(item, last)
                                                     : find(trim(item.substr(0, dash)), first) &&
                                                           find(trim(item.substr(dash + 1)), last);
        // A range that runs backwards is refused rather than swapped: "2-0" on channels 0, 1, 2
        // gives first 2 and last 0. Equal ends, as in "1-1", pass and pick one channel.
        if (!found || last < first) {
            badItem = item;
            // Drops what earlier items of the same text had already added, so the caller gets all
            // the picks or none.
            out.clear();
            return false;
        }
        // A range runs over positions in the session, whatever the names between its ends look
        // like.
        for (size_t k = first; k <= last; ++k) {
            out.push_back(k);
        }
        start = end + 1;
    }
    return true;
}

// Keeps the code as the status of the call and also reports it with its text through the free
// function. Returning the code lets callers write return call.fail(...). A later failure replaces
// the status of an earlier one.
ViStatus SessionCall::fail(ViStatus code, const std::string& elaboration) {
    status_ = simplugin::fail(session_ ? vi_ : 0, code, elaboration);
    return status_;
}


namespace entries {

// Takes no channel name: the null passed on stands for all channels, so the mode is stored on each
// of them.
ViStatus public_ConfigureSourceMode(ViSession vi, ViInt32 sourceMode) {
    return configure(vi, nullptr, {{QVAMPORA_ATTR_SOURCE_MODE, int32Value(sourceMode)}});
}
ViStatus public_ConfigureSourceModeWithChannels(ViSession vi, ViConstString channelName, ViInt32 sourceMode) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_SOURCE_MODE, int32Value(sourceMode)}});
}
ViStatus public_ConfigureOutputFunction(ViSession vi, ViConstString channelName, ViInt32 function) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_OUTPUT_FUNCTION, int32Value(function)}});
}
ViStatus public_ConfigureOutputEnabled(ViSession vi, ViConstString channelName, ViBoolean enabled) {
    Value v;
    v.kind = Value::kBoolean;
    // Reduces any nonzero ViBoolean to 1, so a caller's unusual true value is not stored as it
    // came.
    v.integer = enabled != VI_FALSE ? 1 : 0;
    return configure(vi, channelName, {{IVIDCPWR_ATTR_OUTPUT_ENABLED, v}});
}
ViStatus public_ConfigureVoltageLevel(ViSession vi, ViConstString channelName, ViReal64 level) {
    return configure(vi, channelName, {{IVIDCPWR_ATTR_VOLTAGE_LEVEL, realValue(level)}});
}
ViStatus public_ConfigureCurrentLimit(ViSession vi, ViConstString channelName, ViInt32 behavior,
                                      ViReal64 limit) {
    // Refused before the session is looked up, so a wrong behavior is what gets reported even if
    // the handle is wrong as well.
    if (behavior != QVAMPORA_VAL_CURRENT_REGULATE && behavior != QVAMPORA_VAL_CURRENT_TRIP) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Current limit behavior " + std::to_string(behavior) + " is neither regulate nor trip.");
    }
    // The behavior is listed first and is therefore checked and stored before the limit. One
    // configure call for both keeps a refused limit from leaving a changed behavior behind.
    return configure(vi, channelName,
                     {{IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, int32Value(behavior)},
                      {IVIDCPWR_ATTR_CURRENT_LIMIT, realValue(limit)}});
}
ViStatus public_ConfigureVoltageLevelRange(ViSession vi, ViConstString channelName, ViReal64 range) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, realValue(range)}});
}
ViStatus public_ConfigureCurrentLimitRange(ViSession vi, ViConstString channelName, ViReal64 range) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, realValue(range)}});
}
ViStatus public_ConfigureOutputResistance(ViSession vi, ViConstString channelName, ViReal64 resistance) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_OUTPUT_RESISTANCE, realValue(resistance)}});
}
ViStatus public_ConfigureCurrentLevel(ViSession vi, ViConstString channelName, ViReal64 level) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_CURRENT_LEVEL, realValue(level)}});
}
ViStatus public_ConfigureCurrentLevelRange(ViSession vi, ViConstString channelName, ViReal64 range) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, realValue(range)}});
}
ViStatus public_ConfigureVoltageLimit(ViSession vi, ViConstString channelName, ViReal64 limit) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_VOLTAGE_LIMIT, realValue(limit)}});
}
ViStatus public_ConfigureVoltageLimitRange(ViSession vi, ViConstString channelName, ViReal64 range) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, realValue(range)}});
}
ViStatus public_ConfigureSense(ViSession vi, ViConstString channelName, ViInt32 sense) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_SENSE, int32Value(sense)}});
}
ViStatus public_ConfigureApertureTime(ViSession vi, ViConstString channelName, ViReal64 apertureTime,
                                      ViInt32 units) {
    // Time and units go through one configure call, so refused units also leave the earlier
    // aperture time in place.
    return configure(vi, channelName,
                     {{QVAMPORA_ATTR_APERTURE_TIME, realValue(apertureTime)},
                      {QVAMPORA_ATTR_APERTURE_TIME_UNITS, int32Value(units)}});
}
ViStatus public_ConfigureAutoZero(ViSession vi, ViConstString channelName, ViInt32 autoZero) {
    return configure(vi, channelName, {{QVAMPORA_ATTR_AUTO_ZERO, int32Value(autoZero)}});
}
ViStatus public_ConfigurePowerLineFrequency(ViSession vi, ViReal64 powerlineFrequency) {
    // Like the source mode, a setting without a channel name is kept as a value on each channel of
    // the session.
    return configure(vi, nullptr, {{QVAMPORA_ATTR_POWER_LINE_FREQUENCY, realValue(powerlineFrequency)}});
}

// Generates an entry point that stores one real number in one attribute. The param argument only
// names the parameter in the signature, and the two characters ## join Name to the public_ prefix.
// An entry with a second value or a check of its own has to be written out by hand, as
// ConfigureCurrentLimit is.
#define SIM_REAL_ENTRY(Name, ATTRIBUTE, param)                                        \
    ViStatus public_##Name(ViSession vi, ViConstString channelName, ViReal64 param) { \
        return configure(vi, channelName, {{ATTRIBUTE, realValue(param)}});           \
    }
SIM_REAL_ENTRY(ConfigurePulseVoltageLevel, QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, level)
SIM_REAL_ENTRY(ConfigurePulseCurrentLimit, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, limit)
SIM_REAL_ENTRY(ConfigurePulseBiasVoltageLevel, QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL, level)
SIM_REAL_ENTRY(ConfigurePulseBiasCurrentLimit, QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT, limit)
SIM_REAL_ENTRY(ConfigurePulseVoltageLevelRange, QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE, range)
SIM_REAL_ENTRY(ConfigurePulseCurrentLimitRange, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE, range)
SIM_REAL_ENTRY(ConfigurePulseCurrentLevel, QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, level)
SIM_REAL_ENTRY(ConfigurePulseVoltageLimit, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT, limit)
SIM_REAL_ENTRY(ConfigurePulseBiasCurrentLevel, QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LEVEL, level)
SIM_REAL_ENTRY(ConfigurePulseBiasVoltageLimit, QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT, limit)
SIM_REAL_ENTRY(ConfigurePulseCurrentLevelRange, QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE, range)
SIM_REAL_ENTRY(ConfigurePulseVoltageLimitRange, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE, range)
#undef SIM_REAL_ENTRY

// The range of what the output function sources (rangeType 1, voltage / 0, current) or
// limits, by output function.
ViStatus obsolete_ConfigureOutputRange(ViSession vi, ViConstString channelName, ViInt32 rangeType,
                                       ViReal64 range) {
    if (rangeType != kMeasureVoltage && rangeType != kMeasureCurrent) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Range type " + std::to_string(rangeType) + " is neither current (0) nor voltage (1).");
    }
    // configure cannot be used here: it stores the same attributes on all picks, while here the
    // attribute depends on the output function of each channel.
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    const bool voltage = rangeType == kMeasureVoltage;
    // Holds one attribute per picked channel, in the order of the picks. The storing loop pairs
    // the two by index, so each turn of the first loop must add exactly one.
    std::vector<ViAttr> attributes;
    for (ChannelState* channel : call.channels()) {
        ViAttr attribute = 0;
        // What the function sources has a level range, the other quantity a limit range. A DC
        // current channel asked for a voltage range (type 1) sources current, so its voltage limit
        // range is meant, while type 0 means its current level range.
        switch (integerOf(*channel, QVAMPORA_ATTR_OUTPUT_FUNCTION)) {
            case QVAMPORA_VAL_DC_CURRENT:
                attribute = voltage ? QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE : QVAMPORA_ATTR_CURRENT_LEVEL_RANGE;
                break;
            case QVAMPORA_VAL_PULSE_VOLTAGE:
                attribute = voltage ? QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE
                                    : QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE;
                break;
            case QVAMPORA_VAL_PULSE_CURRENT:
                attribute = voltage ? QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE
                                    : QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE;
                break;
            // Serves DC voltage and also any function value not named above.
            default:
                attribute = voltage ? QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE : QVAMPORA_ATTR_CURRENT_LIMIT_RANGE;
        }
        // Checked for all picks before the first store, so a range refused for the last channel
        // leaves the ones before it unchanged.
        const std::string refused = checkValue(attribute, realValue(range));
        if (!refused.empty()) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE, refused);
        }
        attributes.push_back(attribute);
    }
    for (size_t k = 0; k < attributes.size(); ++k) {
        storeValue(call, *call.channels()[k], attributes[k], realValue(range));
    }
    return call.runsHold() ? 0 : call.status();
}

namespace {

// The simulated output stage sources any level up to kMaxVoltage with any current limit up to
// kMaxCurrent (and the mirror image in current mode): what Commit and Initiate take, and what
// the queries answer, with no power bound between the two.
ViStatus queryLimit(ViSession vi, const char* channelName, double given, double maxGiven, const char* unit,
                    ViReal64* answer, double limit) {
    if (answer == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the answer is null.");
    }
    // NaN needs the finite test, because comparing it with maxGiven is false and would let it
    // pass. The bound applies to the size without the sign and includes the bound itself.
    if (!std::isfinite(given) || std::fabs(given) > maxGiven) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    cFormat("%g %s is outside what the simulated instrument sources (-%g to %g).", given,
                            unit, maxGiven, maxGiven));
    }
    // Opened only to check the handle and the channel names, as the answer is the same for any
    // channel. On failure the caller's variable is left untouched.
    SessionCall call(vi, channelName);
    if (call.ok()) {
        *answer = limit;
    }
    return call.status();
}

// An output that tripped or was cut off measures nothing a program could take for a reading:
// the call fails and says what switched it off and how to turn it on again. QueryOutputState
// and the alarms still answer about it.
bool measurable(SessionCall& call, const ChannelState& channel) {
    // An empty description means that the output was not switched off. Otherwise the error is left
    // in the call, and a caller that gets false just returns the call's status.
    const std::string tripped = tripDescription(call.session(), channel);
    if (tripped.empty()) {
        return true;
    }
    call.fail(QVAMPORA_ERROR_INVALID_VALUE, tripped + " It measures nothing while it is off.");
    return false;
}

}  // namespace

ViStatus public_QueryMaxCurrentLimit(ViSession vi, ViConstString channelName, ViReal64 voltageLevel,
                                     ViReal64* maxCurrentLimit) {
    // The voltage is only checked against its bound: 0 V and kMaxVoltage get the same answer.
    return queryLimit(vi, channelName, voltageLevel, kMaxVoltage, "V", maxCurrentLimit, kMaxCurrent);
}
ViStatus public_QueryMaxVoltageLevel(ViSession vi, ViConstString channelName, ViReal64 currentLimit,
                                     ViReal64* maxVoltageLevel) {
    return queryLimit(vi, channelName, currentLimit, kMaxCurrent, "A", maxVoltageLevel, kMaxVoltage);
}
ViStatus public_QueryMinCurrentLimit(ViSession vi, ViConstString channelName, ViReal64 voltageLevel,
                                     ViReal64* minCurrentLimit) {
    return queryLimit(vi, channelName, voltageLevel, kMaxVoltage, "V", minCurrentLimit, kMinCurrentLimit);
}

ViStatus public_Measure(ViSession vi, ViConstString channelName, ViInt32 measurementType,
                        ViReal64* measurement) {
    if (measurement == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the measurement is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    // Counts the resolved channels, not the names in the text, so a null name is accepted when the
    // session has a single channel.
    if (call.channels().size() != 1) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "Measure reads one channel; name exactly one.");
    }
    if (measurementType != kMeasureVoltage && measurementType != kMeasureCurrent) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "Measurement type " + std::to_string(measurementType) +
                                                           " is neither current (0) nor voltage (1).");
    }
    // On false the call's own status is returned, so sourcingHolds has to leave the error there.
    if (!sourcingHolds(call)) {
        return call.status();
    }
    checkInterchange(vi, call.session(), *call.channels().front(), "Measure");
    // Comes before measurable, which then judges the output by the state this leaves. The other
    // reading functions keep the same order.
    lookAtOutput(*call.channels().front());
    if (!measurable(call, *call.channels().front())) {
        return call.status();
    }
    // One reading carries both voltage and current. The whole of it is noted as retrieved,
    // although only the quantity asked for is handed out.
    const Reading r = measureChannel(*call.channels().front());
    noteRetrieved(*call.channels().front(), r, 1);
    *measurement = measurementType == kMeasureVoltage ? r.voltage : r.current;
    return 0;
}

// Either array may be left out (null), but a call that leaves out both asks for nothing. The
// twin with compliance flags stays open to arrays left out: the graphical host's measurement
// asks it for no array when the host passed no handle for any.
ViStatus public_MeasureMultiple(ViSession vi, ViConstString channelName, ViReal64 voltageMeasurements[],
                                ViReal64 currentMeasurements[]) {
    if (voltageMeasurements == nullptr && currentMeasurements == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER,
                    "The arrays voltageMeasurements and currentMeasurements are both null: the "
                    "measurements have nowhere to go.");
    }
    // Passes no compliance array and does not ask to wait for compliance.
    return remote_MeasureMultipleWithCompliance(vi, channelName, voltageMeasurements, currentMeasurements,
                                                nullptr, VI_FALSE);
}

// The simulated readings are there at once, so waiting for compliance changes nothing.
ViStatus remote_MeasureMultipleWithCompliance(ViSession vi, ViConstString channelName,
                                              ViReal64 voltageMeasurements[], ViReal64 currentMeasurements[],
                                              ViBoolean inCompliance[], ViBoolean) {
    SessionCall call(vi, channelName);
    if (!call.ok() || !sourcingHolds(call)) {
        return call.status();
    }
    // Slot in the caller's arrays, counted by pick. Each array that is given needs room for as
    // many elements as channels were picked.
    size_t k = 0;
    // A pass of its own before anything is measured: if one output is off, the call fails with the
    // arrays untouched and no reading noted as retrieved on any channel.
    for (ChannelState* channel : call.channels()) {
        lookAtOutput(*channel);
        if (!measurable(call, *channel)) {
            return call.status();
        }
    }
    for (ChannelState* channel : call.channels()) {
        const Reading r = measureChannel(*channel);
        noteRetrieved(*channel, r, 1);
        if (voltageMeasurements != nullptr) {
            voltageMeasurements[k] = r.voltage;
        }
        if (currentMeasurements != nullptr) {
            currentMeasurements[k] = r.current;
        }
        if (inCompliance != nullptr) {
            inCompliance[k] = r.inCompliance ? VI_TRUE : VI_FALSE;
        }
        ++k;
    }
    return 0;
}

// The measurements the channel's run took, oldest first, as many as asked for: those not yet
// fetched, or those its run takes within the timeout. With fewer, nothing is fetched; a count
// beyond what the measure buffer holds is refused at once.
ViStatus public_FetchMultiple(ViSession vi, ViConstString channelName, ViReal64 timeout, ViInt32 count,
                              ViReal64 voltageMeasurements[], ViReal64 currentMeasurements[],
                              ViBoolean inCompliance[], ViInt32* actualCount) {
    // Must precede the casts to size_t below, where a negative count would turn into a huge one.
    // Zero is accepted and hands out no points.
    if (count < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The count of points to fetch cannot be negative.");
    }
    // Any array may be left out (null), but not all three when points are asked for.
    if (count > 0 && voltageMeasurements == nullptr && currentMeasurements == nullptr &&
        inCompliance == nullptr) {
        return fail(
            vi, QVAMPORA_ERROR_NULL_POINTER,
            "The arrays voltageMeasurements, currentMeasurements and inCompliance are all null: the " +
                std::to_string(count) + " points have nowhere to go.");
    }
    // NaN compares false with everything, so it could not serve as a limit on the wait.
    if (std::isnan(timeout)) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The timeout is not a number.");
    }
    const WaitTime time(timeout);
    // Set before the session is opened, so a fetch that fails from here on reports 0 points. The
    // refusals of arguments above leave the variable as it was.
    if (actualCount != nullptr) {
        *actualCount = 0;
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    if (call.channels().size() != 1) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "FetchMultiple reads one channel; name exactly one.");
    }
    if (!sourcingHolds(call)) {
        return call.status();
    }
    ChannelState& channel = *call.channels().front();
    lookAtOutput(channel);
    // The buffer never holds more than its size at once, and a fetch hands out what it holds:
    // a count beyond it would wait for ever (or only to its timeout) for what never comes.
    const size_t capacity = measureBufferCapacity(channel);
    // A count equal to the capacity is still allowed, since a full buffer can satisfy it.
    if (static_cast<size_t>(count) > capacity) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "FetchMultiple asks for " + std::to_string(count) + " measurements, but channel " +
                             channel.name + " keeps at most " + std::to_string(capacity) + " (" +
                             attributeText(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE) +
                             "): fetch at most that many at a time, or raise the buffer size before Initiate.");
    }
    // Only a negative status stops the fetch. Past this point the buffer must hold at least count
    // measurements, because the code below visits and drops that many without counting again.
    const ViStatus waited = awaitMeasurements(call, static_cast<size_t>(count), time);
    if (waited < 0) {
        return waited;
    }
    Measurements& measurements = channel.run.measurements;
    ViInt32 k = 0;
    // Ends up as the newest of the fetched readings, the one noted as retrieved. With a count of 0
    // it is never assigned, which is why the block after the visit is skipped then.
    Reading last;
    measurements.visitOldest(static_cast<size_t>(count), [&](const Reading& r) {
        if (voltageMeasurements != nullptr) {
            voltageMeasurements[k] = r.voltage;
        }
        if (currentMeasurements != nullptr) {
            currentMeasurements[k] = r.current;
        }
        if (inCompliance != nullptr) {
            inCompliance[k] = r.inCompliance ? VI_TRUE : VI_FALSE;
        }
        last = r;
        ++k;
    });
    // Readings are copied out first and removed afterwards. With 5 in the buffer and a count of 3,
    // the oldest three are handed out and dropped, and the next fetch starts at the fourth.
    if (count > 0) {
        noteRetrieved(channel, last, count);
        measurements.dropOldest(static_cast<size_t>(count));
    }
    if (actualCount != nullptr) {
        *actualCount = count;
    }
    return 0;
}

ViStatus public_QueryInCompliance(ViSession vi, ViConstString channelName, ViBoolean* inCompliance) {
    if (inCompliance == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the answer is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok() || !sourcingHolds(call)) {
        return call.status();
    }
    // The answer for several channels is true as soon as one of them is in compliance.
    bool any = false;
    for (ChannelState* channel : call.channels()) {
        lookAtOutput(*channel);
        // Once one channel is found in compliance the rest are no longer measured, though each
        // output is still looked at. The reading is not noted as retrieved, and an output that is
        // off does not make this query fail.
        any = any || measureChannel(*channel).inCompliance;
    }
    *inCompliance = any ? VI_TRUE : VI_FALSE;
    return 0;
}

ViStatus public_QueryOutputState(ViSession vi, ViConstString channelName, ViInt32 outputState,
                                 ViBoolean* inState) {
    if (inState == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the answer is null.");
    }
    if (outputState != kOutputConstantVoltage && outputState != kOutputConstantCurrent &&
        outputState != SIMPLUGIN_OUTPUT_OVER_VOLTAGE && outputState != SIMPLUGIN_OUTPUT_OVER_CURRENT) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Output state " + std::to_string(outputState) +
                        " is none of constant voltage (0), constant current (1), over-voltage (2), "
                        "over-current (3).");
    }
    SessionCall call(vi, channelName);
    if (!call.ok() || !sourcingHolds(call)) {
        return call.status();
    }
    // True only if all picked channels are in the state asked for, unlike QueryInCompliance, where
    // one is enough.
    bool all = true;
    for (ChannelState* channel : call.channels()) {
        lookAtOutput(*channel);
        // The two protection states come from flags, not from a measurement. They are handled
        // before the test for an output that is off, so that a channel its protection has switched
        // off can still answer true.
        if (outputState == SIMPLUGIN_OUTPUT_OVER_VOLTAGE || outputState == SIMPLUGIN_OUTPUT_OVER_CURRENT) {
            const ProtectionState& p = channel->protection;
            all = all && (outputState == SIMPLUGIN_OUTPUT_OVER_VOLTAGE ? p.overVoltage : p.overCurrent);
            continue;
        }
        if (outputCutOff(*channel)) {
            // An output that is off regulates nothing.
            all = false;
            continue;
        }
        const Reading r = measureChannel(*channel);
        // DC and pulse voltage count as voltage mode, and any other function is taken as current
        // mode.
        const int64_t function = integerOf(*channel, QVAMPORA_ATTR_OUTPUT_FUNCTION);
        const bool voltageMode =
            function == QVAMPORA_VAL_DC_VOLTAGE || function == QVAMPORA_VAL_PULSE_VOLTAGE;
        // A voltage source in compliance regulates its current, and the other way round.
        const bool constantVoltage = voltageMode != r.inCompliance;
        // Take a voltage source at 10 V into 1 kOhm with a limit of 5 mA: it would draw 10 mA, so
        // it is clipped and in compliance. Voltage mode and compliance are both true,
        // constantVoltage is false, and the channel matches a query for constant current but not
        // one for constant voltage.
        all = all && (constantVoltage == (outputState == kOutputConstantVoltage));
    }
    *inState = all ? VI_TRUE : VI_FALSE;
    return 0;
}

ViStatus public_reset(ViSession vi) {
    // A null name makes it a reset of the whole session, which includes the instrument's own
    // attributes.
    return public_ResetWithChannels(vi, nullptr);
}

ViStatus public_ResetWithChannels(ViSession vi, ViConstString channelName) {
    // Declared before the call, so it is destroyed after it: whatever resetChannel hands over is
    // let go only once the session lock is released. Swapping the two lines would do that work
    // under the lock.
    Discarded discarded(vi);
    SessionCall call(vi, channelName);
    // Needs no test of the status, because a failed call has no channels.
    for (ChannelState* channel : call.channels()) {
        resetChannel(*channel, discarded);
    }
    // The instrument's own attributes go back with a reset of the whole session.
    if (call.ok() && (channelName == nullptr || trim(channelName).empty())) {
        // Reached with a null or blank name only. A text that names all the channels one by one
        // resets the channels but not these attributes.
        resetInstrument(call.session());
    }
    return call.status();
}

ViStatus public_self_test(ViSession vi, ViInt16* selfTestResult, ViChar selfTestMessage[256]) {
    // Both addresses are required, so a caller cannot leave out the message.
    if (selfTestResult == nullptr || selfTestMessage == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The addresses for the self-test result are null.");
    }
    SessionCall call(vi, nullptr);
    if (call.ok()) {
        *selfTestResult = 0;
        // The 256 is the length the signature declares for the buffer, so a longer text is cut to
        // 255 characters and the closing zero.
        copyText("Self test passed (simulated " + call.session().model + ").", 256, selfTestMessage);
    }
    return call.status();
}

ViStatus public_revision_query(ViSession vi, ViChar instrumentDriverRevision[256],
                               ViChar firmwareRevision[256]) {
    if (instrumentDriverRevision == nullptr || firmwareRevision == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The buffers for the revisions are null.");
    }
    SessionCall call(vi, nullptr);
    // Both buffers are filled only when the session is found. On failure they keep what the caller
    // had in them.
    if (call.ok()) {
        copyText(driverRevision(), 256, instrumentDriverRevision);
        std::string firmware;
        identityText(call.session(), IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, firmware);
        copyText(firmware, 256, firmwareRevision);
    }
    return call.status();
}

ViStatus public_GetChannelName(ViSession vi, ViInt32 index, ViInt32 bufferSize, ViChar channelName[]) {
    if (bufferSize < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    // Opened without a name, the call lists all channels in session order, so the index counts in
    // that order.
    const ChannelPicks& all = call.channels();
    // The test for less than 1 comes first, so the cast sees only positive numbers. The two ends
    // of the range have separate error codes.
    if (index < 1 || static_cast<size_t>(index) > all.size()) {
        return call.fail(index < 1 ? QVAMPORA_ERROR_INDEX_IS_ONE_BASED : QVAMPORA_ERROR_INDEX_IS_TOO_HIGH,
                         "Channel index " + std::to_string(index) +
                             " is out of range: the channels of the session are numbered 1 to " +
                             std::to_string(all.size()) + ".");
    }
    const std::string& name = all[static_cast<size_t>(index - 1)]->name;
    const ViStatus needed = static_cast<ViStatus>(name.size() + 1);
    // Size 0 asks how large the buffer must be, closing zero included, and needs no buffer. The
    // null test therefore comes after this one.
    if (bufferSize == 0) {
        return needed;
    }
    if (channelName == nullptr) {
        return call.fail(QVAMPORA_ERROR_NULL_POINTER, "The buffer for the channel name is null.");
    }
    copyText(name, bufferSize, channelName);
    // A name that was cut returns the size it needs, a positive status and not an error. For
    // "out1" needed is 5: a buffer of 3 gets "ou" and the call returns 5, while a buffer of 5 gets
    // the whole name and the call returns 0.
    return static_cast<size_t>(bufferSize) <= name.size() ? needed : 0;
}

}  // namespace entries
}  // namespace simplugin

// Exported under its plain C name with default visibility, so that a program that loads the
// library can look it up by that name.
extern "C" __attribute__((visibility("default"))) ViStatus simplugin_SetLoadResistance(
    ViSession vi, const char* channelName, double ohms) {
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // The load divides the voltage, so it must not be zero. The code is returned directly, with no
    // text reported for the session.
    if (!(ohms > 0.0) || !std::isfinite(ohms)) {
        return QVAMPORA_ERROR_INVALID_VALUE;
    }
    simplugin::SessionCall call(vi, channelName);
    // With a bad handle or channel name the list is empty, so nothing changes and the status below
    // carries the error.
    for (simplugin::ChannelState* channel : call.channels()) {
        channel->loadOhms = ohms;
        // Raised with each store of a load, even one equal to the load before, so the count tells
        // of a new setting and not of a different value.
        ++channel->stepsRevision;
        if (channel->run.running) {
            // A running channel is looked at right away under its new load. For the others this
            // waits until a reading function looks at the output.
            simplugin::lookAtOutput(*channel);
        }
    }
    return call.status();
}
