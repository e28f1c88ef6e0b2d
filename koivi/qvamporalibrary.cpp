#include "koivi/qvamporalibrary.h"

#include "support/process_lifetime.h"

namespace qvampora_wrapper {

const QVAmporaLibraryInterface& getQVAmporaLibrary() {
    // Never closed: dispatch threads may still call through the table while the process ends
    // (support/process_lifetime.h).
    static qvapal::NeverDestroyed<koivi::BoundLibrary<QVAmporaLibrary>> library("libqvampora.so");
    return library->get();
}

}  // namespace qvampora_wrapper
