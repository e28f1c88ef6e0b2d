// What the tests of a simulated session's attribute configuration share: a session opened on the
// simulated instrument, its configuration exported as a block and imported again, and what they
// read back of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/simulated_plugin.h"

namespace qvtest {
namespace simconfig {

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);

inline ViSession open(const char* device, const char* channels = "", const char* model = "K411") {
    return qvtest::openSimulated(device, channels, model);
}

inline std::vector<ViInt8> exported(ViSession vi) {
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GT(size, 0);
    std::vector<ViInt8> block(static_cast<size_t>(std::max(size, 1)));
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()), 0);
    return block;
}

// The block's own checksum line after a text, as the simulated instrument writes it: a test
// that changes a block on purpose signs it again, so that the change itself is judged.
inline std::string signedBlock(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    char sum[32];
    std::snprintf(sum, sizeof sum, "sum %08x\n", hash);
    return text + sum;
}

inline ViStatus import(ViSession vi, const std::vector<ViInt8>& block) {
    return qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(block.size()), block.data());
}

inline double real(ViSession vi, const char* channel, ViAttr attribute) {
    ViReal64 value = -1.0;
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel, attribute, &value), 0);
    return value;
}

inline std::string textOf(const std::vector<ViInt8>& block) {
    return std::string(block.begin(), block.end());
}

inline std::string lastError(ViSession vi) {
    ViStatus code = 0;
    char text[1024] = "";
    qvAmpora_GetError(vi, &code, sizeof text, text);
    return text;
}

// The session's configuration imported back with `attribute` left out of the steps of its advanced
// sequences that `leavesOut` names by their place in their sequence, as no write can leave it out
// (each step made holds every attribute of its sequence).
template <typename LeavesOut>
ViStatus importWithout(ViSession vi, ViAttr attribute, LeavesOut leavesOut) {
    const std::string whole = textOf(exported(vi));
    std::istringstream in(whole.substr(0, whole.rfind("sum ")));
    const std::string itsValue = std::to_string(attribute) + " ";
    std::string text;
    size_t step = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string word;
        size_t count = 0;
        fields >> word >> count;
        if (word == "sequence") {
            step = 0;
        }
        if (word != "step" || !leavesOut(step++)) {
            text += line + "\n";
            continue;
        }
        // "step <values> <ids the program wrote>", then a line per value.
        std::vector<std::string> values(count);
        for (std::string& value : values) {
            std::getline(in, value);
        }
        const auto kept = std::remove_if(values.begin(), values.end(), [&itsValue](const std::string& value) {
            return value.compare(0, itsValue.size(), itsValue) == 0;
        });
        text += "step " + std::to_string(kept - values.begin()) + line.substr(line.find(' ', 5)) + "\n";
        for (auto value = values.begin(); value != kept; ++value) {
            text += *value + "\n";
        }
    }
    const std::string changed = signedBlock(text);
    return import(vi, std::vector<ViInt8>(changed.begin(), changed.end()));
}

}  // namespace simconfig
}  // namespace qvtest
