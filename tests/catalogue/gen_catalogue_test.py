#!/usr/bin/env python3
"""The catalogue generator: an edit of one row reaches the header, the plug-in tables and the
driver table together; catalogues that break the plug-in contract are refused with a reason."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GENERATOR = os.path.join(ROOT, "tools", "gen_catalogue.py")
CATALOGUE = os.path.join(ROOT, "tools", "catalogue")
ENGINE = os.path.join(ROOT, "tools", "iviengine", "catalogue.txt")

VOLTAGE_ROW = ("public   8   gen   52   zel  -    ViStatus qvAmpora_ConfigureVoltageLevel(ViSession vi, "
               "ViConstString channelName, ViReal64 level)")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class CatalogueGeneratorTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.cat = os.path.join(self.tmp.name, "catalogue")
        shutil.copytree(CATALOGUE, self.cat)

    def tearDown(self):
        self.tmp.cleanup()

    def edit(self, name, old, new):
        path = os.path.join(self.cat, name)
        text = read(path)
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))

    def generate(self):
        out = os.path.join(self.tmp.name, "out")
        result = subprocess.run([sys.executable, GENERATOR, "--catalogue", self.cat, "--engine", ENGINE,
                                 "--out", out], capture_output=True, text=True)
        return result, out

    def assertRefused(self, *reasons):
        result, _ = self.generate()
        self.assertNotEqual(result.returncode, 0, "a broken catalogue was accepted")
        for reason in reasons:
            self.assertIn(reason, result.stderr)

    def test_one_row_edit_reaches_every_output(self):
        self.edit("functions.txt", VOLTAGE_ROW, VOLTAGE_ROW.replace("ViReal64 level", "ViReal64 level, ViInt32 extra"))
        result, out = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("ViStatus qvAmpora_ConfigureVoltageLevel(ViSession vi, ViConstString channelName, "
                      "ViReal64 level, ViInt32 extra);", read(os.path.join(out, "include", "qvAmpora.h")))
        self.assertIn("ViStatus ConfigureVoltageLevel(ViSession vi, ViConstString channelName, ViReal64 level, "
                      "ViInt32 extra) const override", read(os.path.join(out, "catalogue", "plugin_tables.h")))
        self.assertIn("qvAmpora_ConfigureVoltageLevel(ViSession vi, ViConstString channelName, ViReal64 level, "
                      "ViInt32 extra) const override", read(os.path.join(out, "catalogue", "qvamporalibrary_table.h")))

    def test_unchanged_outputs_are_not_rewritten(self):
        result, out = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        header = os.path.join(out, "include", "qvAmpora.h")
        os.utime(header, (1, 1))
        result, _ = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.stat(header).st_mtime, 1)

    def test_import_note_promises_what_an_import_does(self):
        # Users keep documents by what the installed header tells them: an import leaves the
        # document's sequences and no other, also when the instrument refuses part of it.
        result, out = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        header = read(os.path.join(out, "include", "qvAmpora.h"))
        start = header.index("/* Import (this function")
        note = " ".join(header[start:header.index("*/", start)].replace("*", " ").split())
        self.assertIn("the session holds the document's advanced sequences and no other", note)
        self.assertIn("qvAmpora_ResetAllAttributes leaves it, without advanced sequences", note)
        for stale in ("of the same name", "stay defined"):
            self.assertNotIn(stale, note)

    def test_refusals(self):
        cases = [
            ("an entry missing from its list", "functions.txt", VOLTAGE_ROW + "\n", "",
             ["family public"]),
            ("an export listed twice", "functions.txt", "qvAmpora_ConfigureVoltageLimit(",
             "qvAmpora_ConfigureVoltageLevel(", ["listed twice: qvAmpora_ConfigureVoltageLevel"]),
            ("a trace number that names two functions", "functions.txt", "gen   52   zel", "gen   223  zel",
             ["trace number 223"]),
            ("a flag nobody knows", "functions.txt", "gen   52   zel ", "gen   52   zil ", ["unknown flag 'zil'"]),
            ("a record form nobody knows", "functions.txt", "ViReal64 level)", "ViReal64 level {rec=sideways})",
             ["cannot read record form"]),
            ("a record sized by an unknown parameter", "functions.txt", "ret=bytes:size}", "ret=bytes:length}",
             ["unknown parameter 'length'"]),
            ("an export of libqvamporazel more", "functions.txt", "public   135 gen   73   -",
             "public   135 gen   73   zel", ["exports of libqvamporazel"]),
            ("a driver table name that is not exported", "driver_table.txt", "qvAmpora_SaveAttributes\n",
             "qvAmpora_SaveAttribute\n", ["qvAmpora_SaveAttribute is not an export"]),
            ("an attribute out of order", "attributes.txt", "1050003 IVI_ATTR_QUERY_INSTRUMENT_STATUS",
             "1050001 IVI_ATTR_QUERY_INSTRUMENT_STATUS", ["rising order"]),
        ]
        for what, name, old, new, reasons in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                self.edit(name, old, new)
                self.assertRefused(*reasons)


if __name__ == "__main__":
    unittest.main()
