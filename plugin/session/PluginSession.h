// The session the plug-in opens: an independent-channels session whose operations that are
// not written yet refuse to run with 0xBFFA0011 naming the operation, so that every export
// answers with a status.
#pragma once

#include "zel/session/session.h"

namespace qvamporazel {

class PluginSession final : public Session {
  public:
    using Session::Session;

#include "zelexports/pending_operations.inc"

  private:
    [[noreturn]] static void raiseNotWritten(const char* operation);
};

}  // namespace qvamporazel
