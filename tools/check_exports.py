#!/usr/bin/env python3
"""Checks that a shared library defines exactly the dynamic symbols of its list files."""
import subprocess
import sys

from gen_version_script import read_symbols


def main():
    if len(sys.argv) < 3:
        raise SystemExit("usage: check_exports.py LIBRARY LIST...")
    expected = set()
    for path in sys.argv[2:]:
        expected.update(read_symbols(path))
    out = subprocess.run(["nm", "-D", "--defined-only", sys.argv[1]],
                         check=True, capture_output=True, text=True).stdout
    actual = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            actual.add(parts[2].split("@")[0])
    missing = sorted(expected - actual)
    extra = sorted(actual - expected)
    for s in missing:
        print(f"missing export: {s}")
    for s in extra:
        print(f"unexpected export: {s}")
    if missing or extra:
        raise SystemExit(1)
    print(f"{sys.argv[1]}: {len(actual)} exports as listed")


if __name__ == "__main__":
    main()
