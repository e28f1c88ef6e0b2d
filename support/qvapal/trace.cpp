/*
 * Sends trace text to qvsdbg_printf, with thread cancellation held off during each write, and
 * releases the trace object's mutex on destruction if the trace is open.
 */
#include "support/qvapal/trace.h"

#include <cstring>

#include "support/qvapal/text.h"
#include "support/qvsdbg/debug.h"
#include "support/sync/cancellation.h"

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

tConsoleTraceDestination::~tConsoleTraceDestination() = default;

void tConsoleTraceDestination::writeText(const char* text) noexcept {
    // Writing is a cancellation point, and no unwinding may leave this function.
    const qvapal::CancellationDeferred deferred;
    qvsdbg_printf("%s", text);
}

void tConsoleTraceDestination::writeBytes(const char* data, size_t count) noexcept {
    const qvapal::CancellationDeferred deferred;  // as in writeText
    char format[32] = "%.";
    // A count of 12 gives the format %.12s, which stops after 12 bytes or at an earlier NUL, so
    // data needs no terminator of its own. A 64-bit count has at most 20 digits, which fit the 32
    // bytes.
    char* end = unsignedToText(format + 2, count, 10);
    end[0] = 's';
    end[1] = '\0';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    qvsdbg_printf(format, data);
#pragma GCC diagnostic pop
}

void tConsoleTraceDestination::describe(char* buffer, size_t size, size_t* needed) const noexcept {
    static constexpr char kText[] = " --destination apal";
    if (buffer != nullptr && size > 0) {
        qvsdbg::copyBounded(buffer, kText, size);
    }
    // The size reported is 20, the whole text with its NUL, even when the copy was cut or no
    // buffer was given.
    if (needed != nullptr) {
        *needed = sizeof kText;
    }
}

tTrace::~tTrace() {
    enabled_ = false;
    if (open_) {
        tMutex::destroy(mutex_);
        mutex_ = nullptr;
        open_ = false;
    }
}

tTrace& processTrace() noexcept {
    return libraryTrace;
}

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000
