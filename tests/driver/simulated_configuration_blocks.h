// What the tests of a simulated session's attribute configuration share: a session opened on the
// simulated instrument, its configuration exported as a block and imported again, and what they
// read back of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

}  // namespace simconfig
}  // namespace qvtest
