/*
 * Compares doubles for the ensure-equal merger and supplies its disagreement reports with a raise
 * site and UTF-8 text.
 */
#include "zel/outputMergers.h"

#include <cmath>

#include "support/qvsstutf8/qvsstutf8.h"

namespace zel {

int compareWithTolerance(double a, double b) noexcept {
    static const double tolerance = 1e-12;
    // Equal infinities must leave here, since their difference below would be NaN and count as
    // unequal.
    if (a == b) {
        return 0;
    }
    double distance;
    if (a == 0.0) {
        distance = std::fabs(b);
    } else if (b == 0.0) {
        distance = std::fabs(a);
    } else {
        // Dividing by the larger magnitude makes argument order irrelevant: 1000 and
        // 1000.0000000001 are about 1e-13 apart, so they agree.
        distance = std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
    }
    if (distance < tolerance) {  // false for NaN
        return 0;
    }
    // With a NaN the comparison is false, so the result is 1.
    return a < b ? -1 : 1;
}

namespace detail {

const qverr::ErrorSite& mergerSite(int line) noexcept {
    static constexpr const char* kFile = "./dep_mirror/deps/zel_errors/includes/zel/output/EnsureEqualOutputMerger";
    static const qverr::ErrorSite scalar{kFile, 68, qverr::kComponent, "errorCode"};
    static const qverr::ErrorSite returned{kFile, 121, qverr::kComponent, "errorCode"};
    static const qverr::ErrorSite text{kFile, 180, qverr::kComponent, "errorCode"};
    static const qverr::ErrorSite array{kFile, 252, qverr::kComponent, "errorCode"};
    // The scalar rule's 68 takes the default.
    switch (line) {
        case 121:
            return returned;
        case 180:
            return text;
        case 252:
            return array;
        default:
            return scalar;
    }
}

std::string reportText(const std::string& localeText) {
    return qvsstutf8::mbsToUtf8OrThrow(localeText.c_str());
}

}  // namespace detail

}  // namespace zel
