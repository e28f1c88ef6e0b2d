// The IVI inherent attributes of a simulated session: what the option string set (kept by the
// engine session, as a driver's engine keeps it), what the product table and the driver say
// about the driver itself, and the names the session was opened with.
#include <string>
#include <vector>

#include "abi/productIds.h"
#include "instrument.h"
#include "ivi/iviengine.h"

#ifndef SIM_DRIVER_REVISION
#define SIM_DRIVER_REVISION "0.0.0"
#endif

namespace simplugin {
namespace {

constexpr const char* kVendor = "Velmora";
constexpr const char* kDescription =
    "qvAmpora driver for DC power supplies, source-measure units and LCR meters (simulated instrument)";
// The IviDCPwr groups the simulated channels serve: sourcing, measuring and the triggers,
// software triggers included.
constexpr const char* kGroupCapabilities =
    "IviDCPwrBase,IviDCPwrMeasurement,IviDCPwrTrigger,IviDCPwrSoftwareTrigger";
// The IviDCPwr class version the driver follows (what its class version attributes answer).
constexpr ViInt32 kClassSpecMajorVersion = 3;
constexpr ViInt32 kClassSpecMinorVersion = 0;

// Every model of the product table, in its order, joined by commas. Never destroyed: a call
// may still read it while the process ends.
const std::string& supportedModels() {
    static const std::string& models = *new std::string([] {
        std::string out;
        for (const qvproduct::Product& product : qvproduct::kProducts) {
            out += (out.empty() ? "" : ",") + std::string(product.model);
        }
        return out;
    }());
    return models;
}

Value textValue(std::string text) {
    Value out;
    out.kind = Value::kString;
    out.text = std::move(text);
    return out;
}

Value int32Value(ViInt32 v) {
    Value out;
    out.kind = Value::kInt32;
    out.integer = v;
    return out;
}

// A text the engine session keeps, of any length.
bool engineText(ViSession vi, ViAttr attribute, std::string& out) {
    ViChar first[256] = {};
    const ViStatus needed =
        Ivi_GetAttributeViString(vi, "", attribute, 0, static_cast<ViInt32>(sizeof first), first);
    if (needed < 0) {
        return false;
    }
    if (needed == 0) {
        out = first;
        return true;
    }
    std::vector<ViChar> more(static_cast<size_t>(needed), '\0');
    if (Ivi_GetAttributeViString(vi, "", attribute, 0, needed, more.data()) < 0) {
        return false;
    }
    more.back() = '\0';
    out = more.data();
    return true;
}

}  // namespace

bool isSessionSetting(ViAttr attribute) {
    return attribute == IVI_ATTR_RANGE_CHECK || attribute == IVI_ATTR_QUERY_INSTRUMENT_STATUS ||
           attribute == IVI_ATTR_CACHE || attribute == IVI_ATTR_SIMULATE ||
           attribute == IVI_ATTR_RECORD_COERCIONS || attribute == IVI_ATTR_INTERCHANGE_CHECK;
}

bool inherentValue(ViSession vi, const SimSession& session, ViAttr attribute, Value& out) {
    if (isSessionSetting(attribute)) {
        ViBoolean on = VI_FALSE;
        if (Ivi_GetAttributeViBoolean(vi, "", attribute, 0, &on) < 0) {
            return false;
        }
        out.kind = Value::kBoolean;
        out.integer = on != VI_FALSE ? 1 : 0;
        return true;
    }
    switch (attribute) {
        case IVI_ATTR_DRIVER_SETUP:
        case IVI_ATTR_SPECIFIC_DRIVER_PREFIX: {
            std::string text;
            if (!engineText(vi, attribute, text)) {
                return false;
            }
            out = textValue(std::move(text));
            return true;
        }
        case IVI_ATTR_IO_RESOURCE_DESCRIPTOR:
            out = textValue(session.ioResource);
            return true;
        case IVI_ATTR_LOGICAL_NAME:
            out = textValue(session.logicalName);
            return true;
        case IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS:
            out = textValue(supportedModels());
            return true;
        case IVI_ATTR_GROUP_CAPABILITIES:
            out = textValue(kGroupCapabilities);
            return true;
        case IVI_ATTR_SPECIFIC_DRIVER_VENDOR:
            out = textValue(kVendor);
            return true;
        case IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION:
            out = textValue(kDescription);
            return true;
        case IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION:
            out = int32Value(kClassSpecMajorVersion);
            return true;
        case IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION:
            out = int32Value(kClassSpecMinorVersion);
            return true;
        case IVI_ATTR_SPECIFIC_DRIVER_REVISION:
            out = textValue(driverRevision());
            return true;
        default:
            return false;
    }
}

std::string driverRevision() {
    return SIM_DRIVER_REVISION " (simulated instrument)";
}

}  // namespace simplugin
