// Calibration of the simulated instruments. Each instrument (by resource name) keeps its
// calibration record for the life of the process: the dates and temperatures of the last
// external and self calibration, the user-defined information and the calibration password,
// kept only as a salted digest. A session opened with InitExtCal gathers adjustments, a new
// password and new information; CloseExtCal with action 0 (commit) stores them and dates the
// external calibration, action 1 (cancel) drops them. No text the instrument writes ever holds
// a password.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>

#include "abi/text_cut.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "simplugin/entries.h"

namespace simplugin {
namespace {

constexpr ViInt32 kRecommendedIntervalMonths = 12;
// Counted in bytes without the terminator; SetCalUserDefinedInfo enforces it and
// GetCalUserDefinedInfoMaxSize reports it.
constexpr ViInt32 kUserInfoMaxSize = 64;
// Steps are numbered 0 to 4; a flatnessStep of 5 means that all of them are done.
constexpr ViUInt32 kFlatnessSteps = 5;
// Internal references the simulated instrument can connect: 0 ground, 1 voltage reference,
// 2 resistance reference.
constexpr ViInt32 kInternalReferences = 3;
// Lies outside the range ConnectInternalReference accepts, so it can never be a connected
// reference.
constexpr ViInt32 kNoReference = -1;

// What is stored for one resource name. The initial values are what an instrument reports before
// its first calibration in this process, because looking up an unknown name in gRecords creates a
// record with them.
struct InstrumentRecord {
    CalibrationDate external{2025, 6, 1, 12, 0};
    double externalTemperature = 23.0;
    CalibrationDate self{2025, 6, 1, 12, 0};
    double selfTemperature = 23.0;
    std::string userInfo;
    std::string passwordDigest;  // empty: no password set
};

// Never destroyed, as the rest of the instrument's process-wide state: a call on another thread
// may still read them while the process ends.
ForkHeld::Mutex gRecordsMutex;
// The comma expression runs hold() while the file's globals are initialized and then gives the
// constant the value true.
const bool gRecordsHeldAcrossFork = (ForkHeld::hold(gRecordsMutex), true);
// Read and written only with gRecordsMutex held, lookups included: operator[] inserts a missing
// record and so changes the map even for a getter.
std::map<std::string, InstrumentRecord>& gRecords = *new std::map<std::string, InstrumentRecord>;

// Drawn once per process and then constant, so that a digest stored earlier can be compared with
// one computed later. The static's initialization is thread-safe, so two first callers get the
// same salt.
const std::string& salt() {
    static const std::string& value = *new std::string([] {
        std::random_device device;
        return std::to_string(device()) + ":" + std::to_string(device());
    }());
    return value;
}

// The digest of an empty password is itself not empty. Code that means "no password" must
// therefore store an empty string instead of calling this, as ChangeExtCalPassword does.
std::string digest(const std::string& password) {
    return std::to_string(std::hash<std::string>{}(salt() + password));
}

// The current time in UTC, to the minute. tm counts years from 1900 and months from 0, so tm_year
// 125 and tm_mon 5 become 2025 and 6.
CalibrationDate now() {
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's own tm; gmtime would share one buffer among threads that date
    // calibrations at the same time.
    gmtime_r(&t, &utc);
    return CalibrationDate{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min};
}

// Requires: the session's mutex held (the channels are read).
double temperatureOf(const SimSession& session) {
    // The total power over all channels of the session, whichever channel the call named.
    double watts = 0.0;
    for (const ChannelState& channel : session.channels) {
        const Reading r = measureChannel(channel);
        // The absolute value makes a channel that sinks power warm the instrument too: 2 V at -0.5
        // A adds 1 W rather than taking 1 W away.
        watts += std::fabs(r.voltage * r.current);
    }
    return kAmbientTemperature + kDegreesPerWatt * watts;
}

ViStatus writeDate(const CalibrationDate& date, ViInt32* year, ViInt32* month, ViInt32* day, ViInt32* hour,
                   ViInt32* minute) {
    // All five addresses are checked before the first write, so a refused call leaves every output
    // unchanged.
    if (year == nullptr || month == nullptr || day == nullptr || hour == nullptr || minute == nullptr) {
        return QVAMPORA_ERROR_NULL_POINTER;
    }
    *year = date.year;
    *month = date.month;
    *day = date.day;
    *hour = date.hour;
    *minute = date.minute;
    return 0;
}

// A call that only a session opened for external calibration may make.
ViStatus requireExtCal(SessionCall& call, const char* what) {
    // A call that already failed keeps its own status, and the session is looked at only after
    // this check.
    if (!call.ok()) {
        return call.status();
    }
    if (!call.session().externalCalibration) {
        // Most callers test only the sign of the result and then return call.status(), so the
        // refusal has to go through call.fail() to reach them.
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, std::string(what) +
                                                           " needs a session opened for external calibration "
                                                           "(InitExtCal).");
    }
    return 0;
}

// True for a count of 0, whatever the pointer; adjust refuses an empty list before it gets here.
bool finiteArray(const ViReal64* values, ViUInt32 count) {
    for (ViUInt32 k = 0; k < count; ++k) {
        if (!std::isfinite(values[k])) {
            return false;
        }
    }
    return true;
}

// The shared body of the CalAdjust entries that take two arrays. It validates the request and
// counts it; the values themselves are not kept. Every check comes before the increment, so a
// refused request leaves the staged calibration as it was.
ViStatus adjust(ViSession vi, const char* channelName, const char* what, bool withRange, ViReal64 range,
                ViUInt32 count, const ViReal64* first, const ViReal64* second) {
    // Checked before a SessionCall exists, hence the free fail() that takes the session handle.
    // Null arrays with a count of 0 pass here and get the clearer "at least one measurement"
    // message below.
    if (count > 0 && (first == nullptr || second == nullptr)) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, std::string(what) + ": the value arrays are null.");
    }
    SessionCall call(vi, channelName);
    if (requireExtCal(call, what) < 0) {
        return call.status();
    }
    if (count == 0) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         std::string(what) + " needs at least one measurement.");
    }
    // Written as a negated "greater than 0" so that NaN is refused as well: every comparison with
    // NaN is false.
    if (withRange && !(range > 0.0 && std::isfinite(range))) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         std::string(what) + ": the range must be greater than 0.");
    }
    if (!finiteArray(first, count) || !finiteArray(second, count)) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         std::string(what) + ": every value must be a finite number.");
    }
    // The count is what makes a later commit date the external calibration; with 0 the old date
    // and temperature stay.
    ++call.session().calibration.adjustments;
    return 0;
}

