#!/usr/bin/env python3
"""Writes a linker version script that exports exactly the symbols of a list file.

The list file holds one C symbol per line; blank lines and lines starting with '#'
are ignored. Everything else in the library stays local.
"""
import sys

from function_catalogue import data_lines


def read_symbols(path):
    symbols = []
    for _, line in data_lines(path):
        symbols.append(line)
    if len(set(symbols)) != len(symbols):
        raise SystemExit(f"{path}: duplicate symbols")
    return symbols


def main():
    if len(sys.argv) < 3:
        raise SystemExit("usage: gen_version_script.py OUTPUT LIST...")
    symbols = []
    for path in sys.argv[2:]:
        symbols.extend(read_symbols(path))
    lines = ["{"]
    if symbols:
        lines.append("  global:")
        lines.extend(f"    {s};" for s in symbols)
    lines.append("  local:")
    lines.append("    *;")
    lines.append("};")
    text = "\n".join(lines) + "\n"
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
