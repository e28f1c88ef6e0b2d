#!/usr/bin/env python3
"""The generators of the translator's term tables, attribute tables and explanation files:
an edit of one data line reaches the generated output; data that breaks the tables'
contract is refused with a reason."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TABLES = os.path.join(ROOT, "tools", "gen_lua_tables.py")
EXPLANATIONS = os.path.join(ROOT, "tools", "gen_explanation_files.py")
DATA = os.path.join(ROOT, "tools", "translator")
CATALOGUE = os.path.join(ROOT, "tools", "catalogue", "status_codes.txt")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, "out")

    def tearDown(self):
        self.tmp.cleanup()

    def data(self, name, old=None, new=None):
        """A copy of a data file, with `old` replaced by `new` once."""
        text = read(os.path.join(DATA, name))
        if old is not None:
            self.assertIn(old, text)
            text = text.replace(old, new, 1)
        path = os.path.join(self.tmp.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def run_tool(self, *args):
        return subprocess.run([sys.executable, *args], capture_output=True, text=True)

    def assertRefused(self, result, reason):
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn(reason, result.stderr)

    def test_term_edit_reaches_its_language_only(self):
        path = self.data("common_terms.txt", "\tKanalname\t", "\tKanalbezeichnung\t")
        result = self.run_tool(TABLES, "terms", path, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("\nkUsageTypeChannelName\tKanalbezeichnung\n", read(os.path.join(self.out, "commonTerms_deu.lua")))
        self.assertIn("\nkUsageTypeChannelName\tChannel Name\n", read(os.path.join(self.out, "commonTerms_eng.lua")))
        # The English-only family is absent from the other languages.
        self.assertIn("opor_kUsageTypeConfigurationListName", read(os.path.join(self.out, "commonTerms_eng.lua")))
        self.assertNotIn("opor_kUsageType", read(os.path.join(self.out, "commonTerms_fra.lua")))

    def test_broken_term_tables_are_refused(self):
        cases = [
            ("kUsageTypeDevice\tDevice\t", "kUsageTypeChannelName\tDevice\t", "repeated key"),
            ("kUsageTypeDevice\tDevice\t", "#kUsageTypeDevice\tDevice\t", "kUsageType has 424 keys, expected 425"),
            ("kUsageTypeDevice\tDevice\t", "kWhatever\tDevice\t", "no known family"),
            ("\tKanalname\t", "\t~\t", "only the opor_kUsageType keys lack an entry"),
            ("kUsageTypeBlankLine\t\t", "kUsageTypeBlankLine\tBlank\t", "empty texts are kept"),
            ("\tKanalname\t", "\tKanalname \t", "blanks at an end"),
            ("\tKanalname\t", "\tKanalname\tx\t", "tab-separated columns"),
        ]
        for old, new, reason in cases:
            with self.subTest(reason=reason):
                result = self.run_tool(TABLES, "terms", self.data("common_terms.txt", old, new), self.out)
                self.assertRefused(result, reason)

    def test_attribute_edit_reaches_both_languages(self):
        path = self.data("attribute_names.txt", "\tOutput Function\t", "\tOutput Mode\t")
        result = self.run_tool(TABLES, "attributes", path, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        for language in ("eng", "jpn"):
            text = read(os.path.join(self.out, f"qvAmpora_attributes_{language}.lua"))
            self.assertIn("\n00118C38\tOutput Mode\tE4\n", text)

    def test_broken_attribute_tables_are_refused(self):
        cases = [
            ("attr\t00118C38\t", "attr\t00118c38\t", "bad or repeated identifier"),
            ("attr\t00118C38\t", "attr\t00118C37\t", "bad or repeated identifier"),
            ("\tOutput Function\tE4", "\tOutput Function\tE99", "unknown value set"),
            ("set\tE37\t13614\t", "set\tE37\t13613\t", "twice in E37"),
            ("attr\t001312D6\tOutput Enabled\tE1\n", "", "217 attributes"),
            ("set\tE4\t1006\tDC Voltage\t", "set\tE4\tx\tDC Voltage\t", "no decimal integer"),
        ]
        for old, new, reason in cases:
            with self.subTest(reason=reason):
                result = self.run_tool(TABLES, "attributes", self.data("attribute_names.txt", old, new), self.out)
                self.assertRefused(result, reason)

    def test_explanation_files_follow_the_data(self):
        path = self.data("explanations.txt", "\tThe name is too long.\t", "\tThe name is far too long.\t")
        result = self.run_tool(EXPLANATIONS, path, self.out, "--catalogue", CATALOGUE)
        self.assertEqual(result.returncode, 0, result.stderr)
        english = read(os.path.join(self.out, "koerrors", "qvAmpora", "English", "qvAmpora.err"))
        self.assertTrue(english.startswith('<?xml version="1.0">\n<qvdocument>\n'))
        self.assertIn('<qverror code="0xBFFA9172">\nThe name is far too long.\n</qverror>\n', english)
        self.assertIn("Le nom est trop long.", read(os.path.join(self.out, "koerrors", "qvAmpora", "French", "qvAmpora.err")))
        self.assertIn('<qverror code="-52005">', read(os.path.join(self.out, "errors", "English", "qvapal.err")))
        self.assertFalse(os.path.exists(os.path.join(self.out, "errors", "French")))

    def test_broken_explanations_are_refused(self):
        cases = [
            ("0xBFFA9172\tkoerrors\tThe name is too long.\tLe nom est trop long.",
             "0xBFFA9172\tkoerrors\tThe name is too long.\t~", "needs a French text"),
            ("0xBFFA0011\tivi\t", "0xBFFA4086\tivi\t", "explained twice"),
            ("0xBFFA0011\tivi\t", "0xBFFA0012\tivi\t", "explained twice"),
            ("0xBFFA0003\tivi\t", "0xBFFA0003\tkoerrors\t", "no code of the driver's own range"),
            ("\tThe name is too long.\t", "\t</qverror>\t", "may not start with '<'"),
        ]
        for old, new, reason in cases:
            with self.subTest(reason=reason):
                result = self.run_tool(EXPLANATIONS, self.data("explanations.txt", old, new), self.out,
                                       "--catalogue", CATALOGUE)
                self.assertRefused(result, reason)
        # A code of the public list without an explanation.
        path = self.data("explanations.txt", "0xBFFA1190\tivi\tThe session handle is not valid.\t~\t~\t~\n", "")
        self.assertRefused(self.run_tool(EXPLANATIONS, path, self.out, "--catalogue", CATALOGUE),
                           "no explanation for 0xBFFA1190")


if __name__ == "__main__":
    unittest.main()
