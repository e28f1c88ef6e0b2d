#include "koivi/ivilibrary.h"

#include "support/process_lifetime.h"

namespace ivi_wrapper {

const IVILibraryInterface& getIVILibrary() {
    // Closed, with its table, when this library is unloaded; never while the process ends,
    // when dispatch threads may still call through the table (support/process_lifetime.h).
    static qvapal::UntilUnload<koivi::BoundLibrary<IVILibrary>> library("libivi.so");
    return library->get();
}

}  // namespace ivi_wrapper
