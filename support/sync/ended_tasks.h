// qvapal::EndedTasks: the count of a run's tasks that ended, which the thread that started them
// waits for at a cancellation point: a cancellation of the waiting thread acts in that wait and
// unwinds out of it, so that the thread can end the tasks still running before it goes on. (A
// join cannot serve: a thread cancelled in pthread_join leaves it in a state the thread sanitizer
// does not follow.)
#pragma once

#include <semaphore.h>

#include <cerrno>
#include <cstddef>

namespace qvapal {

class EndedTasks {
  public:
    // An unnamed semaphore private to the process, counting from 0, cannot fail to be made.
    EndedTasks() noexcept { (void)sem_init(&ended_, 0, 0); }
    // requires: no task posts any more (every task's thread was joined).
    ~EndedTasks() { (void)sem_destroy(&ended_); }
    EndedTasks(const EndedTasks&) = delete;
    EndedTasks& operator=(const EndedTasks&) = delete;

    // One task ended, whichever way; any thread.
    void post() noexcept { (void)sem_post(&ended_); }
    // Waits until `count` tasks ended. A cancellation point; an interrupted wait goes on.
    void waitFor(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            while (sem_wait(&ended_) != 0 && errno == EINTR) {
            }
        }
    }

  private:
    sem_t ended_;
};

}  // namespace qvapal
