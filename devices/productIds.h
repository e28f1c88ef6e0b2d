// The product identifiers are a contract shared with the stand-ins and the outside
// plug-ins; they live with the other shared contracts.
#pragma once

#include "abi/productIds.h"
