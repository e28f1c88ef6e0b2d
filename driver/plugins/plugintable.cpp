/*
 * Binds a whole plug-in function list in one pass, leaving a slot for every name.
 */
#include "driver/plugins/plugintable.h"

#include <cstdio>

#include "support/qvdynlib.h"

namespace qvampora {

void bindPluginEntries(void* handle, const char* prefix, const char* suffix, const char* const* names,
                       void** entries, int count) noexcept {
    char symbol[256];
    for (int k = 0; k < count; ++k) {
        std::snprintf(symbol, sizeof symbol, "%s%s%s", prefix, names[k], suffix);
        // Fresh for each name, so one failed lookup leaves nothing for the next.
        qverr::Status ignored;
        entries[k] = qvdynlib::getSymbol(handle, symbol, ignored);
    }
}

}  // namespace qvampora
