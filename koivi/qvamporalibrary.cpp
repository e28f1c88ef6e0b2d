#include "koivi/qvamporalibrary.h"

namespace qvampora_wrapper {

const QVAmporaLibraryInterface& getQVAmporaLibrary() {
    static koivi::BoundLibrary<QVAmporaLibrary> library("libqvampora.so");
    return library.get();
}

}  // namespace qvampora_wrapper
