#!/usr/bin/env python3
"""The attribute routing generator: a list that breaks the table's rules is refused with a
reason, and the case line that each row carries is the line of its case in the output."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GENERATOR = os.path.join(ROOT, "tools", "gen_attribute_routing.py")
CATALOGUE = os.path.join(ROOT, "tools", "catalogue")
LIST = "attribute_routing.txt"
CACHE = "1050004 ViBoolean all all all IVI_ATTR_CACHE"
OUTPUT = os.path.join("session", "Session_attributeMethods.h")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class AttributeRoutingGeneratorTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.cat = os.path.join(self.tmp.name, "catalogue")
        shutil.copytree(CATALOGUE, self.cat)

    def tearDown(self):
        self.tmp.cleanup()

    def edit(self, old, new):
        path = os.path.join(self.cat, LIST)
        text = read(path)
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))

    def generate(self):
        out = os.path.join(self.tmp.name, "out")
        result = subprocess.run([sys.executable, GENERATOR, "--catalogue", self.cat, "--out", out],
                                capture_output=True, text=True)
        return result, out

    def assertRefused(self, reason):
        result, _ = self.generate()
        self.assertNotEqual(result.returncode, 0, "a broken list was accepted")
        self.assertIn(reason, result.stderr)

    def test_case_lines_point_at_their_cases(self):
        result, out = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = read(os.path.join(out, OUTPUT)).split("\n")
        rows = [re.match(r"\s*\{(\d+)u, .*, (\d+)\},$", l) for l in lines]
        rows = [m for m in rows if m]
        self.assertEqual(len(rows), 226)
        for m in rows:
            self.assertRegex(lines[int(m.group(2)) - 1], rf"^\s*case {m.group(1)}u: ")
        default = re.search(r"kDefaultLine = (\d+);", "\n".join(lines))
        self.assertIn("default:", lines[int(default.group(1)) - 1])

    def test_refusals(self):
        cases = [
            ("a repeated identifier", CACHE, CACHE + "\n" + CACHE, "also on line"),
            ("a missing row", CACHE, "", "expected 226 identifiers"),
            ("an unknown action", CACHE, CACHE.replace("all all all", "all any all"), "unknown action 'any'"),
            ("a special of the wrong type", CACHE, CACHE.replace("all all all", "count all all"),
             "does not serve"),
            ("a name the catalogue does not give", CACHE, CACHE.replace("IVI_ATTR_CACHE", "IVI_ATTR_CASH"),
             "is IVI_ATTR_CACHE in the catalogue"),
            ("a channel attribute fewer", "1150003 ViInt32 channels channels channels",
             "1150003 ViInt32 channels channels channel", "expected 178 channel attributes"),
            ("an untyped identifier readable", "1150079 - invalid invalid notwritable",
             "1150079 - channels invalid notwritable", "invalid for the read and the write"),
        ]
        for name, old, new, reason in cases:
            with self.subTest(name):
                shutil.copyfile(os.path.join(CATALOGUE, LIST), os.path.join(self.cat, LIST))
                self.edit(old, new)
                self.assertRefused(reason)


if __name__ == "__main__":
    unittest.main()
