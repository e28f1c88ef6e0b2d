// Generated operations of the independent-channels session, part 1 of 4.
#include "zel/session/session.h"

namespace qvamporazel {

#include "session/operations_1.inc"

}  // namespace qvamporazel
