#!/usr/bin/env python3
"""Generates the list of runtime feature toggles from tools/featuretoggles/toggles.txt.

Writes one X-macro line per toggle, in file order:
    QV_FEATURE_TOGGLE(<name>, <default>)
Usage: gen_feature_toggles.py <toggles.txt> <output.inc>
"""
import re
import sys

from function_catalogue import data_lines

NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


def parse(path):
    toggles = []
    seen = set()
    for number, line in data_lines(path):
        parts = line.split()
        if len(parts) != 2 or not NAME.match(parts[0]) or parts[1] not in ("true", "false"):
            raise SystemExit(f"{path}:{number}: expected '<name> true|false', got {line!r}")
        if parts[0] in seen:
            raise SystemExit(f"{path}:{number}: toggle {parts[0]} listed twice")
        seen.add(parts[0])
        toggles.append((parts[0], parts[1]))
    if not toggles:
        raise SystemExit(f"{path}: no toggles")
    return toggles


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    toggles = parse(argv[1])
    text = "// Generated from tools/featuretoggles/toggles.txt; do not edit.\n"
    text += "".join(f"QV_FEATURE_TOGGLE({name}, {default})\n" for name, default in toggles)
    try:
        with open(argv[2], encoding="utf-8") as handle:
            if handle.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(argv[2], "w", encoding="utf-8") as handle:
        handle.write(text)


if __name__ == "__main__":
    main(sys.argv)