// Calls on the channels a flatness procedure runs on.
ViStatus flatnessCall(SessionCall& call, const char* what, bool mustRun) {
    if (requireExtCal(call, what) < 0) {
        return call.status();
    }
    // CalBeginACFlatness passes mustRun as false and makes the opposite check itself; the other
    // flatness entries need a running procedure.
    if (mustRun && !call.session().calibration.flatnessRunning) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         std::string(what) + ": no AC flatness calibration runs; begin one first.");
    }
    return 0;
}

// Two steps per decade from 100: steps 0 to 4 give 100, about 316.2, 1000, about 3162.3 and 10000.
double flatnessFrequency(ViUInt32 step) {
    return 100.0 * std::pow(10.0, static_cast<double>(step) / 2.0);
}

}  // namespace

// Gives code outside this file access to temperatureOf, with the same condition: the session's
// mutex must be held.
double instrumentTemperature(const SimSession& session) {
    return temperatureOf(session);
}

// Ends the staging of an external calibration. The adjustment count, password and information
// gathered in session.calibration reach the instrument's record only here, and only when commit is
// true. Requires the session's mutex, since the temperature is read from the channels.
void applyExternalCalibration(SimSession& session, bool commit) {
    CalibrationSession& staged = session.calibration;
    if (commit) {
        // Measured before the records are locked, so that the lock shared by all instruments is
        // not held while the channels are read.
        const double temperature = temperatureOf(session);
        std::lock_guard<ForkHeld::Mutex> hold(gRecordsMutex);
        InstrumentRecord& record = gRecords[session.resourceName];
        // A session that changed only the password or the information does not count as a
        // calibration and leaves the date and temperature alone.
        if (staged.adjustments > 0) {
            record.external = now();
            record.externalTemperature = temperature;
        }
        // The flag, not the digest, tells whether there is a change: an empty digest with the flag
        // set removes the stored password.
        if (staged.newPassword) {
            record.passwordDigest = staged.newPasswordDigest;
        }
        if (staged.newUserInfo) {
            record.userInfo = staged.userInfo;
        }
    }
    // Runs on commit and on cancel alike. It also ends a flatness procedure still running and
    // forgets the connected reference, so nothing carries over into another calibration.
    staged = CalibrationSession();
}

