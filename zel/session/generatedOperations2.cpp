// Generated operations of the independent-channels session, part 2 of 4.
#include "zel/session/session.h"

namespace qvamporazel {

#include "session/operations_2.inc"

}  // namespace qvamporazel
