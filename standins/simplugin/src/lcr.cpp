// LCR measurements of the simulated channels and their compensation. The simulated load is the
// channel's resistance seen through a fixture with a stray conductance (kOpenConductance) and a
// lead resistance (kShortResistance); open and short compensation, once performed and enabled,
// remove them, so a compensated measurement reads the load itself. Compensation data leave and
// return as opaque byte blocks.
#include <cmath>
#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>
#include <string>

#include "abi/productIds.h"
#include "c_locale_numbers.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "simplugin/entries.h"

namespace simplugin {
namespace {

// In parallel with the load this is 10 megohms, so it matters for large loads: without open
// compensation, a load of 1 megohm reads about 909 kilohms.
constexpr double kOpenConductance = 1e-7;
// In series with the load, so it matters for small loads: without short compensation, a load of 1
// ohm reads about 1.05 ohms.
constexpr double kShortResistance = 0.05;
// Begins the first line of each compensation block. writeBlock compares that whole line, so
// changing this text makes blocks saved earlier unreadable.
constexpr const char* kCompensationMagic = "QVSIM-LCR-COMPENSATION 1";
// Indexed by compensation kind. The order must agree with the kind constants and with the numbers
// listed in the message of public_GetLCRCompensationLastDateAndTime.
const char* const kKindNames[kCompensationKinds] = {"open", "short", "load", "open custom cable",
                                                    "short custom cable"};

// Reads the real member of the value, so it suits only attributes that hold a real number. A
// channel without a value for the attribute yields the caller's default.
double realOf(const ChannelState& channel, ViAttr attribute, double otherwise) {
    const Value* value = attributeValue(channel, attribute);
    return value != nullptr ? value->real : otherwise;
}

// An attribute with no value counts as enabled, so a compensation takes effect as soon as it is
// performed unless the attribute was set to 0.
bool enabled(const ChannelState& channel, ViAttr attribute) {
    const Value* value = attributeValue(channel, attribute);
    return value == nullptr || value->integer != 0;
}

// Computes the reading afresh from the channel's present state and changes nothing. Only the open
// and short kinds enter the arithmetic; load and custom cable compensations are recorded elsewhere
// in this code but do not alter a reading.
QVLCRMeasurement_struct measureLCR(const ChannelState& channel) {
    // Zeroing the structure first matters: the load is purely resistive, and the fields not
    // assigned below must read 0.
    QVLCRMeasurement_struct m{};
    const LCRCompensation& cal = channel.lcr.read();
    const bool open =
        cal.performed[kOpenCompensation] && enabled(channel, QVAMPORA_ATTR_LCR_OPEN_COMPENSATION_ENABLED);
    const bool shorted =
        cal.performed[kShortCompensation] && enabled(channel, QVAMPORA_ATTR_LCR_SHORT_COMPENSATION_ENABLED);
    // The fixture is modelled from the load outwards: the lead resistance adds in series first,
    // then the stray conductance adds in parallel to the sum. With both compensations active, the
    // impedance comes back to loadOhms, apart from rounding.
    const double series = channel.loadOhms + (shorted ? 0.0 : kShortResistance);
    const double conductance = 1.0 / series + (open ? 0.0 : kOpenConductance);
    const double impedance = 1.0 / conductance;
    const Value* stimulus = attributeValue(channel, QVAMPORA_ATTR_LCR_STIMULUS_FUNCTION);
    const bool currentStimulus = stimulus != nullptr && stimulus->integer == QVAMPORA_VAL_LCR_AC_CURRENT;
    const double amplitudeV = realOf(channel, QVAMPORA_ATTR_LCR_VOLTAGE_AMPLITUDE, 1.0);
    const double amplitudeI = realOf(channel, QVAMPORA_ATTR_LCR_CURRENT_AMPLITUDE, 0.001);
    m.stimulusFrequency = realOf(channel, QVAMPORA_ATTR_LCR_FREQUENCY, 1000.0);
    // A voltage stimulus fixes the voltage and a current stimulus fixes the current; the other
    // quantity follows from the impedance. With a current amplitude of 0.001 A and 1000 ohms, the
    // voltage is 1 V and the next line gives back 0.001 A.
    m.acVoltageReal = currentStimulus ? amplitudeI * impedance : amplitudeV;
    m.acCurrentReal = m.acVoltageReal / impedance;
    m.impedanceReal = impedance;
    m.admittanceReal = conductance;
    // A pure resistance has the same value in the series and the parallel equivalent circuit, so
    // both fields take the impedance.
    m.seriesResistance = impedance;
    m.parallelResistance = impedance;
    const Value* bias = attributeValue(channel, QVAMPORA_ATTR_LCR_DC_BIAS_SOURCE);
    // The bias uses the series resistance alone, leaving out the stray conductance. For example, a
    // 2 V bias on a 1000 ohm load with short compensation active measures 0.002 A. With any other
    // bias source both DC fields stay 0.
    if (bias != nullptr && bias->integer == QVAMPORA_VAL_LCR_DC_BIAS_VOLTAGE) {
        m.vdcMeasured = realOf(channel, QVAMPORA_ATTR_LCR_DC_BIAS_VOLTAGE_LEVEL, 0.0);
        m.idcMeasured = m.vdcMeasured / series;
    } else if (bias != nullptr && bias->integer == QVAMPORA_VAL_LCR_DC_BIAS_CURRENT) {
        m.idcMeasured = realOf(channel, QVAMPORA_ATTR_LCR_DC_BIAS_CURRENT_LEVEL, 0.0);
        m.vdcMeasured = m.idcMeasured * series;
    }
    m.measurementMode = QVAMPORA_VAL_INSTRUMENT_MODE_LCR;
    return m;
}

// The models that measure LCR: the others are source-measure units and supplies only.
bool measuresLCR(const SimSession& session) {
    return session.productId == qvproduct::K501 || session.productId == qvproduct::K501_500kHz;
}

// Why the channels of the call cannot take an LCR measurement, as the instrument refuses one: the
// model has no LCR, or a channel is not in LCR mode or its output is off. The refusal is stored
// on the call.
bool lcrMeasurable(SessionCall& call, const char* function) {
    // The model is checked before the channels, so a model without LCR is refused for that reason
    // and not for a mode it cannot be set to.
    if (!measuresLCR(call.session())) {
        call.fail(QVAMPORA_ERROR_FUNCTION_NOT_SUPPORTED,
                  std::string(function) + ": the " + call.session().model +
                      " measures no LCR; only the K501 and K501 (500kHz) do.");
        return false;
    }
    // The first channel that fails decides the message, and the whole call is refused even if the
    // other channels are ready.
    for (const ChannelState* channel : call.channels()) {
        const Value* mode = attributeValue(*channel, QVAMPORA_ATTR_INSTRUMENT_MODE);
        if (mode == nullptr || mode->integer != QVAMPORA_VAL_INSTRUMENT_MODE_LCR) {
            call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                      std::string(function) + ": channel " + channel->name + " is in source-measure mode; set " +
                          attributeText(QVAMPORA_ATTR_INSTRUMENT_MODE) + " to LCR (" +
                          std::to_string(QVAMPORA_VAL_INSTRUMENT_MODE_LCR) + ") first.");
            return false;
        }
        // Unlike the compensation switches, an output attribute with no value counts as off.
        const Value* enabled = attributeValue(*channel, IVIDCPWR_ATTR_OUTPUT_ENABLED);
        if (enabled == nullptr || enabled->integer == 0) {
            call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                      std::string(function) + ": the output of channel " + channel->name +
                          " is off, so no stimulus reaches the load; enable it (" +
                          attributeText(IVIDCPWR_ATTR_OUTPUT_ENABLED) + ") first.");
            return false;
        }
    }
    return true;
}