// Without a stored password any input is accepted, null included. With one, null counts as the
// empty password and is compared by digest. It locks the records itself, so callers come without
// that lock.
bool passwordAccepted(const std::string& device, const char* password) {
    std::lock_guard<ForkHeld::Mutex> hold(gRecordsMutex);
    const InstrumentRecord& record = gRecords[device];
    return record.passwordDigest.empty() ||
           record.passwordDigest == digest(password != nullptr ? password : "");
}

namespace entries {

ViStatus public_CalAdjustVoltageLevel(ViSession vi, ViConstString channelName, ViReal64 range,
                                      ViUInt32 numberOfMeasurements, const ViReal64 requestedOutputs[],
                                      const ViReal64 measuredOutputs[]) {
    // The true makes adjust check the range, which must be finite and greater than 0.
    return adjust(vi, channelName, "CalAdjustVoltageLevel", true, range, numberOfMeasurements,
                  requestedOutputs, measuredOutputs);
}
ViStatus public_CalAdjustVoltageMeasurement(ViSession vi, ViConstString channelName, ViReal64 range,
                                            ViUInt32 numberOfMeasurements, const ViReal64 reportedOutputs[],
                                            const ViReal64 measuredOutputs[]) {
    // Reported and measured values go through the same checks as the requested and measured ones
    // of CalAdjustVoltageLevel; the name passed here appears in the error messages.
    return adjust(vi, channelName, "CalAdjustVoltageMeasurement", true, range, numberOfMeasurements,
                  reportedOutputs, measuredOutputs);
}
ViStatus public_CalAdjustCurrentLimit(ViSession vi, ViConstString channelName, ViReal64 range,
                                      ViUInt32 numberOfMeasurements, const ViReal64 requestedOutputs[],
                                      const ViReal64 measuredOutputs[]) {
    // A limit is adjusted from requested against measured outputs, and a single pair is enough.
    return adjust(vi, channelName, "CalAdjustCurrentLimit", true, range, numberOfMeasurements,
                  requestedOutputs, measuredOutputs);
}
ViStatus public_CalAdjustCurrentMeasurement(ViSession vi, ViConstString channelName, ViReal64 range,
                                            ViUInt32 numberOfMeasurements, const ViReal64 reportedOutputs[],
                                            const ViReal64 measuredOutputs[]) {
    // Both arrays must hold numberOfMeasurements values, as adjust reads that many from each.
    return adjust(vi, channelName, "CalAdjustCurrentMeasurement", true, range, numberOfMeasurements,
                  reportedOutputs, measuredOutputs);
}
ViStatus public_CalAdjustOutputResistance(ViSession vi, ViConstString channelName,
                                          ViUInt32 numberOfMeasurements, const ViReal64 requestedOutputs[],
                                          const ViReal64 measuredOutputs[]) {
    // This adjustment has no range: the false skips the check that the placeholder 0.0 would fail.
    return adjust(vi, channelName, "CalAdjustOutputResistance", false, 0.0, numberOfMeasurements,
                  requestedOutputs, measuredOutputs);
}

ViStatus public_CalAdjustResidualVoltageOffset(ViSession vi, ViConstString channelName) {
    SessionCall call(vi, channelName);
    // Success leaves call.status() as it was and a refusal is recorded in it, so the one return
    // below serves both outcomes.
    if (requireExtCal(call, "CalAdjustResidualVoltageOffset") == 0) {
        ++call.session().calibration.adjustments;
    }
    return call.status();
}
ViStatus public_CalAdjustResidualCurrentOffset(ViSession vi, ViConstString channelName) {
    SessionCall call(vi, channelName);
    // No values are passed in, so the open external calibration session is the only condition
    // beyond a valid call.
    if (requireExtCal(call, "CalAdjustResidualCurrentOffset") == 0) {
        ++call.session().calibration.adjustments;
    }
    return call.status();
}

// `data` is the channel string of the channels adjusted, as CalAdjustResidualVoltageOffset
// takes it.
ViStatus private_CalAdjustResidualVoltageOffsetOnly(ViSession vi, ViAddr data) {
    // The untyped address is read as a zero-terminated channel string; a caller must not pass any
    // other kind of data.
    SessionCall call(vi, static_cast<const char*>(data));
    if (requireExtCal(call, "CalAdjustResidualVoltageOffsetOnly") == 0) {
        ++call.session().calibration.adjustments;
    }
    return call.status();
}

ViStatus private_CalAdjustResidualCMRRAndRangeChange(ViSession vi, ViAddr data) {
    // Takes data as a channel string too, in the same way as CalAdjustResidualVoltageOffsetOnly.
    SessionCall call(vi, static_cast<const char*>(data));
    if (requireExtCal(call, "CalAdjustResidualCMRRAndRangeChange") == 0) {
        ++call.session().calibration.adjustments;
    }
    return call.status();
}

// The factory constants replace the adjusted ones at commit. The simulated readings follow no
// constants, so what remains is the record of a calibration.
ViStatus private_WriteDefaultCalValues(ViSession vi) {
    // The null channel string fits a call that concerns the whole instrument and not single
    // channels.
    SessionCall call(vi, nullptr);
    if (requireExtCal(call, "WriteDefaultCalValues") == 0) {
        // Counting it as an adjustment means that a commit after this call alone still renews the
        // external calibration date.
        ++call.session().calibration.adjustments;
    }
    return call.status();
}

// The impedance reference measured through a cable of one of the standard lengths.
ViStatus obsolete_CalAdjustACImpedanceReference(ViSession vi, ViConstString channelName,
                                                ViReal64 actualResistance, ViInt32 cableLength) {
    SessionCall call(vi, channelName);
    if (requireExtCal(call, "CalAdjustACImpedanceReference") < 0) {
        return call.status();
    }
    // The first test refuses zero, negative values and NaN; infinity passes it and needs the
    // second.
    if (!(actualResistance > 0.0) || !std::isfinite(actualResistance)) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "CalAdjustACImpedanceReference: the resistance must be greater than 0.");
    }
    const ViInt32 lengths[] = {QVAMPORA_VAL_CABLE_LENGTH_0M,          QVAMPORA_VAL_CABLE_LENGTH_1M,
                               QVAMPORA_VAL_CABLE_LENGTH_2M,          QVAMPORA_VAL_CABLE_LENGTH_4M,
                               QVAMPORA_VAL_CABLE_LENGTH_TRIAXIAL_1M, QVAMPORA_VAL_CABLE_LENGTH_TRIAXIAL_2M,
                               QVAMPORA_VAL_CABLE_LENGTH_TRIAXIAL_4M};
    // Only the listed constants are accepted; a length between two of them is refused, not rounded
    // to the nearest.
    if (std::find(std::begin(lengths), std::end(lengths), cableLength) == std::end(lengths)) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "Cable length " + std::to_string(cableLength) + " is none of the standard lengths.");
    }
    ++call.session().calibration.adjustments;
    return 0;
}

