#!/usr/bin/env python3
"""Checks that each library's export list names only functions the catalogue gives that library.

usage: check_catalogue_exports.py CATALOGUE_EXPORTS LIST [CATALOGUE_EXPORTS LIST]...
"""
import sys

from gen_version_script import read_symbols


def main():
    args = sys.argv[1:]
    if not args or len(args) % 2:
        raise SystemExit(__doc__)
    failed = False
    for catalogue, listed in zip(args[::2], args[1::2]):
        known = set(read_symbols(catalogue))
        for symbol in read_symbols(listed):
            if symbol not in known:
                print(f"{listed}: {symbol} is not in the function catalogue of this library")
                failed = True
    if failed:
        raise SystemExit(1)
    print("export lists agree with the function catalogue")


if __name__ == "__main__":
    main()
