#!/usr/bin/env python3
"""Generates the translator's lookup modules from their data files.

  gen_lua_tables.py terms <common_terms.txt> <output folder>
      writes commonTerms_eng.lua, commonTerms_jpn.lua, commonTerms_deu.lua and
      commonTerms_fra.lua. Data lines: KEY<TAB>English<TAB>Japanese<TAB>German<TAB>French;
      a text of "~" means the language has no entry for the key; an empty column is the
      empty text.

  gen_lua_tables.py attributes <attribute_names.txt> <output folder>
      writes qvAmpora_attributes_eng.lua and qvAmpora_attributes_jpn.lua. Data lines:
        set<TAB>SET<TAB>VALUE<TAB>English<TAB>Japanese    one named value of a value set
        attr<TAB>IDENTIFIER<TAB>short name<TAB>SET or -   one attribute (8 hex digits)

Lines that are empty or start with "#" are skipped. Every check failure stops the build.
"""
import os
import re
import sys

import function_catalogue

TERM_LANGUAGES = ("eng", "jpn", "deu", "fra")
# Families and the number of keys each has; only English knows the last one.
TERM_FAMILIES = (
    ("impexp_kUsageType", 14),
    ("ampora_kUsageType", 12),
    ("opor_kUsageType", 7),
    ("kUsageType", 425),
    ("kAuxTerm", 80),
    ("kSidl", 17),
)
ENGLISH_ONLY_FAMILY = "opor_kUsageType"
EMPTY_IN_EVERY_LANGUAGE = (
    "kUsageTypeBlankLine",
    "kUsageTypeEmptyString",
    "kUsageTypeHiddenDebugData",
    "kUsageTypeFlagDigitsOfPrecision",
)
NO_ENTRY = "~"
KEY = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
IDENTIFIER = re.compile(r"^[0-9A-F]{8}$")
ATTRIBUTE_LANGUAGES = ("eng", "jpn")
ATTRIBUTE_COUNT = 218


def data_lines(path):
    """(where, columns) of every data line: tab-separated, blanks at the ends kept."""
    for number, line in function_catalogue.data_lines(path, keep_blanks=True):
        yield f"{path}:{number}", line.split("\t")


def lua_string(text):
    out = ['"']
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\{ord(ch):03d}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def long_string(lines):
    """A Lua long string holding the lines, each ended by a line feed, at a bracket level
    that none of them contains."""
    body = "".join(line + "\n" for line in lines)
    # Level 1 at least: Lua 5.1 refuses "[[" inside a string of level 0.
    level = 1
    while "]" + "=" * level + "]" in body:
        level += 1
    eq = "=" * level
    # A line feed right after the opening bracket is not part of the string.
    return f"[{eq}[\n{body}]{eq}]"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as handle:
            if handle.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def family_of(key):
    for family, _ in TERM_FAMILIES:
        if key.startswith(family) and len(key) > len(family):
            return family
    return None


def parse_terms(path):
    rows = []
    seen = set()
    counts = {family: 0 for family, _ in TERM_FAMILIES}
    for where, cols in data_lines(path):
        if len(cols) != 1 + len(TERM_LANGUAGES):
            raise SystemExit(f"{where}: expected {1 + len(TERM_LANGUAGES)} tab-separated columns, got {len(cols)}")
        key, texts = cols[0], cols[1:]
        if not KEY.match(key) or key in seen:
            raise SystemExit(f"{where}: bad or repeated key {key!r}")
        family = family_of(key)
        if family is None:
            raise SystemExit(f"{where}: {key} belongs to no known family")
        seen.add(key)
        counts[family] += 1
        for language, text in zip(TERM_LANGUAGES, texts):
            english_only = family == ENGLISH_ONLY_FAMILY and language != "eng"
            if english_only != (text == NO_ENTRY):
                raise SystemExit(f"{where}: {key} in {language}: only the {ENGLISH_ONLY_FAMILY} keys "
                                 f"lack an entry, and only outside English")
            if (text == "") != (key in EMPTY_IN_EVERY_LANGUAGE):
                raise SystemExit(f"{where}: {key} in {language}: empty texts are kept for the blank keys")
            if text != text.strip() and key not in ("kAuxTermItemSeparator", "kAuxTermColonSpaceSeparator"):
                raise SystemExit(f"{where}: {key} in {language}: text with blanks at an end")
        rows.append((key, texts))
    for family, expected in TERM_FAMILIES:
        if counts[family] != expected:
            raise SystemExit(f"{path}: {family} has {counts[family]} keys, expected {expected}")
    return rows


def terms_module(language, rows):
    index = TERM_LANGUAGES.index(language)
    table = f"usageTypes_{language}"
    lines = [f"{key}\t{texts[index]}" for key, texts in rows if texts[index] != NO_ENTRY]
    out = [
        "-- Generated by tools/gen_lua_tables.py from tools/translator/common_terms.txt. Do not edit.",
        "-- Display texts of the report keys in this language: one key and its text per line,",
        "-- read into the module's table when the module is first required.",
        f"local data = \"\\n\" .. {long_string(lines)}",
        "",
        "-- Texts found so far. A lookup searches the data for the line of the key, so a state",
        "-- pays only for the keys its descriptions use.",
        "local texts = {}",
        "",
        f'{table} = {{ encoding = "utf-8" }}',
        "",
        f"function {table}.getString(key)",
        "    if type(key) ~= \"string\" or string.find(key, \"[\\t\\n]\") then",
        "        return nil",
        "    end",
        "    local text = texts[key]",
        "    if text == nil then",
        "        local _, keyEnd = string.find(data, \"\\n\" .. key .. \"\\t\", 1, true)",
        "        if keyEnd == nil then",
        "            return nil",
        "        end",
        "        text = string.sub(data, keyEnd + 1, string.find(data, \"\\n\", keyEnd + 1, true) - 1)",
        "        texts[key] = text",
        "    end",
        "    return text",
        "end",
        "",
        f"return {table}",
        "",
    ]
    return "\n".join(out)


