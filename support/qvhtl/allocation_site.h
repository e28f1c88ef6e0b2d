// Where the in-house containers report memory they could not get. Every container names
// the one allocator site, so that a report reads the same whichever container failed.
#pragma once

#include "support/status.h"

namespace qvhtl {
namespace detail {

inline const qverr::ErrorSite kAllocationFailureSite{"qvhtl/includes/qvhtl/err/Allocator", 32,
                                                     qverr::kComponent, "qvapalerr_memoryFull"};

}  // namespace detail
}  // namespace qvhtl
