// Text helpers of the stand-in IVI engine and its reading of an option string: trimming and
// comparing names, copying text out to a caller's buffer, the options an opening takes and the
// DriverSetup value it keeps. Nothing here touches the session registry.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "abi/text_cut.h"
#include "ivi/iviengine.h"

namespace ivistandin {

// ---------------------------------------------------------------------------------------
// Text helpers

inline std::string trim(const std::string& text) {
    const char* ws = " \t\r\n";
    const size_t first = text.find_first_not_of(ws);
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

inline std::string_view trimView(std::string_view text) {
    const char* ws = " \t\r\n";
    const size_t first = text.find_first_not_of(ws);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The IVI string-output convention: size 0 asks for the size needed (terminator
// included), a smaller buffer gets a cut, terminated copy and the size needed.
inline ViStatus copyOut(const std::string& text, ViInt32 bufferSize, ViChar* buffer) {
    if (bufferSize < 0) {
        return IVI_ERROR_INVALID_VALUE;
    }
    const ViInt32 needed = static_cast<ViInt32>(std::min<size_t>(text.size() + 1, 0x7FFFFFFF));
    if (bufferSize == 0) {
        return needed;
    }
    if (buffer == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(bufferSize) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return needed > bufferSize ? needed : VI_SUCCESS;
}

// Copies into a fixed buffer of the interface (always terminated, cut to fit).
inline void copyFixed(const std::string& text, ViChar* buffer, size_t size) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// ---------------------------------------------------------------------------------------
// Option string

struct Options {
    bool rangeCheck = true;
    bool queryInstrStatus = false;
    bool cache = true;
    bool simulate = false;
    bool recordCoercions = false;
    bool interchangeCheck = false;
    std::string driverSetup;
};

inline bool parseBoolean(std::string_view text, bool* out) {
    const std::string_view v = trimView(text);
    if (v == "1" || equalsNoCase(v, "true") || equalsNoCase(v, "VI_TRUE")) {
        *out = true;
        return true;
    }
    if (v == "0" || equalsNoCase(v, "false") || equalsNoCase(v, "VI_FALSE")) {
        *out = false;
        return true;
    }
    return false;
}

// Entries «Name=Value» separated by ","; DriverSetup takes the raw text up to the next
// ",". A string without any "=" is a bare DriverSetup value. The pieces are looked at in
// place: only the DriverSetup value is copied. A refusal says in `refusal` which entry it
// refused: the option's name, and the value when the value is wrong (never the value of
// an option the engine does not know, which may be anything).
inline ViStatus parseOptions(const char* text, Options* out, std::string* refusal) {
    const std::string_view written = text == nullptr ? std::string_view() : std::string_view(text);
    const std::string_view trimmed = trimView(written);
    if (trimmed.empty()) {
        return VI_SUCCESS;
    }
    if (trimmed.find('=') == std::string_view::npos) {
        out->driverSetup = std::string(trimmed);
        return VI_SUCCESS;
    }
    // Blanks after the last entry are its value's, as blanks before a "," are: a DriverSetup
    // value reads the same wherever its entry stands.
    const std::string_view all = written.substr(static_cast<size_t>(trimmed.data() - written.data()));
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string_view::npos) {
            end = all.size();
        }
        const std::string_view entry = all.substr(start, end - start);
        start = end + 1;
        if (trimView(entry).empty()) {
            continue;
        }
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            *refusal =
                "The option \"" + std::string(trimView(entry)) + "\" has no value: write it as Name=Value.";
            return IVI_ERROR_MISSING_OPTION_VALUE;
        }
        const std::string_view name = trimView(entry.substr(0, eq));
        const std::string_view value = entry.substr(eq + 1);
        if (name.empty()) {
            *refusal = "The value \"" + std::string(trimView(value)) +
                       "\" has no option name: write it as Name=Value.";
            return IVI_ERROR_MISSING_OPTION_NAME;
        }
        if (equalsNoCase(name, "DriverSetup")) {
            out->driverSetup = std::string(value);
            continue;
        }
        bool* target = nullptr;
        if (equalsNoCase(name, "RangeCheck")) {
            target = &out->rangeCheck;
        } else if (equalsNoCase(name, "QueryInstrStatus")) {
            target = &out->queryInstrStatus;
        } else if (equalsNoCase(name, "Cache")) {
            target = &out->cache;
        } else if (equalsNoCase(name, "Simulate")) {
            target = &out->simulate;
        } else if (equalsNoCase(name, "RecordCoercions")) {
            target = &out->recordCoercions;
        } else if (equalsNoCase(name, "InterchangeCheck")) {
            target = &out->interchangeCheck;
        } else {
            *refusal =
                "\"" + std::string(name) +
                "\" is not an option name. The options are RangeCheck, QueryInstrStatus, Cache, Simulate, "
                "RecordCoercions, InterchangeCheck and DriverSetup.";
            return IVI_ERROR_BAD_OPTION_NAME;
        }
        if (!parseBoolean(value, target)) {
            *refusal = "The option \"" + std::string(name) + "\" does not take the value \"" +
                       std::string(trimView(value)) + "\": it takes 1, 0, true, false, VI_TRUE or VI_FALSE.";
            return IVI_ERROR_BAD_OPTION_VALUE;
        }
    }
    return VI_SUCCESS;
}

// The engine keeps at most IVI_MAX_DRIVER_SETUP_LENGTH bytes of a DriverSetup value, cut at the
// last whole character that fits: a read of the attribute is valid text like every other.
inline std::string cutDriverSetup(std::string s) {
    s.resize(qvtextcut::wholeCharacterPrefix(s.data(), s.size(), IVI_MAX_DRIVER_SETUP_LENGTH));
    return s;
}

inline std::string cutDriverSetup(const char* text) {
    return cutDriverSetup(text == nullptr ? std::string() : std::string(text));
}

}  // namespace ivistandin