// The date is in UTC, so it does not depend on the machine's time zone. Seconds are dropped.
CalibrationDate today() {
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // The C library counts years from 1900 and months from 0, so tm_year 125 and tm_mon 0 become
    // 2025 and 1.
    return CalibrationDate{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min};
}

// Shared body of the five compensation entries. It records that the compensation was done, when,
// and at which extra frequencies, on each channel of the call. All arguments are checked before
// any channel is touched, so a refused call leaves the earlier compensation in place. The data
// pointer is only tested for null; the values come from frequencies.
ViStatus perform(ViSession vi, const char* channelName, int kind, ViInt32 count, const void* data,
                 const std::vector<double>& frequencies) {
    if (count < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The count cannot be negative.");
    }
    if (count > 0 && data == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The compensation values are null.");
    }
    for (double f : frequencies) {
        // Written as a negated condition so that NaN is refused too: each comparison with NaN is
        // false, and a plain f <= 0.0 would let it pass.
        if (!(f > 0.0 && std::isfinite(f))) {
            return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                        "Every compensation frequency must be greater than 0.");
        }
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        LCRCompensation& lcr = channel->lcr.write();
        lcr.performed[kind] = true;
        lcr.dates[kind] = today();
        // The list replaces that of an earlier compensation of the same kind; it is not merged
        // with it.
        lcr.frequencies[kind] = frequencies;
    }
    return 0;
}

