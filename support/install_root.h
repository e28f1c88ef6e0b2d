// The folder under which the libraries look for the installed system's files. Empty in
// the shipped build; set at build time (QV_INSTALL_ROOT) so that tests of whole code
// paths can lay out their own files without touching the real system folders.
#pragma once

namespace qvsysq {

// Never null; no trailing "/". System paths are this text followed by the absolute path.
const char* installRoot() noexcept;

}  // namespace qvsysq
