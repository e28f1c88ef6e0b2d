// Debug output: bounded lines on the standard error stream, optionally prefixed with
// aligned columns (component, source and line), and an assertion hook. The settings'
// format function is also the engine of every bounded formatting function.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class qvsdbg_VarLine;

namespace qvsdbg {

constexpr size_t kLineBufferSize = 512;

using FormatFunction = int (*)(char* buffer, size_t size, const char* format, va_list args);
using OutputFunction = void (*)(const char* text);
using AssertionHook = void (*)(const qvsdbg_VarLine& line, const char* assertion);
// Writes one column at the cursor within `room` bytes; returns the new cursor at the NUL.
using ColumnWriter = char* (*)(char* cursor, size_t room, const qvsdbg_VarLine& line);

struct Settings {
    FormatFunction formatFunction;
    OutputFunction outputFunction;
    AssertionHook assertionHook;
    ColumnWriter prefixColumns[7];
    uint32_t componentWidth;
    uint32_t textWidth;
    uint32_t numberWidth;
};

// Fixed at load, never changed.
extern const Settings kSettings;

// Right-aligns `text` in `width` columns with `pad` (0 copies the whole text; a longer
// text keeps its last `width` characters), bounded by `room`. Returns the cursor at the
// terminating NUL.
char* writePadded(char* cursor, size_t room, const char* text, uint32_t width, char pad) noexcept;
// Copies until the text's NUL or until the room (at least 1) is used up, always ending
// with a NUL. Returns the cursor at that NUL.
char* copyBounded(char* cursor, const char* text, size_t room) noexcept;

}  // namespace qvsdbg

// Formats into a 512-byte buffer (longer results are cut to 511 characters) and writes it.
void qvsdbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

class qvsdbg_VarLine {
  public:
    qvsdbg_VarLine(const char* text, int32_t number, const char* suffix) noexcept
        : text(text), number(number), suffix(suffix) {}

    // Writes one line: the prefix columns, the message (cut so that the suffix always
    // fits) and the suffix.
    void printf(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const char* text;    // shown in the text column: a source path
    int32_t number;      // shown in the number column: a line number
    const char* suffix;  // appended after the message: a line feed
};

class qvsdbg_VarLineToBuffer : public qvsdbg_VarLine {
  public:
    using qvsdbg_VarLine::qvsdbg_VarLine;
};
