// The INI reader over arbitrary bytes: parsing and every lookup must stay within bounds,
// and every key the parse produced is found again, also written in another case and with
// blanks around it, with the value of its first entry in its section.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "support/ascii_text.h"
#include "support/ini_file.h"

namespace {

std::string otherCase(const std::string& text) {
    std::string out = " \t";
    for (char c : text) {
        out += qvascii::toLower(c) == c ? qvascii::toUpper(c) : qvascii::toLower(c);
    }
    return out + " ";
}

// The name a lookup compares: blanks at the ends do not count, nor does ASCII case.
std::string lookupName(const std::string& text) {
    std::string out;
    for (char c : qvascii::trim(text, qvascii::kInlineSpace)) {
        out += qvascii::toUpper(c);
    }
    return out;
}

}  // namespace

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
            // The first entry of each key by the name a lookup compares (a joined key may
            // repeat an earlier one: "@=x" then "@  Line1=c" is found as x), gathered in one
            // pass so that a large file stays cheap here too.
            std::unordered_map<std::string, const IniEntry*> firsts;
            for (const IniEntry& entry : section.entries) {
                firsts.emplace(lookupName(entry.key), &entry);
            }
            for (const IniEntry& entry : section.entries) {
                const IniEntry* first = firsts.at(lookupName(entry.key));
                if (IniFile::compareNoCase(first->key.c_str(), entry.key.c_str()) != 0) {
                    std::abort();
                }
                for (const std::string& name : {section.name, otherCase(section.name)}) {
                    for (const std::string& key : {entry.key, otherCase(entry.key)}) {
                        const char* value = nullptr;
                        if (file->lookup(name.c_str(), key.c_str(), &value) != 1 ||
                            value != first->value.c_str()) {
                            std::abort();
                        }
                    }
                }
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