ViStatus public_ConnectInternalReference(ViSession vi, ViInt32 internalReference) {
    SessionCall call(vi, nullptr);
    if (requireExtCal(call, "ConnectInternalReference") < 0) {
        return call.status();
    }
    if (internalReference < 0 || internalReference >= kInternalReferences) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "Internal reference " + std::to_string(internalReference) +
                             " does not exist: 0 ground, 1 voltage reference, 2 resistance reference.");
    }
    // Replaces the reference connected before, so one is connected at a time.
    // CalAdjustInternalReference accepts only this one until another is connected or the staged
    // calibration is reset.
    call.session().calibration.connectedReference = internalReference;
    return 0;
}

ViStatus public_CalAdjustInternalReference(ViSession vi, ViInt32 internalReference,
                                           ViReal64 adjustedInternalReference) {
    SessionCall call(vi, nullptr);
    if (requireExtCal(call, "CalAdjustInternalReference") < 0) {
        return call.status();
    }
    // kNoReference is refused on its own because it would otherwise pass the comparison whenever
    // the stored value is equal to it.
    if (internalReference != call.session().calibration.connectedReference ||
        internalReference == kNoReference) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "Internal reference " +
                                                           std::to_string(internalReference) +
                                                           " is not connected: connect it first.");
    }
    // Ground may be adjusted to zero or slightly below, while the other references must be
    // positive: -0.002 is accepted for reference 0 and refused for 1 and 2.
    if (!std::isfinite(adjustedInternalReference) ||
        (internalReference != 0 && adjustedInternalReference <= 0.0)) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "The adjusted value of the reference is not valid.");
    }
    ++call.session().calibration.adjustments;
    return 0;
}

