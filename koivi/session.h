// The base of both libraries' session objects: the session's own engine wrapper, its
// message language and whether the graphical host opened it.
#pragma once

#include <cstdint>
#include <memory>

#include "koivi/iviwrapper.h"

namespace koivi {

class SessionInterface {
  public:
    virtual ~SessionInterface() = default;
    // Message language word: the low 8 bits are the language index.
    virtual int32_t getLanguage() const = 0;
    // Set when the graphical host's entry point opened the session; GetError then hides
    // secondary codes that only name a parameter position.
    virtual bool isGraphicalHostSession() const = 0;
    // The session's wrapper, owned by the session; null when it was built without one.
    virtual IviWrapperInterface* getIviWrapper() const = 0;
};

class Session : public SessionInterface {
  public:
    // Takes ownership of `wrapper`. Nothing changes the three values later.
    Session(IviWrapperInterface* wrapper, int32_t language, bool graphicalHostSession) noexcept
        : wrapper_(wrapper), language_(language), graphicalHostSession_(graphicalHostSession) {}
    ~Session() override = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int32_t getLanguage() const override { return language_; }
    bool isGraphicalHostSession() const override { return graphicalHostSession_; }
    IviWrapperInterface* getIviWrapper() const override { return wrapper_.get(); }

  private:
    const std::unique_ptr<IviWrapperInterface> wrapper_;
    const int32_t language_;
    const uint8_t graphicalHostSession_;
};

}  // namespace koivi
