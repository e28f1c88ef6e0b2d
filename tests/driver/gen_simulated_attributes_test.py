#!/usr/bin/env python3
"""The generator of the simulated instrument's attribute table: the lists in the tree give one
row per attribute of the routing list, with the range or list of values of every setting, and
lists that would give a wrong table are refused with a message that says where and why."""

import contextlib
import io
import os
import pickle
import re
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CATALOGUE = os.path.join(ROOT, "tools", "catalogue")
DEFAULTS = os.path.join(ROOT, "tools", "simplugin", "attribute_defaults.txt")
DOCUMENTS = os.path.join(ROOT, "tools", "impexp", "ivi_attributes.txt")
NAMES = os.path.join(ROOT, "tools", "translator", "attribute_names.txt")

sys.path.insert(0, os.path.join(ROOT, "tools"))
import function_catalogue  # noqa: E402
import gen_simulated_attributes  # noqa: E402

# The generator runs in this process, some ninety times: the catalogue, which no case changes,
# is read once, and every run gets a copy of its own to do with as it likes.
_read_catalogue = function_catalogue.load
_catalogues = {}


def _catalogue_copy(path):
    if path not in _catalogues:
        _catalogues[path] = pickle.dumps(_read_catalogue(path))
    return pickle.loads(_catalogues[path])


function_catalogue.load = _catalogue_copy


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
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            code = gen_simulated_attributes.main(["--catalogue", CATALOGUE, "--defaults", source,
                                                  "--documents", document_list, "--names", NAMES, "--out", tmp])
        target = os.path.join(tmp, "simplugin", "attribute_table.h")
        output = ""
        if os.path.exists(target):
            with open(target, encoding="utf-8") as f:
                output = f.read()
        return code, err.getvalue(), output


def line_of(attribute):
    return re.compile(r"^" + re.escape(attribute) + r"\s.*\n", re.M)


def replace_line(text, attribute, value):
    assert line_of(attribute).search(text), attribute
    return line_of(attribute).sub(f"{attribute} {value}\n", text)


