// Marks a C entry point of the public library. The version script of the library decides
// which of them the dynamic symbol table shows.
#pragma once

#define QVAMPORA_EXPORT extern "C" __attribute__((visibility("default")))
