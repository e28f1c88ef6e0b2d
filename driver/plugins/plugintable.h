// Binding of the plug-in function tables (catalogue/plugin_tables.h, generated from the function
// catalogue): one function pointer per entry of a plug-in function list, empty when the
// plug-in library lacks the entry's symbol.
#pragma once

namespace qvampora {

// Sets entries[k] to the address of prefix + names[k] + suffix in `handle` (the name formed in
// 256 bytes, so cut to 255 characters), or to null when the library lacks it. A missing
// symbol is not an error: a plug-in serves any subset of the lists.
void bindPluginEntries(void* handle, const char* prefix, const char* suffix, const char* const* names,
                       void** entries, int count) noexcept;

}  // namespace qvampora
