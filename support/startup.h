// Objects that exist for the whole life of the library: built while the dynamic loader
// loads it, before any exported function can run, and never destroyed. All of them are
// defined in startup/startup.cpp, in load order; those owned by other units are declared in
// those units' headers.
#pragma once

#include "support/sync/singletonmutex.h"

namespace qvapal {

// Guards the creation of the session registry.
SingletonMutex& registryMutex() noexcept;
// Guards the creation of the language accessor; that creation takes this mutex first and
// the registry's inside it, and nothing takes them in the other order.
SingletonMutex& languageMutex() noexcept;

}  // namespace qvapal
