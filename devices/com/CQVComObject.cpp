/*
 * Carries the shared parts of the driver's COM-style objects: reference counts changed under one
 * process-wide mutex, and interface queries answered by walking a map. A query that succeeds
 * through a simple entry adds a reference, which the caller has to release. Malformed queries and
 * counts out of range end the process through qvComStopProcess.
 */
#include "devices/com/CQVComObject.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/dsc/exception.h"

void qvComStopProcess(const char* why) {
    std::fprintf(stderr, "COM-style object fault: %s\n", why);
    std::abort();
}

int32_t CQVComMultiThreadModelNoCS::increment(int32_t& count) {
    CQVMutex& mutex = processComMutex();
    mutex.lock();
    // Returned from a copy taken under the mutex, since another thread may change `count` as soon
    // as it is unlocked.
    const int32_t value = ++count;
    mutex.unlock();
    return value;
}

int32_t CQVComMultiThreadModelNoCS::decrement(int32_t& count) {
    CQVMutex& mutex = processComMutex();
    mutex.lock();
    const int32_t value = --count;
    mutex.unlock();
    return value;
}

namespace {

bool isIUnknown(const qvsysapi::Guid& iid) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&iid);
    for (int i = 0; i < 8; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    const bool middle = (bytes[8] == 0xC0 && bytes[9] == 0 && bytes[10] == 0 && bytes[11] == 0) ||
                        (bytes[8] == 0 && bytes[9] == 0xC0 && bytes[10] == 0 && bytes[11] == 0);
    return middle && bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0x46;
}

qvsysapi::HResult answerAt(void* object, ptrdiff_t offset, void** out) {
    auto* unknown = reinterpret_cast<qvsysapi::IUnknown*>(static_cast<char*>(object) + offset);
    *out = unknown;
    unknown->addRef();
    return qvsysapi::kOk;
}

}  // namespace

qvsysapi::HResult CQVComObjectRootBase::internalQueryInterface(void* object, const QVInterfaceMapEntry* map,
                                                               const qvsysapi::Guid& iid, void** out) {
    if (object == nullptr || out == nullptr || map == nullptr || map[0].kind != kQVSimpleMapEntry) {
        qvComStopProcess("malformed interface query");
    }
    *out = nullptr;
    if (isIUnknown(iid)) {
        // Answered from the first entry, so an object gives the same pointer for IUnknown each
        // time; this is why that entry has to be a simple one.
        return answerAt(object, map[0].offset, out);
    }
    for (const QVInterfaceMapEntry* entry = map; entry->kind != 0; ++entry) {
        if (entry->iid != nullptr && !qvsysapi::sameGuid(*entry->iid, iid)) {
            continue;
        }
        if (entry->kind == kQVSimpleMapEntry) {
            return answerAt(object, entry->offset, out);
        }
        const auto function = reinterpret_cast<QVQueryFunction>(entry->kind);
        const qvsysapi::HResult result = function(object, iid, out, entry->offset);
        // A failure from an entry with its own identifier is final; one from a catch-all entry
        // with a null identifier lets the walk go on.
        if (result == 0 || (result < 0 && entry->iid != nullptr)) {
            return result;
        }
    }
    return qvsysapi::kNoInterface;
}