// Starts the flatness sequence: Begin once, then Config and Adjust for each of the five steps,
// then End. The position is kept in the session's staged calibration, so it lasts across calls.
ViStatus public_CalBeginACFlatness(ViSession vi, ViConstString channelName, ViUInt32* totalNumberOfSteps) {
    if (totalNumberOfSteps == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the number of steps is null.");
    }
    SessionCall call(vi, channelName);
    if (flatnessCall(call, "CalBeginACFlatness", false) < 0) {
        return call.status();
    }
    CalibrationSession& cal = call.session().calibration;
    // Beginning again would set the step back to 0 and lose the progress made, so a second Begin
    // is refused.
    if (cal.flatnessRunning) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "An AC flatness calibration runs already; end it first.");
    }
    cal.flatnessRunning = true;
    cal.flatnessStep = 0;
    *totalNumberOfSteps = kFlatnessSteps;
    return 0;
}

ViStatus public_CalConfigACFlatness(ViSession vi, ViConstString channelName, ViReal64* generatedFrequency,
                                    ViReal64* generatedVoltageRMS) {
    if (generatedFrequency == nullptr || generatedVoltageRMS == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The addresses for the generated signal are null.");
    }
    SessionCall call(vi, channelName);
    if (flatnessCall(call, "CalConfigACFlatness", true) < 0) {
        return call.status();
    }
    // Read-only here: Config does not advance the step, so it can be repeated and gives the same
    // signal until CalAdjustACFlatness succeeds.
    const CalibrationSession& cal = call.session().calibration;
    if (cal.flatnessStep >= kFlatnessSteps) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "Every AC flatness step is done; end the calibration.");
    }
    *generatedFrequency = flatnessFrequency(cal.flatnessStep);
    *generatedVoltageRMS = 1.0;
    return 0;
}

ViStatus public_CalAdjustACFlatness(ViSession vi, ViConstString channelName, ViReal64 generatedFrequency,
                                    ViReal64 generatedVoltageRMS, ViReal64 measuredVoltageRMS,
                                    ViUInt32* numberOfStepsRemaining) {
    if (numberOfStepsRemaining == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the steps remaining is null.");
    }
    SessionCall call(vi, channelName);
    if (flatnessCall(call, "CalAdjustACFlatness", true) < 0) {
        return call.status();
    }
    CalibrationSession& cal = call.session().calibration;
    // After the fifth step the procedure still runs but has no signal left; only CalEndACFlatness
    // moves it on.
    if (cal.flatnessStep >= kFlatnessSteps) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "Every AC flatness step is done; end the calibration.");
    }
    // The exact comparison works because both entries compute the frequency with the same
    // function. The caller must hand back the double unchanged: for step 1 a rounded 316.2 is
    // refused.
    if (generatedFrequency != flatnessFrequency(cal.flatnessStep) || generatedVoltageRMS != 1.0) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "The generated signal is not the one CalConfigACFlatness gave for this step.");
    }
    if (!(measuredVoltageRMS > 0.0 && std::isfinite(measuredVoltageRMS))) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "The measured RMS voltage must be greater than 0.");
    }
    // Advances only after every check, so a refused measurement can be repeated for the same step.
    // The first success leaves 5 - 1 = 4 steps, the fifth leaves 0.
    ++cal.flatnessStep;
    *numberOfStepsRemaining = kFlatnessSteps - cal.flatnessStep;
    return 0;
}

