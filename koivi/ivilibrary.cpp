#include "koivi/ivilibrary.h"

namespace ivi_wrapper {

const IVILibraryInterface& getIVILibrary() {
    static koivi::BoundLibrary<IVILibrary> library("libivi.so");
    return library.get();
}

}  // namespace ivi_wrapper
