#!/usr/bin/env python3
"""The toggle generator writes the list in order and refuses a list it cannot trust."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GENERATOR = os.path.join(ROOT, "tools", "gen_feature_toggles.py")
LIST = os.path.join(ROOT, "tools", "featuretoggles", "toggles.txt")


def generate(text):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "toggles.txt")
        output = os.path.join(folder, "toggles.inc")
        with open(source, "w", encoding="utf-8") as handle:
            handle.write(text)
        run = subprocess.run([sys.executable, GENERATOR, source, output], capture_output=True, text=True)
        body = None
        if os.path.exists(output):
            with open(output, encoding="utf-8") as handle:
                body = handle.read()
        return run.returncode, body, run.stderr


class GeneratorTest(unittest.TestCase):
    def test_writes_one_line_per_toggle_in_order(self):
        code, body, _ = generate("# comment\nB true\n\nA_1 false\n")
        self.assertEqual(code, 0)
        self.assertEqual(body.splitlines()[1:], ["QV_FEATURE_TOGGLE(B, true)", "QV_FEATURE_TOGGLE(A_1, false)"])

    def test_refuses_broken_lists(self):
        for text in ["A yes\n", "A\n", "A true extra\n", "1A true\n", "A true\nA false\n", "# only a comment\n"]:
            code, body, error = generate(text)
            self.assertNotEqual(code, 0, text)
            self.assertIsNone(body, text)
            self.assertNotEqual(error, "", text)

    def test_the_product_list_has_its_thirty_one_toggles(self):
        with open(LIST, encoding="utf-8") as handle:
            code, body, _ = generate(handle.read())
        self.assertEqual(code, 0)
        lines = body.splitlines()[1:]
        self.assertEqual(len(lines), 31)
        self.assertEqual(lines[13], "QV_FEATURE_TOGGLE(gRPC_Device_Support, true)")


if __name__ == "__main__":
    unittest.main()