ViStatus public_CalEndACFlatness(ViSession vi, ViConstString channelName) {
    SessionCall call(vi, channelName);
    if (flatnessCall(call, "CalEndACFlatness", true) < 0) {
        return call.status();
    }
    CalibrationSession& cal = call.session().calibration;
    // Ending early is refused and the procedure keeps running: after two steps the message says
    // that 3 remain.
    if (cal.flatnessStep < kFlatnessSteps) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         std::to_string(kFlatnessSteps - cal.flatnessStep) + " AC flatness steps remain.");
    }
    cal.flatnessRunning = false;
    // The whole procedure counts as one adjustment, and only once it is complete; its single steps
    // add nothing to the count.
    ++cal.adjustments;
    return 0;
}

// Needs no external calibration session and stages nothing: the record changes at once. Within an
// external calibration, a later cancel does not take it back.
ViStatus public_CalSelfCalibrate(ViSession vi, ViConstString channelName) {
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    // Read before the records are locked, as in applyExternalCalibration.
    const double temperature = temperatureOf(call.session());
    std::lock_guard<ForkHeld::Mutex> hold(gRecordsMutex);
    InstrumentRecord& record = gRecords[call.session().resourceName];
    record.self = now();
    record.selfTemperature = temperature;
    return 0;
}

// Checks the old password and stages the new one; the record keeps the old one until commit. A
// second change in the same session must give the password staged by the first.
ViStatus public_ChangeExtCalPassword(ViSession vi, ViConstString oldPassword, ViConstString newPassword) {
    if (oldPassword == nullptr || newPassword == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "A calibration password is null.");
    }
    SessionCall call(vi, nullptr);
    if (requireExtCal(call, "ChangeExtCalPassword") < 0) {
        return call.status();
    }
    // The length is in bytes without the terminator: 255 is accepted, 256 refused.
    if (std::strlen(newPassword) > 255) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "The new calibration password is longer than 255 characters.");
    }
    CalibrationSession& cal = call.session().calibration;
    // A password staged in this session stands where the stored one would: an empty one, like
    // an instrument without a password, accepts any old password.
    const bool accepted = cal.newPassword
                              ? cal.newPasswordDigest.empty() || cal.newPasswordDigest == digest(oldPassword)
                              : passwordAccepted(call.session().resourceName, oldPassword);
    if (!accepted) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "The old calibration password is not correct.");
    }
    // Set even when the new password is empty, so that the commit clears the stored digest instead
    // of keeping it.
    cal.newPassword = true;
    // An empty password is staged as an empty digest, the mark for "no password". digest("") would
    // instead be a real digest, and any other old password would then be refused.
    cal.newPasswordDigest = std::string(newPassword).empty() ? std::string() : digest(newPassword);
    return 0;
}

// Like the other getters, it works in any valid session, not only in one opened for external
// calibration.
ViStatus public_GetExtCalRecommendedInterval(ViSession vi, ViInt32* months) {
    if (months == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the interval is null.");
    }
    SessionCall call(vi, nullptr);
    if (call.ok()) {
        *months = kRecommendedIntervalMonths;
    }
    return call.status();
}

ViStatus public_GetExtCalLastDateAndTime(ViSession vi, ViInt32* year, ViInt32* month, ViInt32* day,
                                         ViInt32* hour, ViInt32* minute) {
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    // Held while writeDate copies the fields, so that a commit from another session cannot mix an
    // old date with a new one.
    std::lock_guard<ForkHeld::Mutex> hold(gRecordsMutex);
    const ViStatus status =
        writeDate(gRecords[call.session().resourceName].external, year, month, day, hour, minute);
    // writeDate knows no session, so its null pointer status is turned into a reported failure
    // here.
    return status < 0 ? call.fail(status, "An address for the date is null.") : 0;
}

