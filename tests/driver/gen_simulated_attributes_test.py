#!/usr/bin/env python3
"""The generator of the simulated instrument's attribute table: the lists in the tree give one
row per attribute of the routing list, and lists that would give a wrong table are refused
with a message that says where."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GENERATOR = os.path.join(ROOT, "tools", "gen_simulated_attributes.py")
CATALOGUE = os.path.join(ROOT, "tools", "catalogue")
DEFAULTS = os.path.join(ROOT, "tools", "simplugin", "attribute_defaults.txt")
DOCUMENTS = os.path.join(ROOT, "tools", "impexp", "ivi_attributes.txt")


def tree_defaults():
    with open(DEFAULTS, encoding="utf-8") as f:
        return f.read()


def generate(defaults, documents=None):
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "defaults.txt")
        with open(source, "w", encoding="utf-8") as f:
            f.write(defaults)
        document_list = DOCUMENTS
        if documents is not None:
            document_list = os.path.join(tmp, "documents.txt")
            with open(document_list, "w", encoding="utf-8") as f:
                f.write(documents)
        run = subprocess.run([sys.executable, GENERATOR, "--catalogue", CATALOGUE, "--defaults", source,
                              "--documents", document_list, "--out", tmp], capture_output=True, text=True)
        target = os.path.join(tmp, "simplugin", "attribute_table.h")
        output = ""
        if os.path.exists(target):
            with open(target, encoding="utf-8") as f:
                output = f.read()
        return run.returncode, run.stderr, output


def line_of(attribute):
    return re.compile(r"^" + re.escape(attribute) + r"\s.*\n", re.M)


def replace_line(text, attribute, value):
    assert line_of(attribute).search(text), attribute
    return line_of(attribute).sub(f"{attribute} {value}\n", text)


class GeneratorTest(unittest.TestCase):
    def test_tree_lists_give_every_typed_attribute_of_the_routing_list(self):
        code, err, out = generate(tree_defaults())
        self.assertEqual(code, 0, err)
        rows = re.findall(r"^    \{(\d+)u, \"([A-Z0-9_]*)\", AttributeType::(\w+), AttributeScope::(\w+), "
                          r"(true|false), AttributeWrite::(\w+), (true|false), (-?\d+), ([^,]+), \"(.*)\"\},$",
                          out, re.M)
        self.assertEqual(len(rows), 224)
        ids = [int(r[0]) for r in rows]
        self.assertEqual(ids, sorted(ids))
        by_id = {int(r[0]): r for r in rows}
        self.assertEqual(by_id[1250003][2:], ("kReal64", "kChannel", "true", "kAccepted", "true", "0", "60.0", ""))
        self.assertEqual(by_id[1150073][3], "kInstrument")
        self.assertEqual(by_id[1150056][5], "kNotWritable")  # the fetch backlog is read-only
        self.assertEqual(by_id[1150000][4:6], ("false", "kNotSupported"))
        self.assertEqual(by_id[1150075][7], "-1")
        self.assertNotIn(1150079, by_id)  # known to the was-set question alone

    def test_broken_defaults_are_refused(self):
        text = tree_defaults()
        cases = {
            "a missing attribute": line_of("IVIDCPWR_ATTR_OVP_LIMIT").sub("", text),
            "an attribute given twice": text + "IVIDCPWR_ATTR_OVP_LIMIT 5.0\n",
            "an unknown name": text + "QVAMPORA_ATTR_NO_SUCH_THING 1\n",
            "a named attribute by number": text.replace("IVIDCPWR_ATTR_OVP_LIMIT", "1250003"),
            "an identifier without a type": text + "1150079 0\n",
            "a real that is no number": replace_line(text, "IVIDCPWR_ATTR_OVP_LIMIT", "sixty"),
            "a real that is not finite": replace_line(text, "IVIDCPWR_ATTR_OVP_LIMIT", "inf"),
            "an integer that is a real": replace_line(text, "QVAMPORA_ATTR_SAMPLES_TO_AVERAGE", "1.5"),
            "an integer beyond 32 bits": replace_line(text, "QVAMPORA_ATTR_SAMPLES_TO_AVERAGE", "4294967296"),
            "an unknown defined value": replace_line(text, "QVAMPORA_ATTR_SENSE", "QVAMPORA_VAL_NOWHERE"),
            "a boolean that is a number": replace_line(text, "IVIDCPWR_ATTR_OVP_ENABLED", "1"),
            "a text without quotes": replace_line(text, "QVAMPORA_ATTR_MERGED_CHANNELS", "none"),
            "a settable channel attribute answered": replace_line(text, "IVIDCPWR_ATTR_VOLTAGE_LEVEL", "answered"),
            "a supported attribute marked unsupported": replace_line(text, "IVIDCPWR_ATTR_VOLTAGE_LEVEL", "-"),
            "an unsupported attribute with a value": replace_line(text, "QVAMPORA_ATTR_POWER_SOURCE", "1003"),
            "a session setting with a default": replace_line(text, "IVI_ATTR_CACHE", "true"),
        }
        for name, broken in cases.items():
            code, err, _ = generate(broken)
            self.assertNotEqual(code, 0, name)
            self.assertIn("gen_simulated_attributes:", err, name)

    def test_document_attributes_must_be_settable_of_their_scope(self):
        cases = {
            "read-only": "1150056 | FETCH_BACKLOG | 1 | 2\n",
            "another type": "1250003 | OVP_LIMIT | 1 | 2\n",
            "another scope": "1150073 | SELF_CALIBRATION_PERSISTENCE | 1 | 2\n",
            "unknown": "1159999 | NOTHING | 1 | 2\n",
        }
        for name, documents in cases.items():
            code, err, _ = generate(tree_defaults(), documents)
            self.assertNotEqual(code, 0, name)
            self.assertTrue(err.strip(), name)


if __name__ == "__main__":
    unittest.main()
