#include "koivi/qvamporalibrary.h"

#include "support/process_lifetime.h"

namespace qvampora_wrapper {

const QVAmporaLibraryInterface& getQVAmporaLibrary() {
    // Closed, with its table, when this library is unloaded; never while the process ends,
    // when dispatch threads may still call through the table (support/process_lifetime.h).
    static qvapal::UntilUnload<koivi::BoundLibrary<QVAmporaLibrary>> library("libqvampora.so");
    return library->get();
}

}  // namespace qvampora_wrapper
