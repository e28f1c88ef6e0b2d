// The session-less error information (handle 0) as the public library describes it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvAmpora.h"

namespace qvtest {

struct Sessionless {
    ViStatus code = 0;
    std::string text;
};

// Its code (read first without taking it) and its full text (reading it takes it).
inline Sessionless sessionless() {
    Sessionless out;
    const ViStatus needed = qvAmpora_GetError(0, &out.code, 0, nullptr);
    if (needed > 0) {
        std::vector<char> text(static_cast<size_t>(needed), '\0');
        EXPECT_EQ(qvAmpora_GetError(0, &out.code, needed, text.data()), 0);
        out.text = text.data();
    }
    return out;
}

}  // namespace qvtest