def parse_attributes(path):
    sets = {}
    attributes = []
    ids = set()
    for where, cols in data_lines(path):
        kind = cols[0]
        if kind == "set":
            if len(cols) != 5:
                raise SystemExit(f"{where}: a value line has 5 columns")
            _, name, value, english, japanese = cols
            if not re.match(r"^-?[0-9]+$", value):
                raise SystemExit(f"{where}: value {value!r} is no decimal integer")
            values = sets.setdefault(name, [])
            if any(v == value for v, _, _ in values):
                raise SystemExit(f"{where}: value {value} twice in {name}")
            if not english or not japanese:
                raise SystemExit(f"{where}: empty value name")
            values.append((value, english, japanese))
        elif kind == "attr":
            if len(cols) != 4:
                raise SystemExit(f"{where}: an attribute line has 4 columns")
            _, ident, short_name, set_name = cols
            if not IDENTIFIER.match(ident) or ident in ids:
                raise SystemExit(f"{where}: bad or repeated identifier {ident!r}")
            if attributes and int(ident, 16) < int(attributes[-1][0], 16):
                raise SystemExit(f"{where}: identifiers must ascend")
            if not short_name:
                raise SystemExit(f"{where}: empty short name")
            if set_name != "-" and set_name not in sets:
                raise SystemExit(f"{where}: unknown value set {set_name}")
            ids.add(ident)
            attributes.append((ident, short_name, set_name))
        else:
            raise SystemExit(f"{where}: unknown line kind {kind!r}")
    if len(attributes) != ATTRIBUTE_COUNT:
        raise SystemExit(f"{path}: {len(attributes)} attributes, expected {ATTRIBUTE_COUNT}")
    used = {s for _, _, s in attributes if s != "-"}
    unused = sorted(set(sets) - used)
    if unused:
        raise SystemExit(f"{path}: value sets nobody uses: {', '.join(unused)}")
    return sets, attributes


def attributes_module(language, sets, attributes):
    index = ATTRIBUTE_LANGUAGES.index(language)
    table = f"qvampora_attributes_{language}"
    set_lines = [f"{name}\t{value}\t{names[index]}" for name in sets for value, *names in sets[name]]
    record_lines = [f"{ident}\t{short_name}\t{set_name}" for ident, short_name, set_name in attributes]
    out = [
        "-- Generated by tools/gen_lua_tables.py from tools/translator/attribute_names.txt. Do not edit.",
        "-- Display names of the driver's attributes and of their values, by identifier, read into",
        "-- the module's tables when the module is first required.",
        f"local valueData = {long_string(set_lines)}",
        f"local recordData = \"\\n\" .. {long_string(record_lines)}",
        "",
        "-- The value names of every set, read when the first record is looked up.",
        "local sets",
        "local function readSets()",
        "    sets = {}",
        "    for set, value, name in string.gmatch(valueData, \"([^\\t\\n]*)\\t([^\\t\\n]*)\\t([^\\n]*)\\n\") do",
        "        local names = sets[set]",
        "        if names == nil then",
        "            names = {}",
        "            sets[set] = names",
        "        end",
        "        names[value] = name",
        "    end",
        "end",
        "",
        "-- Records found so far. A lookup searches the data for the line of the identifier, so a",
        "-- state pays only for the attributes its descriptions name.",
        "local records = {}",
        "",
        f'{table} = {{ encoding = "utf-8" }}',
        "",
        "-- The identifier as exactly eight upper-case hexadecimal digits.",
        f"function {table}.getAttribute(id)",
        "    if type(id) ~= \"string\" or #id ~= 8 or not string.find(id, \"^[0-9A-F]+$\") then",
        "        return nil",
        "    end",
        "    local record = records[id]",
        "    if record == nil then",
        "        local _, idEnd = string.find(recordData, \"\\n\" .. id .. \"\\t\", 1, true)",
        "        if idEnd == nil then",
        "            return nil",
        "        end",
        "        local line = string.sub(recordData, idEnd + 1, string.find(recordData, \"\\n\", idEnd + 1, true) - 1)",
        "        local shortName, set = string.match(line, \"^([^\\t]*)\\t(.*)$\")",
        "        if sets == nil then",
        "            readSets()",
        "        end",
        "        record = { shortName = shortName, enums = sets[set] or {} }",
        "        records[id] = record",
        "    end",
        "    return record",
        "end",
        "",
        f"return {table}",
        "",
    ]
    return "\n".join(out)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("terms", "attributes"):
        raise SystemExit(__doc__)
    kind, source, folder = argv[1:]
    os.makedirs(folder, exist_ok=True)
    if kind == "terms":
        rows = parse_terms(source)
        for language in TERM_LANGUAGES:
            write_if_changed(os.path.join(folder, f"commonTerms_{language}.lua"), terms_module(language, rows))
    else:
        sets, attributes = parse_attributes(source)
        for language in ATTRIBUTE_LANGUAGES:
            write_if_changed(os.path.join(folder, f"qvAmpora_attributes_{language}.lua"),
                             attributes_module(language, sets, attributes))


if __name__ == "__main__":
    main(sys.argv)
