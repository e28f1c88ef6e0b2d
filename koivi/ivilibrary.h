// The table of IVI engine functions that libqvamporazel binds at run time, one position per
// function of the engine catalogue, in its order. Generated (catalogue/ivilibrary_table.h): per
// position an isLoaded_<name>() query and a <name>(arguments) call.
#pragma once

#include "catalogue/ivilibrary_table.h"

namespace ivi_wrapper {

// The process-wide table of "libivi.so", opened and bound on first use, with the failure rules
// of the driver table.
const IVILibraryInterface& getIVILibrary();

// Closes a run-time bound library at process exit (shared by both tables).
using koivi::closeLibraryHandle;

}  // namespace ivi_wrapper
