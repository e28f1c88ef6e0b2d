// Generated operations of the independent-channels session, part 4 of 4.
#include "zel/session/session.h"

namespace qvamporazel {

#include "session/operations_4.inc"

}  // namespace qvamporazel