class GeneratorTest(unittest.TestCase):
    def assert_refused_at_their_lines(self, text, cases):
        """Each (case, attribute, VALUE [VALUES], reason): the tree's list with the attribute's line
        changed is refused with the file, that line and the reason, and no table is written."""
        for name, attribute, value, reason in cases:
            with self.subTest(name):
                line = text[:line_of(attribute).search(text).start()].count("\n") + 1
                code, err, out = generate(replace_line(text, attribute, value))
                self.assertNotEqual(code, 0)
                self.assertEqual(out, "", "no table is written")
                self.assertRegex(err, rf"^gen_simulated_attributes: \S*defaults\.txt:{line}: .*" + re.escape(reason))

    def test_tree_lists_give_every_typed_attribute_of_the_routing_list(self):
        code, err, out = generate(tree_defaults())
        self.assertEqual(code, 0, err)
        rows = re.findall(r"^    \{(\d+)u, \"([A-Z0-9_]*)\", AttributeType::(\w+), AttributeScope::(\w+), "
                          r"(true|false), AttributeWrite::(\w+), (true|false), (-?\d+), ([^,]+), \"(.*)\", "
                          r"(nullptr|&kAttributeLimits\[\d+\])\},$",
                          out, re.M)
        self.assertEqual(len(rows), 224)
        ids = [int(r[0]) for r in rows]
        self.assertEqual(ids, sorted(ids))
        by_id = {int(r[0]): r for r in rows}
        self.assertEqual(by_id[1250003][2:10], ("kReal64", "kChannel", "true", "kAccepted", "true", "0", "60.0", ""))
        limits = re.findall(r"^    \{([^,]+), ([^,]+), (true|false), (true|false), \"(\w*)\", "
                            r"(nullptr|kAttributeValues \+ \d+), (nullptr|kAttributeReals \+ \d+), (\d+)u\},  "
                            r"// (\d+)$", out, re.M)
        by_limit = {int(l[8]): l for l in limits}
        # Every setting of type ViReal64 has its range, every row that has one points at its own.
        for r in rows:
            settable = r[6] == "true" and r[5] == "kAccepted"
            self.assertEqual(r[10] != "nullptr", int(r[0]) in by_limit, r[0])
            if r[2] in ("kReal64", "kInt32", "kInt64") and settable:
                self.assertIn(int(r[0]), by_limit, r[0])
            if r[10] != "nullptr":
                self.assertEqual(by_limit[int(r[0])], limits[int(re.search(r"\d+", r[10]).group())], r[0])
        self.assertEqual(by_limit[1250003][:5], ("0.0", "60.0", "false", "true", "V"))  # (0, 60] V
        self.assertEqual(by_limit[1150093][:5],
                         ("0.0", "std::numeric_limits<double>::infinity()", "false", "false", "s"))
        self.assertEqual(by_limit[1150013][7], "2")  # local or remote sense
        self.assertEqual(by_limit[1150003][:5],  # samples to average: [1, inf)
                         ("1.0", "std::numeric_limits<double>::infinity()", "true", "false", ""))
        self.assertEqual(by_limit[1150020][4], "Hz")  # the power line frequency: 50 Hz or 60 Hz
        reals = re.search(r"kAttributeReals\[\d+\] = \{(.*)\};", out).group(1).split(", ")
        at = int(by_limit[1150020][6].split("+")[1])
        self.assertEqual(reals[at:at + int(by_limit[1150020][7])], ["50.0", "60.0"])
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

    def test_tables_that_make_wrong_code_are_refused_with_file_line_and_reason(self):
        text = tree_defaults()

        # (case, attribute whose line is wrong, its new VALUE [VALUES], reason)
        cases = [
            ("a defined value of another attribute", "QVAMPORA_ATTR_SENSE",
             "QVAMPORA_VAL_DC_VOLTAGE {QVAMPORA_VAL_LOCAL, QVAMPORA_VAL_REMOTE}", "is none of the attribute's values"),
            ("a defined value without a list", "QVAMPORA_ATTR_SENSE", "QVAMPORA_VAL_LOCAL",
             "the attribute lists none"),
            ("a voltage beyond the instrument", "IVIDCPWR_ATTR_VOLTAGE_LEVEL", "1000.0 [-60, 60] V",
             "outside the range"),
            ("a negative current limit", "IVIDCPWR_ATTR_CURRENT_LIMIT", "-1.0 (0, 3] A", "outside the range"),
            ("a default on an open bound", "QVAMPORA_ATTR_PULSE_ON_TIME", "0.0 (0, inf) s", "outside the range"),
            ("a real setting without a range", "QVAMPORA_ATTR_APERTURE_TIME", "0.01", "needs the range"),
            ("a range on a read-only attribute", "QVAMPORA_ATTR_MEASURE_RECORD_DELTA_TIME", "0.01 [0, inf) s",
             "cannot set the attribute"),
            ("a range on a boolean", "IVIDCPWR_ATTR_OVP_ENABLED", "false [0, 1]", "takes no range or list"),
            ("a range that holds nothing", "QVAMPORA_ATTR_APERTURE_TIME", "0.01 [1, 0] s", "holds no value"),
            ("an infinite bound included", "QVAMPORA_ATTR_APERTURE_TIME", "0.01 [0, inf] s",
             "infinite bound"),
            ("a range that is no range", "QVAMPORA_ATTR_APERTURE_TIME", "0.01 0..1 s", "a range such as"),
            ("a list that is no list", "QVAMPORA_ATTR_SENSE", "QVAMPORA_VAL_LOCAL QVAMPORA_VAL_LOCAL",
             "a list such as"),
            ("a list naming a value twice", "QVAMPORA_ATTR_AUTO_ZERO", "0 {0, 1, 1}", "names a value twice"),
            ("answered on a read-only channel attribute", "QVAMPORA_ATTR_FETCH_BACKLOG", "answered",
             "needs a default"),
            ("answered on a read-only instrument number", "QVAMPORA_ATTR_INTERLOCK_INPUT_OPEN", "answered",
             "needs a default"),
            ("digits grouped as Python writes them", "QVAMPORA_ATTR_MEASURE_BUFFER_SIZE", "1_000",
             "digits 0-9"),
            ("full-width digits", "QVAMPORA_ATTR_MEASURE_BUFFER_SIZE", "\uff11\uff10\uff10\uff10", "digits 0-9"),
            ("a real with grouped digits", "IVIDCPWR_ATTR_OVP_LIMIT", "6_0.0 (0, 60] V", "digits 0-9"),
            ("a real with full-width digits", "IVIDCPWR_ATTR_OVP_LIMIT", "\uff16\uff10.0 (0, 60] V", "digits 0-9"),
            ("a bound with grouped digits", "IVIDCPWR_ATTR_OVP_LIMIT", "60.0 (0, 6_0] V", "digits 0-9"),
            ("a list item with full-width digits", "QVAMPORA_ATTR_AUTO_ZERO", "0 {0, \uff11}", "digits 0-9"),
            ("a real spelt as a word", "IVIDCPWR_ATTR_OVP_LIMIT", "infinity (0, 60] V", "digits 0-9"),
        ]
        self.assert_refused_at_their_lines(text, cases)
        with self.subTest("an identifier in full-width digits"):
            code, err, _ = generate(text + "\uff11\uff11\uff15\uff10\uff13\uff14\uff13 0.0 (-inf, inf)\n")
            self.assertNotEqual(code, 0)
            self.assertIn("is no attribute name", err)

    def test_lists_ranges_and_units_against_the_rules_of_the_header_are_refused(self):
        text = tree_defaults()

        # (case, attribute whose line is wrong, its new VALUE [VALUES], reason)
        cases = [
            ("a value of another attribute in a list", "QVAMPORA_ATTR_SENSE",
             "QVAMPORA_VAL_LOCAL {QVAMPORA_VAL_LOCAL, QVAMPORA_VAL_REMOTE, QVAMPORA_VAL_DC_VOLTAGE}",
             "QVAMPORA_VAL_DC_VOLTAGE is no value of QVAMPORA_ATTR_SENSE: its values are 1008, 1009 (set E5"),
            ("a list of another attribute's values", "QVAMPORA_ATTR_SENSE",
             "QVAMPORA_VAL_DC_VOLTAGE {QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_DC_CURRENT}",
             "QVAMPORA_VAL_DC_VOLTAGE is no value of QVAMPORA_ATTR_SENSE"),
            ("another attribute's values by number", "QVAMPORA_ATTR_SENSE", "1006 {1006, 1007}",
             "1006 is no value of QVAMPORA_ATTR_SENSE"),
            ("the values of the source delay mode for the aperture time auto mode",
             "QVAMPORA_ATTR_APERTURE_TIME_AUTO_MODE",
             "QVAMPORA_VAL_LCR_SOURCE_DELAY_MODE_MANUAL {QVAMPORA_VAL_LCR_SOURCE_DELAY_MODE_AUTOMATIC, "
             "QVAMPORA_VAL_LCR_SOURCE_DELAY_MODE_MANUAL}",
             "QVAMPORA_VAL_LCR_SOURCE_DELAY_MODE_AUTOMATIC is no value of QVAMPORA_ATTR_APERTURE_TIME_AUTO_MODE"),
            ("a list for an attribute without named values", "QVAMPORA_ATTR_SAMPLES_TO_AVERAGE", "1 {1, 2}",
             "has no named values: it takes a range"),
            ("a negative delay", "QVAMPORA_ATTR_SOURCE_DELAY", "0.0 (-inf, inf) s",
             "QVAMPORA_ATTR_SOURCE_DELAY is a time, which is never negative"),
            ("a pulse time of 0 or less", "QVAMPORA_ATTR_PULSE_ON_TIME", "0.001 [-1, inf) s",
             "QVAMPORA_ATTR_PULSE_ON_TIME is a pulse time, which is greater than 0"),
            ("a pulse time from 0 included", "QVAMPORA_ATTR_PULSE_OFF_TIME", "0.001 [0, inf) s",
             "is a pulse time, which is greater than 0: its values start above 0, not at [0"),
            ("a negative frequency", "QVAMPORA_ATTR_LCR_FREQUENCY", "1000.0 [-5, inf) Hz",
             "QVAMPORA_ATTR_LCR_FREQUENCY is a frequency, which is greater than 0"),
            ("a range from 0 included", "QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE", "60.0 [0, 60] V",
             "is a range, which is greater than 0"),
            ("a negative amplitude", "QVAMPORA_ATTR_LCR_VOLTAGE_AMPLITUDE", "1.0 [-1, 60] V",
             "is an amplitude, which is never negative"),
            ("a current limit beyond the instrument", "IVIDCPWR_ATTR_CURRENT_LIMIT", "0.01 (0, 100] A",
             "stays within what the instrument sources, -3 A to 3 A: its values cannot reach 100 A"),
            ("a voltage level beyond the instrument", "IVIDCPWR_ATTR_VOLTAGE_LEVEL", "0.0 [-1000, 1000] V",
             "-60 V to 60 V: its values cannot reach -1000 V"),
            ("a voltage level without bounds", "IVIDCPWR_ATTR_VOLTAGE_LEVEL", "0.0 (-inf, inf) V",
             "its values cannot reach -inf V"),
            ("a voltage in amperes", "IVIDCPWR_ATTR_VOLTAGE_LEVEL", "0.0 [-60, 60] A",
             "IVIDCPWR_ATTR_VOLTAGE_LEVEL is a voltage: its values are given in V, not in A"),
            ("a voltage without a unit", "IVIDCPWR_ATTR_VOLTAGE_LEVEL", "0.0 [-60, 60]",
             "its values are given in V, not without a unit"),
            ("a frequency in seconds", "QVAMPORA_ATTR_POWER_LINE_FREQUENCY", "60.0 {50, 60} s",
             "is a frequency: its values are given in Hz, not in s"),
            ("a ratio with a unit", "QVAMPORA_ATTR_VOLTAGE_POLE_ZERO_RATIO", "0.16 (0, inf) V",
             "is a ratio: its values are given as a plain number, not in V"),
            ("a count from 0", "QVAMPORA_ATTR_SAMPLES_TO_AVERAGE", "1 [0, inf)",
             "is a count, which is at least 1"),
            ("an integer setting without its values", "QVAMPORA_ATTR_MEASURE_RECORD_LENGTH", "1",
             "a ViInt32 setting needs the range or list"),
            ("an integer range with a real bound", "QVAMPORA_ATTR_SAMPLES_TO_AVERAGE", "1 [1.5, inf)",
             "digits 0-9"),
            ("an integer default outside its range", "QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT", "0 [1, inf)",
             "the default 0 is outside the range"),
            ("an integer default within its range but outside the named values", "QVAMPORA_ATTR_SENSE",
             "1006 [1000, 2000]", "the default 1006 is no value of QVAMPORA_ATTR_SENSE: its values are 1008, 1009"),
            ("a list of reals holding a value the rules forbid", "QVAMPORA_ATTR_POWER_LINE_FREQUENCY",
             "60.0 {0, 60} Hz", "is a frequency, which is greater than 0"),
            ("a real default outside its list", "QVAMPORA_ATTR_POWER_LINE_FREQUENCY", "55.0 {50, 60} Hz",
             "the default 55.0 is none of the attribute's values"),
            ("a list of reals naming a value twice", "QVAMPORA_ATTR_POWER_LINE_FREQUENCY", "60.0 {50, 60, 50.0} Hz",
             "names a value twice"),
        ]
        self.assert_refused_at_their_lines(text, cases)

    def test_edge_defaults_and_bounds_are_accepted(self):
        text = tree_defaults()
        for attribute, value in [("IVIDCPWR_ATTR_VOLTAGE_LEVEL", "60 [-60, 60] V"),
                                 ("IVIDCPWR_ATTR_VOLTAGE_LEVEL", "-6e1 [-60, 60] V"),
                                 ("QVAMPORA_ATTR_APERTURE_TIME", "0 [0, inf) s"),
                                 ("QVAMPORA_ATTR_APERTURE_TIME", ".5 (0, 1e3] s"),
                                 ("QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH", "-.5 (-inf, inf) V"),
                                 ("QVAMPORA_ATTR_PULSE_ON_TIME", "1e-9 (0, inf) s"),
                                 ("QVAMPORA_ATTR_SAMPLES_TO_AVERAGE", "1 [1, 4096]"),
                                 ("QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP", "-1 [-1, inf)"),
                                 ("QVAMPORA_ATTR_POWER_LINE_FREQUENCY", "50 {50, 60} Hz"),
                                 ("QVAMPORA_ATTR_LCR_DC_BIAS_AUTOMATIC_LEVEL_CONTROL", "0 {0}"),
                                 ("QVAMPORA_ATTR_AUTO_ZERO", "QVAMPORA_VAL_AUTO_ZERO_ONCE {0, 1, 1024}")]:
            with self.subTest(f"{attribute} {value}"):
                code, err, _ = generate(replace_line(text, attribute, value))
                self.assertEqual(code, 0, err)

    def test_document_attributes_must_be_settable_of_their_scope(self):
        cases = {
            "read-only": "1150056 | FETCH_BACKLOG | 1 | 2\n",
            "another type": "1250003 | OVP_LIMIT | 1 | 2\n",
            "another scope": "1150073 | SELF_CALIBRATION_PERSISTENCE | 1 | 2\n",
            "unknown": "1159999 | NOTHING | 1 | 2\n",
            "another value after a reset": "1150073 | SELF_CALIBRATION_PERSISTENCE | 1 | 1 | 1046\n",
        }
        for name, documents in cases.items():
            code, err, _ = generate(tree_defaults(), documents)
            self.assertNotEqual(code, 0, name)
            self.assertRegex(err, r"^gen_simulated_attributes: \S*documents\.txt:1: ", name)
        code, err, _ = generate(tree_defaults(), "1150073 | SELF_CALIBRATION_PERSISTENCE | 1 | 1 | 1045\n")
        self.assertEqual(code, 0, err)

    def test_a_routed_attribute_without_a_line_is_named_where_the_routing_list_has_it(self):
        code, err, _ = generate(line_of("IVIDCPWR_ATTR_OVP_LIMIT").sub("", tree_defaults()))
        self.assertNotEqual(code, 0)
        self.assertRegex(err, r"^gen_simulated_attributes: \S*attribute_routing\.txt:\d+: IVIDCPWR_ATTR_OVP_LIMIT "
                              r"has a type here but no line in \S*defaults\.txt")


if __name__ == "__main__":
    unittest.main()
