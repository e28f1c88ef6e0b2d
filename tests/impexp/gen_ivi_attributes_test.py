#!/usr/bin/env python3
"""The attribute table generator: the list in the tree gives one row per line in file order,
and lists that would give a wrong table are refused with the line named."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GENERATOR = os.path.join(ROOT, "tools", "gen_ivi_attributes.py")
LIST = os.path.join(ROOT, "tools", "impexp", "ivi_attributes.txt")


def generate(text):
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "list.txt")
        target = os.path.join(tmp, "out.inc")
        with open(source, "w", encoding="utf-8") as f:
            f.write(text)
        run = subprocess.run([sys.executable, GENERATOR, source, target], capture_output=True, text=True)
        output = open(target, encoding="utf-8").read() if os.path.exists(target) else ""
        return run.returncode, run.stderr, output


class GeneratorTest(unittest.TestCase):
    def test_tree_list_gives_every_row_in_order(self):
        with open(LIST, encoding="utf-8") as f:
            text = f.read()
        code, err, out = generate(text)
        self.assertEqual(code, 0, err)
        rows = [line for line in out.splitlines() if line.startswith("QV_IVI_ATTRIBUTE(")]
        self.assertEqual(len(rows), 195)
        self.assertEqual(rows[0], 'QV_IVI_ATTRIBUTE(1050002u, "QVAMPORA_ATTR_RANGE_CHECK", 13, 0, 0)')
        self.assertEqual(rows[-1], 'QV_IVI_ATTRIBUTE(1150300u, "QVAMPORA_ATTR_OUTPUT_CUTOFF_DELAY", 4, 2, 0)')
        self.assertIn('QV_IVI_ATTRIBUTE(1150073u, "QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE", 1, 1, 1045)',
                      rows)

    def test_instrument_attributes_give_their_value_after_a_reset(self):
        code, err, out = generate("1 | A | 1 | 1 | -2147483648\n2 | B | 4 | 2\n")
        self.assertEqual(code, 0, err)
        self.assertIn('QV_IVI_ATTRIBUTE(1u, "QVAMPORA_ATTR_A", 1, 1, -2147483648)', out)
        self.assertIn('QV_IVI_ATTRIBUTE(2u, "QVAMPORA_ATTR_B", 4, 2, 0)', out)

    def test_broken_lists_are_refused(self):
        cases = {
            "three columns": "1 | A | 1\n",
            "repeated identifier": "1 | A | 1 | 2\n1 | B | 1 | 2\n",
            "repeated name": "1 | A | 1 | 2\n2 | A | 1 | 2\n",
            "unknown type": "1 | A | 3 | 2\n",
            "unknown kind": "1 | A | 1 | 3\n",
            "lower-case name": "1 | a | 1 | 2\n",
            "identifier beyond 32 bits": "4294967296 | A | 1 | 2\n",
            "empty list": "# nothing\n",
            "instrument attribute without its value after a reset": "1 | A | 1 | 1\n",
            "value after a reset of a channel attribute": "1 | A | 1 | 2 | 5\n",
            "instrument attribute of another type": "1 | A | 4 | 1 | 5\n",
            "value after a reset that is no integer": "1 | A | 1 | 1 | 1.5\n",
            "value after a reset beyond 32 bits": "1 | A | 1 | 1 | 2147483648\n",
            "six columns": "1 | A | 1 | 1 | 5 | 6\n",
        }
        for name, text in cases.items():
            code, err, _ = generate(text)
            self.assertNotEqual(code, 0, name)
            self.assertTrue(err.strip(), name)


if __name__ == "__main__":
    unittest.main()
