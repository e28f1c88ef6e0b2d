#!/usr/bin/env python3
"""The engine binding generator: one catalogue edit reaches every output, and catalogues
that do not describe the engine interface are refused."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GENERATOR = os.path.join(ROOT, "tools", "gen_iviengine.py")
CATALOGUE = os.path.join(ROOT, "tools", "iviengine", "catalogue.txt")
IMPLEMENTED = os.path.join(ROOT, "standins", "ivi", "implemented.txt")

OUTPUTS = [
    "ivi/iviengine.h",
    "koivi/iviwrapper_interface.inc",
    "koivi/iviwrapper_operations.inc",
    "koivi/iviwrapper_bodies.inc",
    "ivistandin/engine_functions.h",
    "ivistandin/exports.cpp",
]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.catalogue_text = read(CATALOGUE)
        self.implemented_text = read(IMPLEMENTED)

    def tearDown(self):
        self.tmp.cleanup()

    def generate(self, catalogue_text, implemented_text=None, out="out"):
        cat = os.path.join(self.tmp.name, "catalogue.txt")
        imp = os.path.join(self.tmp.name, "implemented.txt")
        with open(cat, "w", encoding="utf-8") as f:
            f.write(catalogue_text)
        with open(imp, "w", encoding="utf-8") as f:
            f.write(self.implemented_text if implemented_text is None else implemented_text)
        out_dir = os.path.join(self.tmp.name, out)
        result = subprocess.run([sys.executable, GENERATOR, "--catalogue", cat, "--implemented", imp,
                                 "--out", out_dir], capture_output=True, text=True)
        return result, out_dir

    def test_one_prototype_edit_reaches_header_wrapper_and_standin(self):
        result, before = self.generate(self.catalogue_text)
        self.assertEqual(result.returncode, 0, result.stderr)
        edited = self.catalogue_text.replace(
            "ViStatus Ivi_SetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId, "
            "ViInt32 optionFlags, ViInt32 value)",
            "ViStatus Ivi_SetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId, "
            "ViInt32 optionFlags, ViInt64 value)")
        self.assertNotEqual(edited, self.catalogue_text)
        result, after = self.generate(edited, out="after")
        self.assertEqual(result.returncode, 0, result.stderr)
        expectations = {
            "ivi/iviengine.h": "Ivi_SetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId, "
                               "ViInt32 optionFlags, ViInt64 value)",
            "koivi/iviwrapper_interface.inc": "SetAttributeViInt32(ViConstString channelName, ViAttr attributeId, "
                                              "ViInt32 optionFlags, ViInt64 value, ViInt32 rawStatus) = 0;",
            "koivi/iviwrapper_operations.inc": "SetAttributeViInt32(ViConstString channelName, ViAttr attributeId, "
                                               "ViInt32 optionFlags, ViInt64 value, ViInt32 rawStatus) override;",
            "koivi/iviwrapper_bodies.inc": "IviWrapper::SetAttributeViInt32(ViConstString channelName, ViAttr "
                                           "attributeId, ViInt32 optionFlags, ViInt64 value, ViInt32 rawStatus)",
            "ivistandin/engine_functions.h": "Ivi_SetAttributeViInt32(ViSession vi, ViConstString channelName, "
                                             "ViAttr attributeId, ViInt32 optionFlags, ViInt64 value);",
            "ivistandin/exports.cpp": "Ivi_SetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr "
                                      "attributeId, ViInt32 optionFlags, ViInt64 value) {",
        }
        for rel, text in expectations.items():
            self.assertNotIn(text, read(os.path.join(before, rel)), rel)
            self.assertIn(text, read(os.path.join(after, rel)), rel)

    def test_operations_follow_catalogue_order_and_kinds(self):
        result, out = self.generate(self.catalogue_text)
        self.assertEqual(result.returncode, 0, result.stderr)
        names = re.findall(r"^\w+\s+[-\w]+\s+[\w*]+\s+(\w+)\(", self.catalogue_text, re.M)
        self.assertEqual(len(names), 234)
        ops = [n[4:] if n.startswith("Ivi_") else n for n in names
               if n not in ("Ivi_WriteInstrData", "Ivi_ReadInstrData")]
        interface = read(os.path.join(out, "koivi/iviwrapper_interface.inc"))
        self.assertEqual(re.findall(r"^virtual [\w*]+ (\w+)\(", interface, re.M), ops)
        self.assertIn("virtual ViBoolean Simulating() = 0;", interface)
        self.assertIn("virtual ViStatus SpecificDriverNew(ViConstString driverPrefix, ViConstString optionString, "
                      "ViSession* newVi, ViInt32 rawStatus) = 0;", interface)
        bodies = read(os.path.join(out, "koivi/iviwrapper_bodies.inc"))
        self.assertEqual(bodies.count("checkGuarded("), 202)
        self.assertEqual(bodies.count("checkStringSize("), 6)

    def test_unimplemented_functions_report_not_supported(self):
        result, out = self.generate(self.catalogue_text, implemented_text="Ivi_Dispose\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        exports = read(os.path.join(out, "ivistandin/exports.cpp"))
        self.assertEqual(exports.count("notSupported<"), 233)
        self.assertIn("ivistandin::engine::Ivi_Dispose(vi)", exports)

    def test_refuses_catalogues_that_break_the_interface(self):
        lines = self.catalogue_text.splitlines(keepends=True)
        dispose = next(i for i, l in enumerate(lines) if "Ivi_Dispose(" in l)
        broken = {
            "missing function": "".join(lines[:dispose] + lines[dispose + 1:]),
            "duplicate": self.catalogue_text + lines[dispose],
            "unknown kind": self.catalogue_text.replace("guarded  vi  ViStatus Ivi_Dispose",
                                                        "careful  vi  ViStatus Ivi_Dispose"),
            "session column": self.catalogue_text.replace("guarded  vi  ViStatus Ivi_Dispose",
                                                          "guarded  -   ViStatus Ivi_Dispose"),
            "kind count": self.catalogue_text.replace("guarded  vi  ViStatus Ivi_Dispose",
                                                      "plain    vi  ViStatus Ivi_Dispose"),
            "reserved name": self.catalogue_text.replace("Ivi_Dispose(ViSession vi)",
                                                         "Ivi_Dispose(ViSession vi, ViInt32 rawStatus)"),
        }
        for what, text in broken.items():
            with self.subTest(what):
                result, _ = self.generate(text)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("gen_iviengine:", result.stderr)
        result, _ = self.generate(self.catalogue_text, implemented_text="Ivi_NoSuchFunction\n")
        self.assertNotEqual(result.returncode, 0)


if __name__ == "__main__":
    unittest.main()
