#!/usr/bin/env python3
"""The session generator: a list of operations that does not fit the function catalogue is
refused with a reason, and one row's choices reach the generated body."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GENERATOR = os.path.join(ROOT, "tools", "gen_session.py")
CATALOGUE = os.path.join(ROOT, "tools", "catalogue")
ENGINE = os.path.join(ROOT, "tools", "iviengine", "catalogue.txt")
LIST = "session_operations.txt"
VOLTAGE = "ConfigureVoltageLevel                              gen  - channels - warn   none        ch,f64"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class SessionGeneratorTest(unittest.TestCase):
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
        result = subprocess.run([sys.executable, GENERATOR, "--catalogue", self.cat, "--engine", ENGINE,
                                 "--out", out], capture_output=True, text=True)
        return result, out

    def assertRefused(self, reason):
        result, _ = self.generate()
        self.assertNotEqual(result.returncode, 0, "a broken list was accepted")
        self.assertIn(reason, result.stderr)

    def test_the_list_as_shipped_is_accepted(self):
        result, out = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        body = "".join(read(os.path.join(out, "session", f"operations_{k}.inc")) for k in range(1, 5))
        self.assertEqual(body.count("void Session::") + body.count("ViInt32 Session::"), 153)

    def test_a_row_reaches_the_body(self):
        self.edit(VOLTAGE, VOLTAGE.replace("channels -", "channel  ctx"))
        result, out = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        body = "".join(read(os.path.join(out, "session", f"operations_{k}.inc")) for k in range(1, 5))
        start = body.index("void Session::ConfigureVoltageLevel(")
        self.assertIn("run(d, *selectors_.channel, channelName, "
                      "&qvampora_wrapper::QVAmporaLibraryInterface::qvAmpora_ConfigureVoltageLevel, false, true",
                      body[start:start + 400])

    def test_every_row_hands_run_its_statuses_and_then_its_channel_context(self):
        # The two flags are neighbouring booleans of run(): swapped, the code still compiles, and
        # a child's warning is dropped instead of left on the parent while its error loses the
        # channel it happened on.
        rows = []
        with open(os.path.join(CATALOGUE, LIST), encoding="utf-8") as f:
            for line in f:
                cols = line.split()
                if cols and not cols[0].startswith("#") and cols[1] == "gen" and cols[6] != "firstrecord":
                    rows.append(cols)
        result, out = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        body = "".join(read(os.path.join(out, "session", f"operations_{k}.inc")) for k in range(1, 5))
        for name, _, _, _, context, statuses, _, _ in rows:
            start = body.index(f" Session::{name}(")
            run = body.index("    run(d, ", start, body.index("\n}\n", start))
            call = body[run:body.index(";\n", run)]
            flags = (f", {'true' if statuses == 'errors' else 'false'}, "
                     f"{'true' if context == 'ctx' else 'false'}, zel::CallEffect::")
            with self.subTest(name=name, context=context, statuses=statuses):
                self.assertIn(flags, call)

    def test_a_call_with_an_answer_asks_and_any_other_a_wait_included_changes(self):
        result, out = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        body = "".join(read(os.path.join(out, "session", f"operations_{k}.inc")) for k in range(1, 5))
        for name, effect in (("ConfigureVoltageLevel", "changes"), ("InitiateWithChannels", "changes"),
                             ("GetSessionState", "asks"), ("MeasureMultipleWithCompliance", "asks"),
                             ("QueryLatchedOutputCutoffState", "asks"), ("WaitForEventWithChannels", "changes"),
                             ("WaitForEvent", "changes")):
            start = body.index(f"Session::{name}(")
            call = body[body.index("    run(d, ", start):body.index(";\n", body.index("    run(d, ", start))]
            self.assertIn(f", zel::CallEffect::{effect}", call, name)

    def test_only_questions_with_one_scalar_answer_ask_a_kept_child(self):
        supported = ("IsAttributeSupportedInAdvancedSequence             gen  - channels - warn   equal"
                     "       ch,u32,>bool")

        def body_of(out, name):
            body = "".join(read(os.path.join(out, "session", f"operations_{k}.inc")) for k in range(1, 5))
            start = body.index(f"Session::{name}(")
            return body[start:body.index("\n}\n", start)]

        result, out = self.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("if (const KeptTarget* kept = keptTarget(*selectors_.channels, channelName)) {\n"
                      "        askKept(*kept, &qvampora_wrapper::QVAmporaLibraryInterface::"
                      "qvAmpora_IsAttributeSupportedInAdvancedSequence, supported, attributeId);\n"
                      "        return;\n    }\n    dispatchMethods::Dispatch<",
                      body_of(out, "IsAttributeSupportedInAdvancedSequence"))
        self.assertNotIn("keptTarget", body_of(out, "ConfigureVoltageLevel"), "no answer")
        # The same question whose errors name the channel, or whose children may disagree,
        # goes through the dispatch.
        for changed in (supported.replace("channels - warn", "channels ctx warn"),
                        supported.replace("warn   equal", "warn   or   ")):
            self.tmp.cleanup()
            self.setUp()
            self.edit(supported, changed)
            result, out = self.generate()
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertNotIn("keptTarget", body_of(out, "IsAttributeSupportedInAdvancedSequence"), changed)

    def test_kinds_that_do_not_match_the_prototype_are_refused(self):
        self.edit(VOLTAGE, VOLTAGE.replace("ch,f64", "ch,i32"))
        self.assertRefused("does not match the kind")

    def test_a_parameter_without_a_kind_is_refused(self):
        self.edit(VOLTAGE, VOLTAGE.replace("ch,f64", "ch"))
        self.assertRefused("has no kind")

    def test_a_merge_that_does_not_fit_the_outputs_is_refused(self):
        self.edit(VOLTAGE, VOLTAGE.replace("none", "copy"))
        self.assertRefused("does not fit the outputs")

    def test_a_missing_operation_is_refused(self):
        self.edit(VOLTAGE + "\n", "")
        self.assertRefused("expected 188 operations")

    def test_an_unknown_selector_is_refused(self):
        self.edit(VOLTAGE, VOLTAGE.replace("channels", "devices "))
        self.assertRefused("unknown selector")


if __name__ == "__main__":
    unittest.main()
