// A small session type of the tests' own for the registry and the language accessor.
#pragma once

#include <atomic>
#include <memory>

#include "koivi/session.h"
#include "koivi/sessionregistry.h"

namespace koivitest {

class TestSession : public koivi::Session {
  public:
    // The trailing defaults give a session that nobody counts and that does not belong to a
    // graphical host.
    TestSession(ViSession vi, int32_t language, std::atomic<int>* destroyed = nullptr,
                bool graphicalHost = false)
        : koivi::Session(new koivi::IviWrapper(vi), language, graphicalHost), destroyed_(destroyed) {}
    ~TestSession() override {
        if (destroyed_ != nullptr) {
            ++*destroyed_;
        }
    }

  private:
    // Not owned: the counter has to outlive the session, which writes to it in its destructor.
    std::atomic<int>* destroyed_;
};

// The status is local to this function, so a caller learns of a failure only from the returned
// pointer.
inline koivi::SessionPtr<TestSession> makeSession(ViSession vi, int32_t language = 0,
                                                  std::atomic<int>* destroyed = nullptr) {
    qverr::Status status;
    return qvhtl::makeShared<TestSession>(status, vi, language, destroyed);
}

}  // namespace koivitest