// Requires: the session's mutex held.
std::string compensationBlock(const ChannelState& channel, bool customCable) {
    // One text line per performed kind: kind, year, month, day, hour, minute, number of
    // frequencies, then the frequencies. An open compensation at 1000 and 2000 Hz gives, for
    // example, "0 2025 3 4 15 30 2 1000 2000". writeBlock reads the fields in this order, so the
    // two must change together.
    std::ostringstream out;
    // A program-wide locale with digit grouping could otherwise write the year as "2,025", which
    // writeBlock would not read back.
    out.imbue(std::locale::classic());
    out << kCompensationMagic << (customCable ? " cable" : " fixture") << "\n";
    for (int kind = 0; kind < kCompensationKinds; ++kind) {
        const bool cable = kind == kOpenCableCompensation || kind == kShortCableCompensation;
        const LCRCompensation& lcr = channel.lcr.read();
        // Fixture and cable kinds go into separate blocks. A kind never performed gets no line,
        // and its absence is how the reader learns of it.
        if (cable != customCable || !lcr.performed[kind]) {
            continue;
        }
        const CalibrationDate& d = lcr.dates[kind];
        out << kind << " " << d.year << " " << d.month << " " << d.day << " " << d.hour << " " << d.minute
            << " " << lcr.frequencies[kind].size();
        for (double f : lcr.frequencies[kind]) {
            // Seventeen significant digits are enough for a double to read back as exactly the
            // same value.
            out << cFormat(" %.17g", f);
        }
        out << "\n";
    }
    // The closing line lets writeBlock tell a complete block from one cut short. It is written
    // even when no kind was performed, so a block is never empty: a fixture block without entries
    // has 37 bytes.
    out << "end\n";
    return out.str();
}

// Serves in two steps: a call with size 0 returns the number of bytes needed as a positive status,
// and a second call with a large enough buffer copies the block and returns 0.
ViStatus readBlock(ViSession vi, const char* channelName, ViInt32 size, void* data, bool customCable) {
    if (size < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    if (call.channels().size() != 1) {
        return call.fail(QVAMPORA_ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL,
                         "Compensation data belong to one channel; name exactly one.");
    }
    const std::string block = compensationBlock(*call.channels().front(), customCable);
    // This comes before the null check because a caller who asks only for the size may pass no
    // buffer.
    if (size == 0) {
        return static_cast<ViStatus>(block.size());
    }
    if (data == nullptr) {
        return call.fail(QVAMPORA_ERROR_NULL_POINTER, "The buffer for the compensation data is null.");
    }
    // A buffer too small gets nothing at all, since a partial block would be refused when written
    // back.
    if (static_cast<size_t>(size) < block.size()) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "The compensation data need " + std::to_string(block.size()) +
                             " bytes; the buffer has " + std::to_string(size) + ".");
    }
    // No terminating zero is copied or counted in the size; the block ends with its "end" line.
    std::memcpy(data, block.data(), block.size());
    return 0;
}

// Parses the whole block into a local copy and applies it only when all of it was understood, so a
// malformed block changes no channel.
ViStatus writeBlock(ViSession vi, const char* channelName, ViInt32 size, const void* data, bool customCable) {
    if (size < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    if (data == nullptr && size > 0) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The compensation data are null.");
    }
    // A null pointer with size 0 gives an empty text, which fails the first-line comparison and is
    // reported as malformed.
    const std::string block(static_cast<const char*>(data), data != nullptr ? static_cast<size_t>(size) : 0u);
    std::istringstream in(block);
    in.imbue(std::locale::classic());
    std::string magic;
    std::getline(in, magic);
    LCRCompensation parsed;
    // The suffix keeps a cable block from being loaded as a fixture block and the reverse.
    bool ok = magic == std::string(kCompensationMagic) + (customCable ? " cable" : " fixture");
    // Stops at the "end" line, so bytes after it, such as the unused tail of a larger buffer, are
    // ignored. If two lines carry the same kind, the later one wins.
    for (std::string line; ok && std::getline(in, line) && line != "end";) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        int kind = -1;
        CalibrationDate d{};
        size_t count = 0;
        fields >> kind >> d.year >> d.month >> d.day >> d.hour >> d.minute >> count;
        // The kind must be checked before it indexes the arrays below, and the limit on the count
        // bounds the allocation that a corrupt number could ask for.
        ok = fields && kind >= 0 && kind < kCompensationKinds && count < 100000;
        std::vector<double> frequencies(ok ? count : 0u);
        for (double& f : frequencies) {
            fields >> f;
        }
        // Checks the stream again after the frequencies: a line that announces 2 but holds 1
        // leaves it failed and spoils the block.
        ok = ok && fields;
        if (ok) {
            parsed.performed[kind] = true;
            parsed.dates[kind] = d;
            parsed.frequencies[kind] = frequencies;
        }
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    // The stream is in a failed state here when the text ran out before an "end" line. An "end"
    // without a newline after it is accepted, because reaching the end of the text while reading a
    // line does not count as failure.
    if (!ok || !in) {
        return call.fail(QVAMPORA_ERROR_MALFORMED_LCR_COMPENSATION_BUFFER,
                         "The compensation data are not a block the simulated instrument wrote.");
    }
    for (ChannelState* channel : call.channels()) {
        for (int kind = 0; kind < kCompensationKinds; ++kind) {
            const bool cable = kind == kOpenCableCompensation || kind == kShortCableCompensation;
            // Only the family named by the call is replaced; the other keeps its data. A kind
            // missing from the block takes the state of a newly constructed LCRCompensation, so
            // older data of that kind do not linger.
            if (cable == customCable) {
                LCRCompensation& lcr = channel->lcr.write();
                lcr.performed[kind] = parsed.performed[kind];
                lcr.dates[kind] = parsed.dates[kind];
                lcr.frequencies[kind] = parsed.frequencies[kind];
            }
        }
    }
    return 0;
}

