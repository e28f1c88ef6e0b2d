// Opening an independent-channels session: the parent IVI session with the attributes that
// describe it, then everything else through the session factory, which registers the
// session under the parent handle.
#pragma once

#include <cstdint>
#include <string>

#include "koivi/iviwrapper.h"
#include "plugin/session/SessionFactory.h"
#include "qvslid/AmporaDriverSetupParser.h"

namespace qvamporazel {

// Texts are UTF-8 (null reads as ""). On success `*vi` holds the parent handle, which is the
// session's handle from then on; on failure `*vi` is 0, the parent IVI session is disposed of
// and whatever the factory built is undone. Raises qverr::Exception.
void initializeWithIndependentChannelsCore(
    const char* resourceName, ViBoolean reset, const char* optionString, bool graphicalHost,
    const Library& library, const Engine& engine, const koivi::IviWrapperFactoryInterface& wrapperFactory,
    qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup,
    SessionFactoryInterface& sessionFactory, ViSession* vi);

// The session's message language: the option string's Language tag, or else the language the
// library began with, never one an earlier opening named. It becomes the process default as
// well, so that the opening's own refusal, described under handle 0, speaks it; the default is
// the starting language already when reading the tag fails.
void resolveSessionLanguage(qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup,
                            const char* optionString, int32_t& language);

}  // namespace qvamporazel
