#include "koivi/ivilibrary.h"

#include "support/process_lifetime.h"

namespace ivi_wrapper {

const IVILibraryInterface& getIVILibrary() {
    // Never closed: dispatch threads may still call through the table while the process ends
    // (support/process_lifetime.h).
    static qvapal::NeverDestroyed<koivi::BoundLibrary<IVILibrary>> library("libivi.so");
    return library->get();
}

}  // namespace ivi_wrapper
