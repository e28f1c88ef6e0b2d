// Runs an operation that should raise qverr::Exception; gives the code and the report.
#pragma once

#include <string>
#include <utility>

#include "support/exception.h"

namespace qvtest {

template <typename F>
std::pair<int32_t, std::string> raised(F&& operation) {
    try {
        operation();
    } catch (const qverr::Exception& e) {
        return {e.status().code, e.status().report != nullptr ? e.status().report : ""};
    }
    return {0, ""};
}

}  // namespace qvtest
