// The block of a simulated session's attribute configuration as both its writer and its reader see it:
// the first line and version, the checksum line, and the writing of a whole block.
#pragma once

#include <string>

#include "instrument.h"

namespace simplugin {
namespace block {

// The first line, then the version. Version 1 carried no advanced sequences and wrote reals as
// the program's locale had them (with a decimal comma under a German one); version 2 carried no
// SetSequence sequence. Both are still read.
inline constexpr const char* kMagic = "QVSIM-CONFIGURATION ";
inline constexpr int kVersion = 3;
// The delay of a SetSequence step given without one: the step takes the source delay setting.
inline constexpr const char* kNoDelay = "-";

// The last line of a block whose other lines are `text`.
std::string sumLine(const std::string& text);

// The block of the call's session, checksum line included. Requires: the call holds the session's
// mutex; it does not once answered.
std::string exportBlock(SessionCall& call);

}  // namespace block
}  // namespace simplugin
