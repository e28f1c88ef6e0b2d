// Generated operations of the independent-channels session, part 3 of 4.
#include "zel/session/session.h"

namespace qvamporazel {

#include "session/operations_3.inc"

}  // namespace qvamporazel