ViStatus public_GetSelfCalLastDateAndTime(ViSession vi, ViInt32* year, ViInt32* month, ViInt32* day,
                                          ViInt32* hour, ViInt32* minute) {
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    // The lock is shared with CalSelfCalibrate, which replaces this date.
    std::lock_guard<ForkHeld::Mutex> hold(gRecordsMutex);
    const ViStatus status =
        writeDate(gRecords[call.session().resourceName].self, year, month, day, hour, minute);
    return status < 0 ? call.fail(status, "An address for the date is null.") : 0;
}

ViStatus public_GetExtCalLastTemp(ViSession vi, ViReal64* temperature) {
    if (temperature == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the temperature is null.");
    }
    SessionCall call(vi, nullptr);
    if (call.ok()) {
        // The lock ends with this block, before the status is returned. The value is the
        // temperature at the last committed calibration with adjustments, not the present one.
        std::lock_guard<ForkHeld::Mutex> hold(gRecordsMutex);
        *temperature = gRecords[call.session().resourceName].externalTemperature;
    }
    return call.status();
}

ViStatus public_GetSelfCalLastTemp(ViSession vi, ViReal64* temperature) {
    if (temperature == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the temperature is null.");
    }
    SessionCall call(vi, nullptr);
    if (call.ok()) {
        // The temperature stored by the last CalSelfCalibrate, or the record's initial 23.0 if
        // there was none.
        std::lock_guard<ForkHeld::Mutex> hold(gRecordsMutex);
        *temperature = gRecords[call.session().resourceName].selfTemperature;
    }
    return call.status();
}

ViStatus public_ReadCurrentTemperature(ViSession vi, ViReal64* temperature) {
    if (temperature == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the temperature is null.");
    }
    SessionCall call(vi, nullptr);
    // Computed anew from the channels on each call, so it follows the present load, unlike the two
    // stored temperatures.
    if (call.ok()) {
        *temperature = temperatureOf(call.session());
    }
    return call.status();
}

ViStatus public_GetCalUserDefinedInfoMaxSize(ViSession vi, ViInt32* infoSize) {
    if (infoSize == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the size is null.");
    }
    SessionCall call(vi, nullptr);
    // The output is written only for a valid session; on failure it keeps what the caller had in
    // it.
    if (call.ok()) {
        *infoSize = kUserInfoMaxSize;
    }
    return call.status();
}

ViStatus public_SetCalUserDefinedInfo(ViSession vi, ViConstString info) {
    if (info == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The calibration information is null.");
    }
    SessionCall call(vi, nullptr);
    if (requireExtCal(call, "SetCalUserDefinedInfo") < 0) {
        return call.status();
    }
    // Exactly 64 bytes are accepted and 65 refused. The text is never cut, so what is committed is
    // what was given.
    if (std::strlen(info) > static_cast<size_t>(kUserInfoMaxSize)) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "The calibration information is longer than " +
                                                           std::to_string(kUserInfoMaxSize) + " characters.");
    }
    // The flag is kept apart from the text so that an empty text can be committed and erase the
    // stored one.
    call.session().calibration.newUserInfo = true;
    call.session().calibration.userInfo = info;
    return 0;
}

ViStatus public_GetCalUserDefinedInfo(ViSession vi, ViChar info[256]) {
    if (info == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The buffer for the information is null.");
    }
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    std::lock_guard<ForkHeld::Mutex> hold(gRecordsMutex);
    // Reads the committed record: information set in this session appears here only after the
    // commit. The reference is used under the lock, since a commit may replace the string.
    const std::string& text = gRecords[call.session().resourceName].userInfo;
    // SetCalUserDefinedInfo lets at most 64 bytes into the record, well below the 256 that the
    // caller's buffer must hold.
    qvtextcut::copyWholeCharacters(info, 256, text.data(), text.size());
    return 0;
}

}  // namespace entries
}  // namespace simplugin
