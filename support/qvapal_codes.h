// Codes of the platform layer. A platform status carries them as 64-bit values, a
// qverr::Status as 32-bit values; the names are what reports carry as "error_constant".
#pragma once

#include <cstdint>

constexpr int32_t qvapalerr_memoryFull = -52000;
constexpr int32_t qvapalerr_notSupported = -52002;
constexpr int32_t qvapalerr_softwareFaultAPALInternalUseOnly = -52003;
constexpr int32_t qvapalerr_invalidParameter = -52005;
constexpr int32_t qvapalerr_resourceNotFound = -52006;
constexpr int32_t qvapalerr_osFault = -52008;
constexpr int32_t qvapalerr_threadStillRunning = -52016;
constexpr int32_t qvapalerr_invalidEncoding = -52027;