// Must tolerate a negative count and a null pointer, because the entries call it before perform
// has checked either. It returns an empty list then, and perform reports the error.
std::vector<double> frequenciesOf(ViInt32 count, const ViReal64* values) {
    return count > 0 && values != nullptr ? std::vector<double>(values, values + count)
                                          : std::vector<double>();
}

}  // namespace

// Returns the text of the refusal, or an empty string if this check has no objection. Only setting
// the instrument mode to LCR is examined.
std::string refusedOnModel(const SimSession& session, ViAttr attribute, const Value& value) {
    if (attribute == QVAMPORA_ATTR_INSTRUMENT_MODE && value.integer == QVAMPORA_VAL_INSTRUMENT_MODE_LCR &&
        !measuresLCR(session)) {
        return attributeText(attribute) + ": the " + session.model +
               " has no LCR mode (" + std::to_string(QVAMPORA_VAL_INSTRUMENT_MODE_LCR) +
               "); only the K501 and K501 (500kHz) measure LCR.";
    }
    return std::string();
}

namespace entries {

// Stores one measurement per channel, in the order of the call's channels; the caller's array must
// have room for all of them.
ViStatus public_MeasureMultipleLCR(ViSession vi, ViConstString channelName,
                                   QVLCRMeasurement_struct measurements[]) {
    if (measurements == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The array for the measurements is null.");
    }
    SessionCall call(vi, channelName);
    // Either failure leaves its code on the call, so a single return of the status covers both.
    if (!call.ok() || !lcrMeasurable(call, "MeasureMultipleLCR")) {
        return call.status();
    }
    size_t k = 0;
    for (ChannelState* channel : call.channels()) {
        measurements[k] = measureLCR(*channel);
        // The index advances only here, after the stored measurement has been passed on, so both
        // lines use the same element.
        noteRetrievedLCR(*channel, measurements[k++], 1);
    }
    return 0;
}

// The unnamed ViReal64 argument is not used, so the call does not wait. A count of 0 is allowed,
// also with a null array.
ViStatus public_FetchMultipleLCR(ViSession vi, ViConstString channelName, ViReal64, ViInt32 count,
                                 QVLCRMeasurement_struct measurements[], ViInt32* actualCount) {
    if (count < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The count of points to fetch cannot be negative.");
    }
    if (count > 0 && measurements == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The array for the measurements is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    if (call.channels().size() != 1) {
        return call.fail(QVAMPORA_ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL,
                         "FetchMultipleLCR reads one channel.");
    }
    if (!lcrMeasurable(call, "FetchMultipleLCR")) {
        return call.status();
    }
    // One measurement fills all requested points: the simulated load has no noise, so 3 points are
    // 3 equal copies.
    const QVLCRMeasurement_struct m = measureLCR(*call.channels().front());
    noteRetrievedLCR(*call.channels().front(), m, count);
    for (ViInt32 k = 0; k < count; ++k) {
        measurements[k] = m;
    }
    // The address is optional. The number reported equals the count requested.
    if (actualCount != nullptr) {
        *actualCount = count;
    }
    return 0;
}

ViStatus public_PerformLCROpenCompensation(ViSession vi, ViConstString channelName, ViInt32 numFrequencies,
                                           const ViReal64 additionalFrequencies[]) {
    return perform(vi, channelName, kOpenCompensation, numFrequencies, additionalFrequencies,
                   frequenciesOf(numFrequencies, additionalFrequencies));
}
ViStatus public_PerformLCRShortCompensation(ViSession vi, ViConstString channelName, ViInt32 numFrequencies,
                                            const ViReal64 additionalFrequencies[]) {
    return perform(vi, channelName, kShortCompensation, numFrequencies, additionalFrequencies,
                   frequenciesOf(numFrequencies, additionalFrequencies));
}
ViStatus public_PerformLCRLoadCompensation(ViSession vi, ViConstString channelName,
                                           ViInt32 numCompensationSpots,
                                           const QVLCRLoadCompensationSpot_struct compensationSpots[]) {
    std::vector<double> frequencies;
    // A null array or a negative count leaves the list empty here, and perform then reports which
    // of the two it was. Only the frequency of each spot is kept.
    for (ViInt32 k = 0; compensationSpots != nullptr && k < numCompensationSpots; ++k) {
        frequencies.push_back(compensationSpots[k].frequency);
    }
    return perform(vi, channelName, kLoadCompensation, numCompensationSpots, compensationSpots, frequencies);
}
ViStatus public_PerformLCROpenCustomCableCompensation(ViSession vi, ViConstString channelName) {
    // The cable compensations take no frequencies, and a count of 0 lets the null pointer pass the
    // checks in perform.
    return perform(vi, channelName, kOpenCableCompensation, 0, nullptr, {});
}
ViStatus public_PerformLCRShortCustomCableCompensation(ViSession vi, ViConstString channelName) {
    return perform(vi, channelName, kShortCableCompensation, 0, nullptr, {});
}

ViStatus public_GetLCRCompensationData(ViSession vi, ViConstString channelName, ViInt32 compensationDataSize,
                                       ViAddr compensationData) {
    return readBlock(vi, channelName, compensationDataSize, compensationData, false);
}
// Returns the same block as public_GetLCRCompensationData.
ViStatus private_GetConfiguredLCRCompensationData(ViSession vi, ViConstString channelName,
                                                  ViInt32 compensationDataSize, ViAddr compensationData) {
    return readBlock(vi, channelName, compensationDataSize, compensationData, false);
}
ViStatus public_ConfigureLCRCompensation(ViSession vi, ViConstString channelName,
                                         ViInt32 compensationDataSize, ViAddr compensationData) {
    return writeBlock(vi, channelName, compensationDataSize, compensationData, false);
}
ViStatus obsolete_GetLCRCustomCableCompensationData(ViSession vi, ViConstString channelName,
                                                    ViInt32 customCableCompensationDataSize,
                                                    ViAddr customCableCompensationData) {
    return readBlock(vi, channelName, customCableCompensationDataSize, customCableCompensationData, true);
}
ViStatus obsolete_ConfigureLCRCustomCableCompensation(ViSession vi, ViConstString channelName,
                                                      ViInt32 customCableCompensationDataSize,
                                                      ViAddr customCableCompensationData) {
    return writeBlock(vi, channelName, customCableCompensationDataSize, customCableCompensationData, true);
}

// Gives the UTC time stored by perform, or the time carried in a block loaded through writeBlock.
// The five outputs are written only on success.
ViStatus public_GetLCRCompensationLastDateAndTime(ViSession vi, ViConstString channelName,
                                                  ViInt32 compensationType, ViInt32* year, ViInt32* month,
                                                  ViInt32* day, ViInt32* hour, ViInt32* minute) {
    if (year == nullptr || month == nullptr || day == nullptr || hour == nullptr || minute == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "An address for the date is null.");
    }
    // The type indexes the arrays below and the table of names, so it must be in range before
    // either is used.
    if (compensationType < 0 || compensationType >= kCompensationKinds) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Compensation type " + std::to_string(compensationType) +
                        " is none of 0 open, 1 short, 2 load, 3 open custom cable, 4 short custom cable.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    if (call.channels().size() != 1) {
        return call.fail(QVAMPORA_ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL, "Name exactly one channel.");
    }
    const ChannelState& channel = *call.channels().front();
    const LCRCompensation& lcr = channel.lcr.read();
    // Without this check the caller would get a date that no compensation had set.
    if (!lcr.performed[compensationType]) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "Channel " + channel.name + " has no " +
                                                           kKindNames[compensationType] + " compensation.");
    }
    const CalibrationDate& d = lcr.dates[compensationType];
    *year = d.year;
    *month = d.month;
    *day = d.day;
    *hour = d.hour;
    *minute = d.minute;
    return 0;
}

}  // namespace entries
}  // namespace simplugin
