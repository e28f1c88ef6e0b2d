// Sessions of both kinds (tests/support/session_kinds.h) whose attribute configuration tests move
// through files: the two kinds with the channels the tests change, and their documents.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/session_kinds.h"
#include "tests/support/test_files.h"

namespace qvtest {

struct KindCase {
    Kind kind;
    const char* name;
    // The channel whose level the cases change, as the session's calls name it.
    const char* channel;
    // Another channel, which growTo gives advanced sequences.
    const char* grown;
};

inline const KindCase kConfigurationKinds[] = {
    {Kind::ordinary, "Ordinary", "0", "1"},
    {Kind::independentChannels, "IndependentChannels", "SimB/0", "SimA/1"},
};

// The session's error description, for the messages of failed expectations and the texts a
// refusal gives.
inline std::string errorOf(ViSession vi) {
    ViStatus code = 0;
    char text[4096] = {};
    (void)qvAmpora_GetError(vi, &code, sizeof text, text);
    return text;
}

// The session's document as an export to a file writes it.
inline std::string exportBuffer(ViSession vi) {
    const ViInt32 needed = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GT(needed, 0) << errorOf(vi);
    std::vector<ViInt8> buffer(static_cast<size_t>(needed > 0 ? needed : 1));
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, needed, buffer.data()), 0);
    std::string text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    // The independent-channels document is a text that the buffer carries with its terminator.
    if (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

// Adds advanced sequences of ten steps to the channel until the session's document holds at
// least `size` bytes; the last one stays active there.
inline void growTo(ViSession vi, const char* channel, size_t size) {
    const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
    for (int i = 0; exportBuffer(vi).size() < size; ++i) {
        for (int k = 0; k < 20; ++k) {
            const std::string name = "grown" + std::to_string(i) + "_" + std::to_string(k);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, channel, name.c_str(), 1, ids, VI_TRUE),
                      0);
            for (int step = 0; step < 10; ++step) {
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, channel, VI_FALSE), 0);
            }
        }
    }
}

inline ViReal64 levelOf(ViSession vi, const char* channel) {
    ViReal64 level = -1.0;
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
    return level;
}

// The document without its time stamp (the independent-channels document carries one; the
// ordinary block none).
inline std::string withoutTimeStamp(std::string document) {
    const size_t key = document.find("\"timeStamp\"");
    return key == std::string::npos ? document : document.erase(key, document.find('\n', key) - key);
}

}  // namespace qvtest
