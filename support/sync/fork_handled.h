// Process-wide locks of the library that a child made by fork must find free. Each joins the
// library's fork list; around every fork of the process the parent asks each to prepare (in the
// order of the list) and to go on after, and the child asks each to make itself free for the one
// thread it has. Two kinds cover the library's locks:
//
// - RemadeInChild: a lock whose sections, once every kind of session was opened once, only read
//   (a cache found full, a handle made at first use). The parent does not wait for it: a section
//   of another thread changes nothing the child could find half-done, and the child makes the
//   lock anew. Its first-use sections do change what it guards: a child forked while another
//   thread is in one may not rely on what that first use makes (the README's fork paragraph).
// - HeldAcrossFork: a lock of short sections that change what it guards in steady state and wait
//   for nothing (no other lock, no session's lock): the parent's fork waits for the section under
//   way and keeps new ones out, and the child makes it anew.
//
// Neither kind waits, in the fork, for a thread that waits for the forking thread: no section of
// a listed lock waits for a session's lock. Only process-wide objects join the list, none per
// session: the handlers walk it at every fork (forkGeneration below serves sessions).
#pragma once

#include <cstdint>
#include <new>

struct QvForkWork;

namespace qvapal {

// How many forks made this process from the one that loaded the library. What an object keeps
// per session for the call under way, and that a child must not take over half changed, it drops
// at its first use in the child, where this differs from the generation it was made in: the
// fork handlers touch no session, so a fork costs the same however many are open.
uint64_t forkGeneration() noexcept;

// Takes the fork work of a library loaded later into this library's fork handlers, for the rest of
// the process (abi/fork_host.h says why and where it runs). False while this library's own
// handlers are not in place (it is loading), and once it took as many as it holds.
bool takeForkWork(const QvForkWork& work) noexcept;

class ForkHandled {
  public:
    ForkHandled(const ForkHandled&) = delete;
    ForkHandled& operator=(const ForkHandled&) = delete;

  protected:
    ForkHandled() noexcept = default;
    virtual ~ForkHandled() = default;

    // Joins the library's list; called last in the owner's constructor, once the object is whole.
    // Without the fork handlers in place (the process refused them) it stays out, and a child
    // finds it as the fork left it.
    void joinForkList() noexcept;
    // Leaves the list; called first in the owner's destructor.
    void leaveForkList() noexcept;

    // In the parent, before the fork; with the list's own mutex held.
    virtual void prepareFork() noexcept {}
    // In the parent, after the fork.
    virtual void parentAfterFork() noexcept {}
    // In the child, its only thread, after the fork: free for that thread.
    virtual void childAfterFork() noexcept = 0;

  private:
    friend struct ForkList;
    ForkHandled* listNext_ = nullptr;
    ForkHandled* listPrevious_ = nullptr;
    bool listed_ = false;
};

// Makes `lock` anew in a child made by fork (see above). `Lock` has remakeInChild() noexcept.
// requires: `lock` outlives this object (declare it after the lock).
template <typename Lock>
class RemadeInChild final : public ForkHandled {
  public:
    explicit RemadeInChild(Lock& lock) noexcept : lock_(lock) { joinForkList(); }
    ~RemadeInChild() override { leaveForkList(); }

  private:
    void childAfterFork() noexcept override { lock_.remakeInChild(); }

    Lock& lock_;
};

// Holds `lock` across every fork (see above). `Lock` has lock(), unlock() and remakeInChild().
// requires: `lock` outlives this object (declare it after the lock).
template <typename Lock>
class HeldAcrossFork final : public ForkHandled {
  public:
    explicit HeldAcrossFork(Lock& lock) noexcept : lock_(lock) { joinForkList(); }
    ~HeldAcrossFork() override { leaveForkList(); }

  private:
    void prepareFork() noexcept override { lock_.lock(); }
    void parentAfterFork() noexcept override { lock_.unlock(); }
    // Given back first for a race detector's sake only (it would take the lock for held by the
    // child for ever); the child's lock then is what remakeInChild makes.
    void childAfterFork() noexcept override {
        lock_.unlock();
        lock_.remakeInChild();
    }

    Lock& lock_;
};

}  // namespace qvapal
