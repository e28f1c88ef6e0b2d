// The text of a status report: the writer that builds it in place, the reader that picks
// members out of it, and the report items raise sites explain errors with.
#pragma once

#include "support/json_reader.h"
#include "support/json_writer.h"
#include "support/report_items.h"
