#!/usr/bin/env python3
"""Generates the product rows from tools/products/products.txt.

Writes one X-macro line per product, in file order:
    QV_PRODUCT(<name>, <identifier>u, "<model>", "<bus>", <gate>, <channels>u, <capability>)
where <gate> is the toggle name or None.
Usage: gen_products.py <products.txt> <output.inc>
"""
import re
import sys

from function_catalogue import data_lines

NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
BUSES = ("PXI", "PXIe")
SHIFTED_LOW_HALF = 0x4B51


def parse(path):
    rows = []
    names, ids, models = set(), set(), set()
    for number, line in data_lines(path):
        parts = [p.strip() for p in line.split("|")]
        where = f"{path}:{number}"
        if len(parts) != 7:
            raise SystemExit(f"{where}: expected 7 columns, got {len(parts)}")
        name, ident, model, bus, gate, channels, capability = parts
        if not NAME.match(name) or name in names:
            raise SystemExit(f"{where}: bad or repeated name {name!r}")
        value = int(ident, 16)
        if not 0 < value <= 0xFFFFFFFF or value in ids:
            raise SystemExit(f"{where}: bad or repeated identifier {ident}")
        if value > 0xFFFF and value & 0xFFFF != SHIFTED_LOW_HALF:
            raise SystemExit(f"{where}: a shifted identifier ends in {SHIFTED_LOW_HALF:#06x}")
        if not model or '"' in model or "\\" in model or model in models:
            raise SystemExit(f"{where}: bad or repeated model {model!r}")
        if bus not in BUSES:
            raise SystemExit(f"{where}: bus must be one of {BUSES}")
        if gate != "-" and not NAME.match(gate):
            raise SystemExit(f"{where}: bad gate {gate!r}")
        if not channels.isdigit() or int(channels) == 0:
            raise SystemExit(f"{where}: bad channel count {channels!r}")
        if capability not in ("true", "false"):
            raise SystemExit(f"{where}: capability must be true or false")
        names.add(name)
        ids.add(value)
        models.add(model)
        rows.append((name, value, model, bus, "None" if gate == "-" else gate, int(channels), capability))
    if not rows:
        raise SystemExit(f"{path}: no products")
    return rows


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    rows = parse(argv[1])
    text = "// Generated from tools/products/products.txt; do not edit.\n"
    text += "".join(
        f'QV_PRODUCT({n}, 0x{i:08X}u, "{m}", "{b}", {g}, {c}u, {cap})\n' for n, i, m, b, g, c, cap in rows
    )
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
