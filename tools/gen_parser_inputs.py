#!/usr/bin/env python3
"""Writes large inputs of the shapes a careless or hostile caller hands the parsers.

Each shape is written once per requested size as <shape>_<size> in the output folder;
the texts are filled up to the size with whole items, so every file is a well-formed
example of its shape. The scaling benchmark reads them, and the fuzz targets start from
them so that a cost that grows faster than the input shows up as a timeout.

Shapes:
  channel_list      "0-999," repeated: ranges over a 1000-channel table, refused as a
                    repeat only after the whole text was read.
  resource_groups   a resource name of N devices, a newline, then an option string whose
                    DriverSetup holds one group per device ("ResourceName:dK;Model:m").
  resource_devices  a resource name of N devices "dK" (no option string).
  driver_setup_tags one DriverSetup group of distinct tags "TK:K".
  driver_setup_groups DriverSetup groups "ResourceName:dK;Model:m" joined by "&".
  ini_keys          one INI section holding distinct keys "KeyK=K".

Usage: gen_parser_inputs.py OUTPUT_FOLDER [--sizes N ...] [--shapes NAME ...]
"""

import argparse
import os
import sys

DEFAULT_SIZES = [1024, 16 * 1024, 256 * 1024, 1024 * 1024]


def fill(size, head, item, sep, tail=""):
    """head + items joined by sep + tail, as many items as fit into size."""
    parts = [head]
    used = len(head) + len(tail)
    k = 0
    while True:
        text = (sep if k > 0 else "") + item(k)
        if used + len(text) > size and k > 0:
            break
        parts.append(text)
        used += len(text)
        k += 1
    parts.append(tail)
    return "".join(parts), k


def channel_list(size):
    return fill(size, "", lambda k: "0-999", ",")[0]


def device_count(size, per_device):
    return max(1, size // per_device)


def resource_groups(size):
    # About a third of the bytes go to the resource name, the rest to the groups.
    n = device_count(size, len("d12345,") + len("&ResourceName:d12345;Model:m"))
    names = ",".join("d%d" % k for k in range(n))
    groups = "&".join("ResourceName:d%d;Model:m" % k for k in range(n))
    return names + "\nSimulate=1,DriverSetup=" + groups + ",Cache=0"


def resource_devices(size):
    return fill(size, "", lambda k: "d%d" % k, ",")[0]


def driver_setup_tags(size):
    return fill(size, "", lambda k: "T%d:%d" % (k, k), ";")[0]


def driver_setup_groups(size):
    return fill(size, "", lambda k: "ResourceName:d%d;Model:m" % k, "&")[0]


def ini_keys(size):
    return fill(size, "[Section]\n", lambda k: "Key%d=%d\n" % (k, k), "")[0]


SHAPES = {
    "channel_list": channel_list,
    "resource_groups": resource_groups,
    "resource_devices": resource_devices,
    "driver_setup_tags": driver_setup_tags,
    "driver_setup_groups": driver_setup_groups,
    "ini_keys": ini_keys,
}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--sizes", type=int, nargs="+", default=DEFAULT_SIZES)
    parser.add_argument("--shapes", nargs="+", choices=sorted(SHAPES), default=sorted(SHAPES))
    args = parser.parse_args(argv)
    os.makedirs(args.output, exist_ok=True)
    for shape in args.shapes:
        for size in args.sizes:
            text = SHAPES[shape](size)
            path = os.path.join(args.output, "%s_%d" % (shape, size))
            with open(path, "w", encoding="ascii", newline="") as out:
                out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
