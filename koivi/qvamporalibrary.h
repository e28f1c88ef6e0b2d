// The table of libqvampora functions that libqvamporazel binds at run time: 248 positions, six
// names standing twice, each position bound by itself. The classes are generated from the
// function catalogue (catalogue/qvamporalibrary_table.h): per position an isLoaded_<member>()
// query and a <member>(arguments) call named after the exported function, the second position
// of a doubled name with "_at<position>" appended.
#pragma once

#include "catalogue/qvamporalibrary_table.h"

namespace qvampora_wrapper {

// The process-wide table of "libqvampora.so", opened and bound on first use. Raises
// qverr::Exception when the library cannot be opened (every call retries) and, on the call
// that binds it, when a symbol is missing (the report names the first missing one).
const QVAmporaLibraryInterface& getQVAmporaLibrary();

}  // namespace qvampora_wrapper
