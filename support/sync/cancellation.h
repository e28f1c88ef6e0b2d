// qvapal::CancellationDeferred: holds a thread's cancellation off for a stretch of code that
// cannot pass its unwinding on. It lives with the binary contracts (abi/cancellation.h), so
// that the stand-ins keep the same rule with the same class.
#pragma once

#include "abi/cancellation.h"
