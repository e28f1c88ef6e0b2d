// The opening functions of the obsolete family: qvAmpora_init and qvAmpora_InitWithOptions.
#include "driver/dvl/export.h"
#include "driver/dvl/openingframe.h"
#include "qvAmpora.h"

QVAMPORA_EXPORT ViStatus qvAmpora_init(ViConstString resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                                       ViSession* newVi) {
    kestreltools::CallRecord record(3, "qvAmpora_init");
    record.paramErrorPlaceholder();
    record.paramNamePlaceholder();
    record.paramBoolean("idQuery", idQuery);
    record.paramBoolean("resetDevice", resetDevice);
    record.endParams();
    return dvl::runOpening(
        record, resourceName, newVi, "*newVi", [&](auto& factory, auto& parser, auto& resolver) {
            return dvl::initImpl(resourceName, idQuery, resetDevice, newVi, factory, parser, resolver);
        });
}

QVAMPORA_EXPORT ViStatus qvAmpora_InitWithOptions(ViConstString resourceName, ViBoolean idQuery,
                                                  ViBoolean resetDevice, ViConstString optionString,
                                                  ViSession* newVi) {
    kestreltools::CallRecord record(138, "qvAmpora_InitWithOptions");
    record.paramErrorPlaceholder();
    record.paramNamePlaceholder();
    record.paramBoolean("idQuery", idQuery);
    record.paramBoolean("resetDevice", resetDevice);
    record.paramText("optionString", optionString);
    record.endParams();
    return dvl::runOpening(
        record, resourceName, newVi, "*newVi", [&](auto& factory, auto& parser, auto& resolver) {
            return dvl::initWithOptionsImpl(resourceName, idQuery, resetDevice, optionString, newVi, factory,
                                            parser, resolver);
        });
}
