// The INI reader over arbitrary bytes: parsing and every lookup must stay within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (stream == nullptr) {
        return 0;
    }
    IniFile* file = IniFile::create();
    if (file != nullptr) {
        file->parseStream(stream);
        for (const IniSection& section : file->sections()) {
            for (const IniEntry& entry : section.entries) {
                const char* value = nullptr;
                file->lookup(section.name.c_str(), entry.key.c_str(), &value);
                int flag = 0;
                file->getBoolean(section.name.c_str(), entry.key.c_str(), &flag);
            }
        }
        file->hasKey("qvamporagRPC_Device_Support", "Value");
        IniFile::destroy(file);
    }
    std::fclose(stream);
    return 0;
}
