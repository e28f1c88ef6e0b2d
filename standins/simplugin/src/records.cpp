// Coercion records and interchange warnings of the simulated instrument. Ranges are coerced up
// to the next range the simulated hardware has; with RecordCoercions on, each coercion leaves
// a record. With InterchangeCheck on, committing, initiating or measuring a channel whose level
// or limit the application never set leaves a warning (once per channel and attribute until
// the check is reset): another instrument may start from another default.
#include <cmath>
#include <cstring>
#include <string>

#include "abi/text_cut.h"
#include "c_locale_numbers.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "simplugin/entries.h"

namespace simplugin {
namespace {

bool isVoltageRange(ViAttr a) {
    return a == QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE || a == QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE ||
           a == QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE || a == QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE;
}

bool isCurrentRange(ViAttr a) {
    return a == QVAMPORA_ATTR_CURRENT_LIMIT_RANGE || a == QVAMPORA_ATTR_CURRENT_LEVEL_RANGE ||
           a == QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE || a == QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE;
}

// The first of `ranges` that holds `value`, up to the rounding of a range's own coercion, else the
// last; with the band of values that give the same.
template <size_t N>
CoercedRange upTo(const double (&ranges)[N], double value) {
    double above = -HUGE_VAL;
    for (size_t k = 0; k + 1 < N; ++k) {
        const double holds = ranges[k] * (1.0 + 1e-12);
        if (value <= holds) {
            return CoercedRange{ranges[k], above, holds};
        }
        above = holds;
    }
    return CoercedRange{ranges[N - 1], above, HUGE_VAL};
}

// The level and limit a channel's output function sources with.
void sourcingAttributes(const ChannelState& channel, ViAttr& level, ViAttr& limit) {
    const Value* function = attributeValue(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION);
    switch (function != nullptr ? function->integer : QVAMPORA_VAL_DC_VOLTAGE) {
        case QVAMPORA_VAL_DC_CURRENT:
            level = QVAMPORA_ATTR_CURRENT_LEVEL;
            limit = QVAMPORA_ATTR_VOLTAGE_LIMIT;
            break;
        case QVAMPORA_VAL_PULSE_VOLTAGE:
            level = QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL;
            limit = QVAMPORA_ATTR_PULSE_CURRENT_LIMIT;
            break;
        case QVAMPORA_VAL_PULSE_CURRENT:
            level = QVAMPORA_ATTR_PULSE_CURRENT_LEVEL;
            limit = QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT;
            break;
        default:
            level = IVIDCPWR_ATTR_VOLTAGE_LEVEL;
            limit = IVIDCPWR_ATTR_CURRENT_LIMIT;
    }
}

// Takes the oldest record of a queue by the IVI text convention: size 0 asks for the size, a
// cut copy leaves the record for the next call.
ViStatus takeRecord(SessionCall& call, std::list<std::string>& queue, ViInt32 bufferSize, ViChar* buffer) {
    if (bufferSize < 0) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    const std::string text = queue.empty() ? std::string() : queue.front();
    const ViStatus needed = static_cast<ViStatus>(text.size() + 1);
    if (bufferSize == 0) {
        return text.empty() ? 0 : needed;
    }
    if (buffer == nullptr) {
        return call.fail(QVAMPORA_ERROR_NULL_POINTER, "The buffer for the record is null.");
    }
    const size_t n =
        qvtextcut::copyWholeCharacters(buffer, static_cast<size_t>(bufferSize), text.data(), text.size());
    if (n < text.size()) {
        return needed;
    }
    if (!queue.empty()) {
        queue.pop_front();
    }
    return 0;
}

}  // namespace

Value coerceValue(ViAttr attribute, const Value& value) {
    if (value.kind != Value::kReal64 || (!isVoltageRange(attribute) && !isCurrentRange(attribute))) {
        return value;
    }
    Value out = value;
    out.real = coercedRange(attribute, value.real).range;
    return out;
}

CoercedRange coercedRange(ViAttr range, double value) {
    return isVoltageRange(range) ? upTo(kVoltageRanges, value) : upTo(kCurrentRanges, value);
}

void noteCoercion(ViSession vi, SimSession& session, const ChannelState& channel, ViAttr attribute,
                  const Value& asked, const Value& stored) {
    if (asked.kind != Value::kReal64 || asked.real == stored.real) {
        return;
    }
    ViBoolean recording = VI_FALSE;
    if (Ivi_GetAttributeViBoolean(vi, "", IVI_ATTR_RECORD_COERCIONS, 0, &recording) < 0 ||
        recording == VI_FALSE) {
        return;
    }
    session.coercions.push_back(cFormat("Attribute %ld on channel %s was coerced from %.9g to %.9g.",
                                        static_cast<long>(attribute), channel.name.c_str(), asked.real,
                                        stored.real));
}

void storeValue(SessionCall& call, ChannelState& channel, ViAttr attribute, const Value& value) {
    EditedStep edited;
    const bool found = call.keepForStore(channel, attribute, edited);
    const Value stored = coerceValue(attribute, value);
    noteCoercion(call.vi(), call.session(), channel, attribute, value, stored);
    const bool watchMoves = movesChangeWatch(attribute);
    const unsigned watched = watchMoves ? changesWatched(channel) : 0;
    Value* step = sequenceSlot(channel, attribute, true, found ? &edited : nullptr);
    (step != nullptr ? *step : channel.values[attribute]) = stored;
    followRanges(channel, attribute);
    if (attribute == QVAMPORA_ATTR_MEASURE_BUFFER_SIZE) {
        keepWithinMeasureBuffer(channel);
    }
    if (step == nullptr) {
        const bool held = !channel.run.running && !channel.run.sourced.empty();
        takeBackFromRun(channel, attribute);
        // A finished run's held step gives way to the program's value: the output changes.
        if (held) {
            call.lookOnceWritten(channel);
        }
        if (watchMoves) {
            keepChangeReference(channel, watched);
        }
    }
}

void checkInterchange(ViSession vi, SimSession& session, const ChannelState& channel, const char* operation) {
    if (Ivi_InterchangeCheck(vi) != VI_TRUE) {
        return;
    }
    ViAttr level = 0;
    ViAttr limit = 0;
    sourcingAttributes(channel, level, limit);
    for (ViAttr attribute : {level, limit}) {
        const std::string key = channel.name + "/" + std::to_string(attribute);
        if (channel.values.count(attribute) != 0 || session.warned.count(key) != 0) {
            continue;
        }
        session.warned.insert(key);
        session.interchange.push_back(std::string(operation) + ": channel " + channel.name +
                                      " uses attribute " + std::to_string(attribute) +
                                      ", which the application never set; another instrument may start "
                                      "from another default.");
    }
}

namespace entries {

ViStatus public_GetNextCoercionRecord(ViSession vi, ViInt32 bufferSize, ViChar coercionRecord[]) {
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    return takeRecord(call, call.session().coercions, bufferSize, coercionRecord);
}

ViStatus public_GetNextInterchangeWarning(ViSession vi, ViInt32 bufferSize, ViChar interchangeWarning[]) {
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    return takeRecord(call, call.session().interchange, bufferSize, interchangeWarning);
}

ViStatus public_ClearInterchangeWarnings(ViSession vi) {
    SessionCall call(vi, nullptr);
    if (call.ok()) {
        call.session().interchange.clear();
    }
    return call.status();
}

ViStatus public_ResetInterchangeCheck(ViSession vi) {
    SessionCall call(vi, nullptr);
    if (call.ok()) {
        call.session().warned.clear();
    }
    return call.status();
}

}  // namespace entries
}  // namespace simplugin
