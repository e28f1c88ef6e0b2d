// The fixed JSON schema texts of attribute configuration documents, created when the
// library is loaded (among the start-up objects) and never changed.
#pragma once

#include "support/startup.h"
