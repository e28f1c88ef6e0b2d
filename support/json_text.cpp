/*
 * Hands all printing to the format function held in the debug settings; the variadic form packs
 * its arguments and calls the va_list form.
 */
#include "support/json_text.h"

#include "support/qvsdbg/debug.h"

namespace qvapal {

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return qvsdbg::kSettings.formatFunction(buffer, size, format, args);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = qvapal::vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

}  // namespace qvapal
