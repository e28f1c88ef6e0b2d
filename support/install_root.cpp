/*
 * Hands out the QV_INSTALL_ROOT text, fixed when the library is built.
 */
#include "support/install_root.h"

#ifndef QV_INSTALL_ROOT
#define QV_INSTALL_ROOT ""
#endif

namespace qvsysq {

const char* installRoot() noexcept {
    return QV_INSTALL_ROOT;
}

}  // namespace qvsysq
