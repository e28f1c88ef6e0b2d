/*
 * Formats and parses numbers independently of the program's locale. cFormat switches the calling
 * thread to a shared "C" locale for the length of one call, and shownReal goes through it;
 * exactReal and readReal use to_chars and from_chars, which consult no locale and so need no
 * switch.
 */
#include "c_locale_numbers.h"

#include <locale.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <system_error>

namespace simplugin {
namespace {

// The C locale made the calling thread's for as long as it lives; the thread's own afterwards,
// also when the formatting fails.
class CLocaleOnThisThread {
  public:
    CLocaleOnThisThread() noexcept {
        // Created once and never freed, so later calls on any thread reuse it. If creation fails,
        // previous_ stays null and the destructor restores nothing.
        static const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (plain != static_cast<locale_t>(nullptr)) {
            previous_ = uselocale(plain);
        }
    }
    ~CLocaleOnThisThread() {
        if (previous_ != static_cast<locale_t>(nullptr)) {
            uselocale(previous_);
        }
    }
    CLocaleOnThisThread(const CLocaleOnThisThread&) = delete;
    CLocaleOnThisThread& operator=(const CLocaleOnThisThread&) = delete;

  private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace

std::string cFormat(const char* format, ...) {
    const CLocaleOnThisThread plain;
    va_list args;
    va_start(args, format);
    va_list again;
    // vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    char text[256];
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string out;
    if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
        out.assign(text, static_cast<size_t>(length));
    } else if (length >= 0) {
        out.resize(static_cast<size_t>(length));
        // The extra byte is the string's own terminator position, where vsnprintf writes its zero.
        std::vsnprintf(&out[0], out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}

std::string exactReal(double value) {
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string shownReal(double value) {
    return cFormat("%.15g", value);
}

bool readReal(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    double read = 0.0;
    const std::from_chars_result parsed = std::from_chars(text.data(), end, read);
    // The end check refuses trailing text such as "1.5 V"; value is then left untouched.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
        return false;
    }
    value = read;
    return true;
}

}  // namespace simplugin
