// The IVI engine as the rest of the system sees it: one wrapper per engine session handle
// with one operation per engine function, so that no caller handles a raw engine status.
//
// Operation kinds (the engine catalogue, tools/iviengine/catalogue.txt, assigns them):
// - guarded: a negative engine status is raised as qverr::Exception carrying exactly that
//   code; a positive status is recorded on the session as a warning and returned;
// - string size: a negative status is raised, anything else is returned as it is (a
//   positive status is the buffer size the engine needs, not a warning);
// - plain forward: the engine's result is returned unchanged.
// Guarded and string-size operations take a trailing `rawStatus`: when it is non-zero the
// engine's status is returned unchanged and nothing is raised or recorded. Callers that
// must not throw (destructors, error paths) pass 1.
#pragma once

#include "ivi/iviengine.h"
#include "support/status.h"

namespace koivi {

class IviWrapperInterface {
  public:
    virtual ~IviWrapperInterface() = default;

    virtual ViSession getSession() const = 0;

#include "koivi/iviwrapper_interface.inc"
};

// Binds one engine session handle. Owns nothing: destroying a wrapper neither disposes,
// unlocks nor clears its session. Operations whose engine function takes no session
// record their warnings under the wrapper's own handle.
class IviWrapper : public IviWrapperInterface {
  public:
    explicit IviWrapper(ViSession session) noexcept : session_(session) {}
    ~IviWrapper() override = default;

    ViSession getSession() const override { return session_; }

#include "koivi/iviwrapper_operations.inc"

  private:
    ViStatus checkGuarded(ViStatus status, ViInt32 rawStatus, const qverr::ErrorSite& site);
    ViStatus checkStringSize(ViStatus status, ViInt32 rawStatus, const qverr::ErrorSite& site);

    const ViSession session_;
};

class IviWrapperFactoryInterface {
  public:
    virtual ~IviWrapperFactoryInterface() = default;
    // A new wrapper for the handle; the caller owns it.
    virtual IviWrapperInterface* create(ViSession session) const = 0;
};

class IviWrapperFactory : public IviWrapperFactoryInterface {
  public:
    IviWrapperInterface* create(ViSession session) const override;
};

// Disposes of the wrapper's engine session when the scope ends, ignoring the outcome.
class IviSessionDisposer {
  public:
    explicit IviSessionDisposer(IviWrapperInterface& wrapper) noexcept : wrapper_(wrapper) {}
    ~IviSessionDisposer();
    IviSessionDisposer(const IviSessionDisposer&) = delete;
    IviSessionDisposer& operator=(const IviSessionDisposer&) = delete;

  private:
    IviWrapperInterface& wrapper_;
};

// Owns an engine session that it creates, and disposes of it unless it was released.
class ScopedIviSession {
  public:
    // Creates a specific-driver session; an engine failure is raised and nothing is held.
    ScopedIviSession(ViConstString driverPrefix, ViConstString optionString,
                     const IviWrapperFactoryInterface& factory);
    ~ScopedIviSession();
    ScopedIviSession(const ScopedIviSession&) = delete;
    ScopedIviSession& operator=(const ScopedIviSession&) = delete;

    ViSession get() const noexcept { return session_; }
    // Hands the session over to the caller; nothing is held afterwards.
    ViSession release() noexcept;
    // Disposes of the held session, if any, and holds `session` instead.
    void reset(ViSession session);

  private:
    const IviWrapperFactoryInterface& factory_;
    ViSession session_;
};

}  // namespace koivi
