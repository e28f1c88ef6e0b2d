/*
 * Builds the int queue; n reserves capacity and is no limit.
 */
#include "zel/workQueue.h"

namespace zel {

std::unique_ptr<WorkQueueInterface<int>> makeParallelWorkQueue(size_t n) {
    return std::make_unique<ParallelWorkQueue<int>>(n);
}

}  // namespace zel
