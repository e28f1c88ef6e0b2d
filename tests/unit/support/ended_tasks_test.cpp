// The count of a run's ended tasks: a wait for n ends takes exactly n of them, no more (the next
// run's would be lost) and no fewer (the caller would go on while one of its tasks still ran on
// what the caller's frame holds).
#include "support/sync/ended_tasks.h"

#include <gtest/gtest.h>
#include <semaphore.h>

#include <chrono>
#include <string>

#include "tests/support/isolated.h"

namespace {

// The ends posted and not yet waited for: the count is the one thing the object holds.
int uncounted(qvapal::EndedTasks& ended) {
    int value = -1;
    EXPECT_EQ(sem_getvalue(reinterpret_cast<sem_t*>(&ended), &value), 0);
    return value;
}

TEST(EndedTasks, AWaitForNEndsTakesExactlyN) {
    const struct {
        int posted;
        size_t waited;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 1}, {2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.posted) + " ended, " + std::to_string(c.waited) + " waited for");
        // A wait for more than were posted would hang.
        qvtest::runBounded(std::chrono::seconds(20), [c] {
            qvapal::EndedTasks ended;
            for (int i = 0; i < c.posted; ++i) {
                ended.post();
            }
            ended.waitFor(c.waited);
            EXPECT_EQ(uncounted(ended), c.posted - static_cast<int>(c.waited));
        });
    }
}

}  // namespace
