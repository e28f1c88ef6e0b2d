#!/usr/bin/env python3
"""Generates the rows of the attribute table of attribute configuration documents from
tools/impexp/ivi_attributes.txt.

Writes one X-macro line per row, in file order:
    QV_IVI_ATTRIBUTE(<identifier>u, "QVAMPORA_ATTR_<suffix>", <type>, <kind>, <value after a reset>)
with 0 as the value after a reset of rows other than instrument attributes.
Usage: gen_ivi_attributes.py <ivi_attributes.txt> <output.inc>
"""
import re
import sys

from function_catalogue import data_lines

SUFFIX = re.compile(r"^[A-Z][A-Z0-9_]*$")
TYPES = {1, 2, 4, 5, 13}
KINDS = {0, 1, 2}
INSTRUMENT = 1
VI_INT32 = 1
INTEGER = re.compile(r"^-?[0-9]+$")


def parse(path):
    rows = []
    ids, names = set(), set()
    for number, line in data_lines(path):
        where = f"{path}:{number}"
        parts = [p.strip() for p in line.split("|")]
        if len(parts) not in (4, 5):
            raise SystemExit(f"{where}: expected 4 columns, or 5 for an instrument attribute, got {len(parts)}")
        ident, suffix, kind_of_value, kind = parts[:4]
        if not ident.isdigit() or not 0 < int(ident) <= 0xFFFFFFFF or int(ident) in ids:
            raise SystemExit(f"{where}: bad or repeated identifier {ident!r}")
        if not SUFFIX.match(suffix) or suffix in names:
            raise SystemExit(f"{where}: bad or repeated name {suffix!r}")
        if not kind_of_value.isdigit() or int(kind_of_value) not in TYPES:
            raise SystemExit(f"{where}: IVI type must be one of {sorted(TYPES)}")
        if not kind.isdigit() or int(kind) not in KINDS:
            raise SystemExit(f"{where}: kind must be one of {sorted(KINDS)}")
        reset = 0
        if int(kind) == INSTRUMENT:
            # The import compares instruments' values as 32-bit integers only.
            if int(kind_of_value) != VI_INT32:
                raise SystemExit(f"{where}: an instrument attribute is a ViInt32 (type {VI_INT32})")
            if len(parts) != 5 or not INTEGER.match(parts[4]) or not -2**31 <= int(parts[4]) < 2**31:
                raise SystemExit(f"{where}: an instrument attribute gives its value after a reset as a "
                                 f"32-bit decimal number in a fifth column")
            reset = int(parts[4])
        elif len(parts) == 5:
            raise SystemExit(f"{where}: only an instrument attribute gives a value after a reset")
        ids.add(int(ident))
        names.add(suffix)
        rows.append((int(ident), suffix, int(kind_of_value), int(kind), reset))
    if not rows:
        raise SystemExit(f"{path}: no attributes")
    return rows


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    rows = parse(argv[1])
    text = "// Generated from tools/impexp/ivi_attributes.txt; do not edit.\n"
    for ident, suffix, kind_of_value, kind, reset in rows:
        text += f'QV_IVI_ATTRIBUTE({ident}u, "QVAMPORA_ATTR_{suffix}", {kind_of_value}, {kind}, {reset})\n'
    # Rewrite only on change so that the build does not recompile for nothing.
    try:
        with open(argv[2], encoding="utf-8") as handle:
            if handle.read() == text:
                return
    except OSError:
        pass
    with open(argv[2], "w", encoding="utf-8") as handle:
        handle.write(text)


if __name__ == "__main__":
    main(sys.argv)
