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
// and whatever the factory built is undone. Raises qverr::Exception. `language` comes in as the
// opening's openingFallbackLanguage and goes out as the opening's own as far as it has been read
// (then what resolveSessionLanguage gives, also when it raises): a refusal is described in it,
// not in the thread's default, which a call before may have set.
void initializeWithIndependentChannelsCore(
    const char* resourceName, ViBoolean reset, const char* optionString, bool graphicalHost,
    const Library& library, const Engine& engine, const koivi::IviWrapperFactoryInterface& wrapperFactory,
    qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup,
    SessionFactoryInterface& sessionFactory, ViSession* vi, int32_t& language);

// The language an opening speaks when its option string names none: the host's language as the
// host names it now for a graphical host's opening, English for a plain one, as the driver's
// plain openings speak whatever process they run in. The host's language is its twins' alone.
int32_t openingFallbackLanguage(bool graphicalHost);

// The session's message language: the option string's Language tag, or else `language` as it
// comes in (the opening's openingFallbackLanguage), never one an earlier opening named. It
// becomes the thread's default as well. When reading the tags fails, `language` and the default
// are the language the text names as far as it can be read, else the one that came in.
void resolveSessionLanguage(qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup,
                            const char* optionString, int32_t& language);

}  // namespace qvamporazel
