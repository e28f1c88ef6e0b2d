// The opening functions of the obsolete family: qvAmpora_init and qvAmpora_InitWithOptions.
#include "driver/dvl/export.h"
#include "driver/dvl/openingframe.h"
#include "qvAmpora.h"

namespace {

// Both exports follow one path: they gather the addresses of their parameters, then hand
// dvl::runOpening their own catalogue row and a callback. The callback adds the captured
// parameters to the factory, parser, resolver and language it is given, and its status comes back
// as runOpening's argument, not directly to the caller.
constexpr const qvcatalogue::FunctionDescriptor& kInit = dvl::catalogueEntry("qvAmpora_init");
constexpr const qvcatalogue::FunctionDescriptor& kInitWithOptions =
    dvl::catalogueEntry("qvAmpora_InitWithOptions");

}  // namespace

QVAMPORA_EXPORT ViStatus qvAmpora_init(ViConstString resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                                       ViSession* newVi) {
    // Addresses of the parameters themselves, in signature order, so &newVi points to the pointer
    // and not to the session. They are valid only until this function returns.
    const void* const args[] = {&resourceName, &idQuery, &resetDevice, &newVi};
    return dvl::runOpening(kInit, args, resourceName, newVi,
                           [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
                               // The language is passed on by reference, so a change made during
                               // the opening is visible outside the callback.
                               return dvl::initImpl(resourceName, idQuery, resetDevice, newVi, factory,
                                                    parser, resolver, language);
                           });
}

QVAMPORA_EXPORT ViStatus qvAmpora_InitWithOptions(ViConstString resourceName, ViBoolean idQuery,
                                                  ViBoolean resetDevice, ViConstString optionString,
                                                  ViSession* newVi) {
    // The option string sits fourth, before newVi, as in the signature.
    const void* const args[] = {&resourceName, &idQuery, &resetDevice, &optionString, &newVi};
    return dvl::runOpening(kInitWithOptions, args, resourceName, newVi,
                           [&](auto& factory, auto& parser, auto& resolver, int32_t& language) {
                               return dvl::initWithOptionsImpl(resourceName, idQuery, resetDevice,
                                                               optionString, newVi, factory, parser, resolver,
                                                               language);
                           });
}
