// The graphical host's measurement functions and its two questions to the instrument. Each
// measurement runs its ordinary twin and hands the values over in the host's arrays, so that
// the host sees exactly what a program with plain arrays sees; the arrays are written only
// after the twin succeeded (the record array of the LCR measurement excepted, which the twin
// fills in place and which a failure leaves empty).
#include <iterator>
#include <string>
#include <vector>

#include "dispatch.h"
#include "host_arrays.h"
#include "instrument.h"
#include "simplugin/entries.h"

namespace simplugin {
namespace {

ViStatus refuseWithoutHostMemory(ViSession vi) {
    return fail(vi, QVAMPORA_ERROR_FUNCTION_NOT_SUPPORTED,
                "The graphical host's array functions are not present in this process.");
}

ViStatus hostCouldNotProvide(ViSession vi, const char* what) {
    return fail(vi, QVAMPORA_ERROR_OUT_OF_MEMORY,
                std::string("The graphical host could not provide the array for ") + what + ".");
}

template <typename T>
T* storageOf(std::vector<T>& values) {
    return values.empty() ? nullptr : values.data();
}

// Confirms the session without naming channels; the lock is let go before the host is called.
ViStatus checkSession(ViSession vi) {
    const SessionCall call(vi, "");
    return call.status();
}

}  // namespace

namespace entries {

ViStatus gx_MeasureMultiple(ViSession vi, ViConstString channelName, QVGxArrayHandle* voltageMeasurements,
                            QVGxArrayHandle* currentMeasurements) {
    return gx_MeasureMultipleWithCompliance(vi, channelName, voltageMeasurements, currentMeasurements,
                                            nullptr, VI_FALSE);
}

// A null handle address asks for that array not at all, as a null array does of the twin: a
// new handle would have nowhere to go.
ViStatus gx_MeasureMultipleWithCompliance(ViSession vi, ViConstString channelName,
                                          QVGxArrayHandle* voltageMeasurements,
                                          QVGxArrayHandle* currentMeasurements, QVGxArrayHandle* inCompliance,
                                          ViBoolean waitForCompliance) {
    if (!hostMemoryAvailable()) {
        return refuseWithoutHostMemory(vi);
    }
    ViUInt32 count = 0;
    if (const ViStatus status = hidden_ParseChannelCount(vi, channelName, &count); status < 0) {
        return status;
    }
    std::vector<ViReal64> voltages(voltageMeasurements != nullptr ? count : 0);
    std::vector<ViReal64> currents(currentMeasurements != nullptr ? count : 0);
    std::vector<ViBoolean> compliance(inCompliance != nullptr ? count : 0);
    const ViStatus status = remote_MeasureMultipleWithCompliance(
        vi, channelName, storageOf(voltages), storageOf(currents), storageOf(compliance), waitForCompliance);
    if (status < 0) {
        return status;
    }
    if (inCompliance != nullptr && !writeHostArray(compliance, inCompliance)) {
        return hostCouldNotProvide(vi, "inCompliance");
    }
    if (voltageMeasurements != nullptr && !writeHostArray(voltages, voltageMeasurements)) {
        return hostCouldNotProvide(vi, "voltageMeasurements");
    }
    if (currentMeasurements != nullptr && !writeHostArray(currents, currentMeasurements)) {
        return hostCouldNotProvide(vi, "currentMeasurements");
    }
    return status;
}

// The record array arrives as the host's handle itself, not as the address of a handle
// variable, so a missing handle or block can neither be grown nor handed back.
ViStatus gx_MeasureMultipleLCR(ViSession vi, ViConstString channelName, QVGxArrayHandle* measurements) {
    if (!hostMemoryAvailable()) {
        return refuseWithoutHostMemory(vi);
    }
    const auto handle = reinterpret_cast<QVGxArrayHandle>(measurements);
    if (handle == nullptr || *handle == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The handle of the measurement records is null.");
    }
    ViUInt32 count = 0;
    if (const ViStatus status = hidden_ParseChannelCount(vi, channelName, &count); status < 0) {
        return status;
    }
    QVLCRMeasurement_struct* records = prepareHostRecords(handle, static_cast<int32_t>(count));
    if (records == nullptr) {
        return hostCouldNotProvide(vi, "measurements");
    }
    const ViStatus status = public_MeasureMultipleLCR(vi, channelName, records);
    if (status >= 0) {
        setHostArrayCount(handle, static_cast<int32_t>(count));
    }
    return status;
}

// rangeData: the address of the host's handle variable of a ViReal64 array, which receives
// the current ranges of the simulated hardware, rising; rangeCount: a ViInt32 that receives
// their number, or null.
ViStatus gx_qvAmpora_DiscoverCurrentRanges(ViSession vi, ViAddr rangeData, ViAddr rangeCount) {
    if (!hostMemoryAvailable()) {
        return refuseWithoutHostMemory(vi);
    }
    if (rangeData == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address of the range array's handle is null.");
    }
    if (const ViStatus status = checkSession(vi); status < 0) {
        return status;
    }
    const std::vector<ViReal64> ranges(std::begin(kCurrentRanges), std::end(kCurrentRanges));
    if (!writeHostArray(ranges, static_cast<QVGxArrayHandle*>(rangeData))) {
        return hostCouldNotProvide(vi, "rangeData");
    }
    if (rangeCount != nullptr) {
        *static_cast<ViInt32*>(rangeCount) = static_cast<ViInt32>(ranges.size());
    }
    return 0;
}

// instructionData: the address of the host's handle variable of an array of 64-bit
// instruction words; instructionCount: a ViInt32 that receives their number, or null. The
// simulated instrument compiles no sequence into instructions, and capturing them cannot be
// enabled on it, so no sequence is ever captured: the answer is always the empty one that a
// drained queue gives, an empty array and a count of 0.
ViStatus gx_qvAmpora_GetNextInstructionSequence(ViSession vi, ViAddr instructionData,
                                                ViAddr instructionCount) {
    if (!hostMemoryAvailable()) {
        return refuseWithoutHostMemory(vi);
    }
    if (instructionData == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER,
                    "The address of the instruction array's handle is null.");
    }
    if (const ViStatus status = checkSession(vi); status < 0) {
        return status;
    }
    if (!writeHostArray(std::vector<ViUInt64>(), static_cast<QVGxArrayHandle*>(instructionData))) {
        return hostCouldNotProvide(vi, "instructionData");
    }
    if (instructionCount != nullptr) {
        *static_cast<ViInt32*>(instructionCount) = 0;
    }
    return 0;
}

}  // namespace entries
}  // namespace simplugin
