// Arrays of measurements from the children to the caller: the multi-point fetches of one
// channel, and the measurements over many channels into plain arrays or into the graphical
// host's arrays.
#include <vector>

#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "zel/session/gxArrays.h"
#include "zel/session/session.h"

namespace qvamporazel {

namespace {

using FetchArrays = zel::ThreeOutputArraysWithActualParam<ViInt32, ViReal64, ViReal64, ViBoolean, ViInt32>;
using FetchRecords = zel::OutputArrayWithActualParam<ViInt32, QVLCRMeasurement_struct, ViInt32>;

template <typename T>
T* storageOf(std::vector<T>& values) {
    return values.empty() ? nullptr : values.data();
}

}  // namespace

// Unlike the other operations, the fetches copy what the child fetched before its status is
// judged: after a child error the caller's arrays hold what the child returned. A fetch waits in
// its child for the measurements the run still takes, with the parent's lock given back.
void Session::FetchMultiple(ViConstString channelName, ViReal64 timeout, ViInt32 count,
                            ViReal64 voltageMeasurements[], ViReal64 currentMeasurements[],
                            ViBoolean inCompliance[], ViInt32* actualCount) {
    refuseAfterFailedReopen();
    FetchArrays caller(count, voltageMeasurements, currentMeasurements, inCompliance, actualCount);
    dispatchMethods::Dispatch<zel::RepeatedCapabilityParam, zel::InputScalarParam<ViReal64>, FetchArrays> d;
    d.channelText = qvsstutf8::mbsToUtf8OrThrow(channelName);
    d.targets = selectors_.channel->select(children_->begin(), children_->end(), d.channelText.c_str());
    d.tuples = zel::allocateChildParams(d.targets, zel::RepeatedCapabilityParam(),
                                        zel::InputScalarParam<ViReal64>{timeout}, caller);
    // Copied before a close met meanwhile is raised: the caller reads what the child answered (no
    // measurements), as on an ordinary session.
    d.statuses = givingLockBackWhile([&](bool callerLocked) {
        zel::Statuses statuses = zel::runParts(*statusesHandler_, d.targets, [&] {
            return dispatchWait(&Library::qvAmpora_FetchMultiple, d.tuples, d.targets, zel::CallEffect::asks,
                                callerLocked);
        });
        if (!d.tuples.empty()) {
            zel::copyFirstTarget(std::get<3>(d.tuples.front()), caller);
        }
        return statuses;
    });
    statusesHandler_->handleErrorsAndWarnings(d.statuses.cbegin(), d.statuses.cend(), d.targets.cbegin(),
                                              d.targets.cend(), true);
}

void Session::FetchMultipleLCR(ViConstString channelName, ViReal64 timeout, ViInt32 count,
                               QVLCRMeasurement_struct measurements[], ViInt32* actualCount) {
    refuseAfterFailedReopen();
    FetchRecords caller(count, measurements, actualCount);
    dispatchMethods::Dispatch<zel::RepeatedCapabilityParam, zel::InputScalarParam<ViReal64>, FetchRecords> d;
    d.channelText = qvsstutf8::mbsToUtf8OrThrow(channelName);
    d.targets = selectors_.channel->select(children_->begin(), children_->end(), d.channelText.c_str());
    d.tuples = zel::allocateChildParams(d.targets, zel::RepeatedCapabilityParam(),
                                        zel::InputScalarParam<ViReal64>{timeout}, caller);
    d.statuses = givingLockBackWhile([&](bool callerLocked) {
        zel::Statuses statuses = zel::runParts(*statusesHandler_, d.targets, [&] {
            return dispatchWait(&Library::qvAmpora_FetchMultipleLCR, d.tuples, d.targets,
                                zel::CallEffect::asks, callerLocked);
        });
        if (!d.tuples.empty()) {
            zel::copyFirstTarget(std::get<3>(d.tuples.front()), caller);
        }
        return statuses;
    });
    statusesHandler_->handleErrorsAndWarnings(d.statuses.cbegin(), d.statuses.cend(), d.targets.cbegin(),
                                              d.targets.cend(), true);
}

void Session::MeasureMultiple(ViConstString channelName, ViReal64 voltageMeasurements[],
                              ViReal64 currentMeasurements[]) {
    refuseAfterFailedReopen();
    MeasureMultipleWithCompliance(channelName, voltageMeasurements, currentMeasurements, nullptr, VI_FALSE);
}

void Session::Gx_MeasureMultiple(ViConstString channelName, QVGxArrayHandle* voltageMeasurements,
                                 QVGxArrayHandle* currentMeasurements) {
    Gx_MeasureMultipleWithCompliance(channelName, voltageMeasurements, currentMeasurements, nullptr,
                                     VI_FALSE);
}

void Session::Gx_MeasureMultipleWithCompliance(ViConstString channelName,
                                               QVGxArrayHandle* voltageMeasurements,
                                               QVGxArrayHandle* currentMeasurements,
                                               QVGxArrayHandle* inCompliance, ViBoolean waitForCompliance) {
    measureMultipleIntoGxArrays(channelName, voltageMeasurements, currentMeasurements, inCompliance,
                                waitForCompliance);
}

// The record array arrives as the host's handle itself, not as the address of a handle
// variable.
void Session::Gx_MeasureMultipleLCR(ViConstString channelName, QVGxArrayHandle* measurements) {
    measureMultipleLCRIntoGxArray(channelName, reinterpret_cast<QVGxArrayHandle>(measurements));
}

// The values are measured into storage of our own and reach the host's arrays only when the
// measurement succeeded: a failure leaves every handle as it was.
void Session::measureMultipleIntoGxArrays(ViConstString channelName, QVGxArrayHandle* voltageMeasurements,
                                          QVGxArrayHandle* currentMeasurements, QVGxArrayHandle* inCompliance,
                                          ViBoolean waitForCompliance) {
    refuseAfterFailedReopen();
    requireHostMemory();
    ViUInt32 count = 0;
    ParseChannelCount(channelName, &count);
    // Without the address of a handle variable an array is neither measured nor written:
    // a new handle would have nowhere to go.
    std::vector<ViReal64> voltages(voltageMeasurements != nullptr ? count : 0);
    std::vector<ViReal64> currents(currentMeasurements != nullptr ? count : 0);
    std::vector<ViBoolean> compliance(inCompliance != nullptr ? count : 0);
    MeasureMultipleWithCompliance(channelName, storageOf(voltages), storageOf(currents),
                                  storageOf(compliance), waitForCompliance);
    if (inCompliance != nullptr) {
        copyToGxArrayHandle(compliance, inCompliance);
    }
    if (voltageMeasurements != nullptr) {
        copyToGxArrayHandle(voltages, voltageMeasurements);
    }
    if (currentMeasurements != nullptr) {
        copyToGxArrayHandle(currents, currentMeasurements);
    }
}

void Session::measureMultipleLCRIntoGxArray(ViConstString channelName, QVGxArrayHandle measurements) {
    refuseAfterFailedReopen();
    requireHostMemory();
    // Such a handle can neither be grown nor handed back.
    if (measurements == nullptr || *measurements == nullptr) {
        qverr::Status status;
        if (QVERR_SET_CODE(status, ivierrors::ERR_NULL_POINTER)) {
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
                .addUsage("kUsageTypeParameterName", "measurements");
        }
        qverr::throwStatus(status);
    }
    ViUInt32 count = 0;
    ParseChannelCount(channelName, &count);
    QVLCRMeasurement_struct* records = prepareGxRecordArray(measurements, static_cast<int32_t>(count));
    MeasureMultipleLCR(channelName, count > 0 ? records : nullptr);
    setGxArrayCount(measurements, static_cast<int32_t>(count));
}

}  // namespace qvamporazel
