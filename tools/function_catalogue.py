"""Reader of the function catalogue (tools/catalogue/): functions, attributes and the driver table.

This module is what generators import to learn about the C functions of the two libraries. It
reads the data files, checks them against the fixed facts of the plug-in contract and resolves
every parameter's call-log records, so a generator never parses a prototype itself.

    import function_catalogue as fc
    cat = fc.load(catalogue_dir)           # tools/catalogue
    for fn in cat.functions:               # file order
        fn.name, fn.family, fn.entry, fn.body, fn.traced, fn.trace_number, fn.traced_name
        fn.entry_name                      # name in the plug-in list ("ConfigureSourceMode")
        fn.operation_name                  # table operation name (entry name without "qvAmpora_")
        fn.zel_name                        # libqvamporazel's export, or None
        fn.site_file, fn.site_line         # 0xBFFA0011 report site, or None where not fixed
        fn.c_declaration()                 # "ViStatus qvAmpora_X(ViSession vi, ...)"
        for p in fn.params:
            p.name, p.ctype, p.direction, p.c_decl(), p.pointer_type()
            p.input_record, p.output_record   # Record or None (see Record)
    cat.family("public")                   # entries of one list, in entry order
    cat.exports_qvampora, cat.exports_qvamporazel
    cat.driver_table                       # 248 Function objects in table order
    cat.attributes                         # [(identifier, name)]
    cat.status_codes, cat.values           # [(value, name)] of the public header

Standard library only.
"""

import os
import re

FAMILIES = ("public", "gx", "obsolete", "remote", "private", "hidden", "internal", "rtindex")

# Entries of each plug-in function list.
FAMILY_SIZES = {"public": 166, "gx": 16, "obsolete": 7, "remote": 16, "private": 37, "hidden": 6,
                "internal": 1, "rtindex": 1}

# The source unit named in the reports of the generated bodies of each family.
FAMILY_SOURCE = {"public": "dvl/qvampora", "gx": "dvl/qvamporaGx", "obsolete": "dvl/qvamporaObsolete",
                 "remote": "dvl/qvamporaRemoteDebug", "private": "dvl/qvamporaPrivate",
                 "hidden": "dvl/qvamporaHidden"}

BODIES = ("gen", "hand", "entry")
FLAGS = ("zel", "dummyattr", "noheader")

# Standard element size and byte count of the record codes.
CODE_SIZES = {1: (2, 2), 3: (4, 4), 7: (2, 2), 14: (8, 8), 15: (8, 8), 19: (8, 8), 21: (2, 2),
              23: (4, 4), 24: (8, 8), 29: (4, 4), 35: (4, 4), 36: (8, 8), 97: (8, 8)}
# The code of a value by its IVI type.
TYPE_CODES = {"ViSession": 35, "ViInt32": 3, "ViReal64": 19, "ViBoolean": 21, "ViInt16": 7,
              "ViInt64": 97, "ViAttr": 29, "ViUInt32": 1, "ViStatus": 23}

EXPECTED_EXPORTS_QVAMPORA = 251
EXPECTED_EXPORTS_QVAMPORAZEL = 193
EXPECTED_DRIVER_TABLE = 248
EXPECTED_DRIVER_TABLE_DISTINCT = 242
EXPECTED_ATTRIBUTES = 218


class CatalogueError(Exception):
    pass


class Record:
    """One call-log record of a parameter.

    kind: "value" (data at the parameter or the caller's pointer), "text" (a NUL-terminated text,
    code 45; an input's null pointer is recorded as 14 8/8), "pointer" (the pointer value, 8/8),
    "bytes" (code 12, element size 1, byte count the value of `count`), "array" (element size
    `element_size`, byte count element_size * *count, only when `count` is not null), "gxarray"
    (a graphical-host array handle).
    """

    def __init__(self, kind, label, code, element_size=None, byte_count=None, count=None):
        self.kind = kind
        self.label = label
        self.code = code
        self.element_size = element_size
        self.byte_count = byte_count
        self.count = count

    def __repr__(self):
        return (f"Record({self.kind}, {self.label!r}, {self.code}, {self.element_size}, "
                f"{self.byte_count}, {self.count})")


class Param:
    def __init__(self, base, array, const, pointer, name, attrs, where):
        self.base = base          # "ViReal64", "QVGxArrayHandle", "qverr::Status"
        self.array = array        # None, "" or a size text
        self.const = const
        self.pointer = pointer    # "", "*" or "&"
        self.name = name
        self.direction = "in"
        self.rec = None
        self.ret = None
        self.label = name
        self.retlabel = None
        self.secret = False
        for a in attrs:
            if a in ("in", "out", "inout"):
                self.direction = a
            elif a == "secret":
                self.secret = True
            elif a.startswith("rec="):
                self.rec = a[4:]
            elif a.startswith("ret="):
                self.ret = a[4:]
            elif a.startswith("label="):
                self.label = a[6:]
            elif a.startswith("retlabel="):
                self.retlabel = a[9:]
            else:
                raise CatalogueError(f"{where}: unknown parameter attribute '{a}'")
        self.input_record = None
        self.output_record = None

    @property
    def ctype(self):
        """The type as the catalogue writes it ("const ViReal64[]", "ViChar[256]", "ViInt32*")."""
        text = ("const " if self.const else "") + self.base + self.pointer
        if self.array is not None:
            text += f"[{self.array}]"
        return text

    def c_decl(self):
        const = "const " if self.const else ""
        if self.array is not None:
            return f"{const}{self.base} {self.name}[{self.array}]"
        return f"{const}{self.base}{self.pointer} {self.name}"

    def pointer_type(self):
        """The type of the parameter once arrays have decayed to pointers."""
        const = "const " if self.const else ""
        if self.array is not None:
            return f"{const}{self.base}*"
        return f"{const}{self.base}{self.pointer}"


class Function:
    def __init__(self, lineno, family, entry, body, trace, flags, site, ret, name, params):
        self.lineno = lineno
        self.family = family
        self.entry = entry
        self.body = body
        self.flags = flags
        self.ret = ret
        self.name = name
        self.params = params
        self.trace_number = None
        self.traced_name = None
        if trace != "-":
            number, _, other = trace.partition("@")
            self.trace_number = int(number)
            self.traced_name = other or name
        self.site_file = None
        self.site_line = None
        if site != "-":
            file_part, _, line_part = site.rpartition(":")
            self.site_file = file_part
            self.site_line = int(line_part)

    @property
    def traced(self):
        return self.trace_number is not None

    @property
    def exported(self):
        return self.body != "entry"

    @property
    def in_header(self):
        return self.exported and "noheader" not in self.flags

    @property
    def entry_name(self):
        """The entry's name in its plug-in function list."""
        if self.family == "none":
            return None
        if self.body == "entry":
            return self.name
        if self.family == "gx" and self.name.startswith("Gx_qvAmpora_"):
            return self.name[len("Gx_qvAmpora_"):]
        if self.family == "gx":
            return self.name  # entries 12 and 13 keep "qvAmpora_" inside the name
        return self.name[len("qvAmpora_"):]

    @property
    def operation_name(self):
        """The name of the table operations has<Name>() and <Name>()."""
        name = self.entry_name
        if name is not None and name.startswith("qvAmpora_"):
            return name[len("qvAmpora_"):]
        return name

    @property
    def zel_name(self):
        if "zel" not in self.flags:
            return None
        if self.family == "internal":
            return "qvAmporaZel_" + self.entry_name
        if self.family == "gx":
            return "Gx_qvAmporaZel_" + self.entry_name
        return "qvAmporaZel_" + self.entry_name

    @property
    def session_param(self):
        """The parameter that names the session (the fourth of IviInit), or None."""
        for p in self.params:
            if p.name == "vi" and p.base == "ViSession" and not p.pointer:
                return p
        return None

    def c_params(self):
        return ", ".join(p.c_decl() for p in self.params) if self.params else "void"

    def c_declaration(self, name=None):
        return f"{self.ret} {name or self.name}({self.c_params()})"

    def pointer_types(self):
        return ", ".join(p.pointer_type() for p in self.params) if self.params else ""


class Catalogue:
    def __init__(self, functions, attributes, driver_table):
        self.functions = functions
        self.attributes = attributes
        self.driver_table = driver_table
        self.by_name = {f.name: f for f in functions if f.exported}

    def family(self, family):
        rows = [f for f in self.functions if f.family == family]
        return sorted(rows, key=lambda f: f.entry)

    @property
    def exports_qvampora(self):
        return [f.name for f in self.functions if f.exported]

    @property
    def exports_qvamporazel(self):
        return [f.zel_name for f in self.functions if f.zel_name]


PARAM_RE = re.compile(r"^(?P<const>const\s+)?(?P<base>[A-Za-z_][A-Za-z0-9_:]*)\s*(?P<ptr>[*&]?)"
                      r"(?:\[(?P<array>[0-9]*)\])?\s+(?P<name>[A-Za-z_][A-Za-z0-9_]*)"
                      r"\s*(?:\{(?P<attrs>[^}]*)\})?$")
PROTO_RE = re.compile(r"^(?P<ret>[A-Za-z_][A-Za-z0-9_:]*\**)\s+(?P<name>[A-Za-z_][A-Za-z0-9_]*)\((?P<params>.*)\)$")


def split_params(text):
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur)
    return [p.strip() for p in parts]


def parse_param(text, where):
    m = PARAM_RE.match(text)
    if not m:
        raise CatalogueError(f"{where}: cannot read parameter '{text}'")
    attrs = (m.group("attrs") or "").split()
    return Param(m.group("base"), m.group("array"), bool(m.group("const")), m.group("ptr"),
                 m.group("name"), attrs, where)


def parse_line(line, lineno, path):
    where = f"{path}:{lineno}"
    cols = line.split(None, 6)
    if len(cols) != 7:
        raise CatalogueError(f"{where}: expected FAMILY ENTRY BODY TRACE FLAGS SITE PROTOTYPE")
    family, entry, body, trace, flags, site, proto = cols
    if family not in FAMILIES and family != "none":
        raise CatalogueError(f"{where}: unknown family '{family}'")
    if (family == "none") != (entry == "-"):
        raise CatalogueError(f"{where}: an entry number goes with a family, '-' with none")
    entry = None if entry == "-" else int(entry)
    if body not in BODIES:
        raise CatalogueError(f"{where}: unknown body '{body}'")
    if not re.match(r"^(-|\d+(@[A-Za-z_][A-Za-z0-9_]*)?)$", trace):
        raise CatalogueError(f"{where}: trace must be '-', a number or number@name")
    flag_list = [] if flags == "-" else flags.split(",")
    for fl in flag_list:
        if fl not in FLAGS:
            raise CatalogueError(f"{where}: unknown flag '{fl}'")
    if site != "-" and not re.match(r"^[A-Za-z_/]+:\d+$", site):
        raise CatalogueError(f"{where}: site must be '-' or file:line")
    m = PROTO_RE.match(proto.strip())
    if not m:
        raise CatalogueError(f"{where}: cannot read prototype")
    params = [parse_param(p, where) for p in split_params(m.group("params"))]
    names = [p.name for p in params]
    if len(set(names)) != len(names):
        raise CatalogueError(f"{where}: a parameter name stands twice")
    fn = Function(lineno, family, entry, body, trace, flag_list, site, m.group("ret"), m.group("name"), params)
    for p in params:
        resolve_records(fn, p, where)
    return fn


def parse_form(form, p, fn, where, output):
    """Turns a record form of the catalogue into a Record (None for "-")."""
    if form == "-":
        return None
    label = ("*" + p.label) if output and p.array is None and p.pointer == "*" else p.label
    if output and p.retlabel is not None:
        label = p.retlabel
    if form == "text":
        return Record("text", p.label, 45)
    m = re.match(r"^ptr:(\d+)$", form)
    if m:
        return Record("pointer", p.label, int(m.group(1)), 8, 8)
    m = re.match(r"^bytes:(\w+)$", form)
    if m:
        check_count_param(fn, m.group(1), where)
        return Record("bytes", p.label, 12, 1, None, m.group(1))
    m = re.match(r"^array:(\d+):(\d+):(\w+)$", form)
    if m:
        check_count_param(fn, m.group(3), where)
        return Record("array", p.label, int(m.group(1)), int(m.group(2)), None, m.group(3))
    m = re.match(r"^gxarray:(\d+):(\d+)$", form)
    if m:
        return Record("gxarray", p.label, int(m.group(1)), int(m.group(2)))
    m = re.match(r"^(\d+)(?:/(\d+)/(\d+))?$", form)
    if m:
        code = int(m.group(1))
        if code == 45:
            return Record("text", p.label, 45)
        if m.group(2):
            return Record("value", label, code, int(m.group(2)), int(m.group(3)))
        if code not in CODE_SIZES:
            raise CatalogueError(f"{where}: code {code} has no standard size; write CODE/ES/BC")
        es, bc = CODE_SIZES[code]
        if output and code == 1:
            es, bc = 4, 4
        return Record("value", label, code, es, bc)
    raise CatalogueError(f"{where}: cannot read record form '{form}' of {p.name}")


def check_count_param(fn, name, where):
    if name not in [q.name for q in fn.params]:
        raise CatalogueError(f"{where}: record sized by unknown parameter '{name}'")


def default_input_form(p):
    if p.direction == "out":
        return "-"
    if p.base == "ViConstString" or (p.base == "ViChar" and p.const and p.pointer):
        return "45"
    if p.array is not None and p.const:
        return f"ptr:{TYPE_CODES.get(p.base, 15)}"
    if p.base == "ViAddr" and not p.pointer:
        return "ptr:15"
    if not p.pointer and p.array is None and p.base in TYPE_CODES:
        return str(TYPE_CODES[p.base])
    return "-"


def default_output_form(p):
    if p.direction == "in":
        return "-"
    if p.base == "ViChar" and p.array is not None:
        return "text"
    if p.pointer == "*" and p.array is None and p.base in TYPE_CODES:
        return str(TYPE_CODES[p.base])
    return "-"


def resolve_records(fn, p, where):
    if not fn.traced:
        return
    p.input_record = parse_form(p.rec if p.rec is not None else default_input_form(p), p, fn, where, False)
    p.output_record = parse_form(p.ret if p.ret is not None else default_output_form(p), p, fn, where, True)


def data_lines(path, keep_blanks=False):
    """(line number, text) of every line that is neither blank nor a "#" comment.

    The text is stripped of white space at both ends; with keep_blanks only the line end
    goes, for files whose tab-separated columns may end in blanks or be empty."""
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            if keep_blanks:
                line = raw.rstrip("\n")
                if line.strip() and not line.startswith("#"):
                    yield lineno, line
                continue
            line = raw.strip()
            if line and not line.startswith("#"):
                yield lineno, line


def read_functions(path):
    return [parse_line(line, lineno, path) for lineno, line in data_lines(path)]


def read_attributes(path):
    attributes = []
    for lineno, line in data_lines(path):
        parts = line.split()
        if len(parts) != 2 or not parts[0].isdigit():
            raise CatalogueError(f"{path}:{lineno}: expected IDENTIFIER NAME")
        attributes.append((int(parts[0]), parts[1]))
    return attributes


def read_named_values(path):
    """Lines of "VALUE NAME" (VALUE decimal or 0x hexadecimal) in file order."""
    values = []
    for lineno, line in data_lines(path):
        parts = line.split()
        if len(parts) != 2 or not re.match(r"^[A-Z][A-Z0-9_]*$", parts[1]):
            raise CatalogueError(f"{path}:{lineno}: expected VALUE NAME")
        values.append((int(parts[0], 0), parts[1]))
    names = [n for _, n in values]
    if len(set(names)) != len(names):
        raise CatalogueError(f"{path}: a name stands twice")
    return values


def read_names(path):
    return [line for _, line in data_lines(path)]


def check(cat):
    """Refuses a catalogue that breaks the fixed facts of the plug-in contract."""
    problems = []
    names = [f.name for f in cat.functions if f.exported]
    dupes = sorted({n for n in names if names.count(n) > 1})
    if dupes:
        problems.append("listed twice: " + ", ".join(dupes))
    for family, size in FAMILY_SIZES.items():
        entries = [f.entry for f in cat.family(family)]
        if entries != list(range(size)):
            problems.append(f"family {family}: entries {entries[:3]}... are not 0..{size - 1}")
    for f in cat.functions:
        where = f"line {f.lineno}"
        if f.body == "entry" and f.family == "none":
            problems.append(f"{where}: a list entry needs a family")
        if f.exported and f.family not in ("none", "internal", "rtindex"):
            expected = "Gx_qvAmpora_" if f.family == "gx" and f.name.startswith("Gx_") else "qvAmpora_"
            if not f.name.startswith(expected):
                problems.append(f"{where}: export {f.name} lacks its prefix")
        if "dummyattr" in f.flags and not f.traced:
            problems.append(f"{where}: dummyattr on a function that is not logged")
        if f.body == "gen" and f.family in FAMILY_SOURCE and f.site_file not in (None, FAMILY_SOURCE[f.family]):
            problems.append(f"{where}: generated body reports from {f.site_file}")
        if f.exported and f.ret not in ("ViStatus", "void") and "noheader" not in f.flags:
            problems.append(f"{where}: exports return ViStatus")
    # A trace number names one traced name; the graphical-host twins reuse their twin's pair.
    numbers = {}
    for f in cat.functions:
        if f.traced:
            owner = numbers.setdefault(f.trace_number, f.traced_name)
            if owner != f.traced_name:
                problems.append(f"trace number {f.trace_number} of {f.traced_name} also names {owner}")
            twin = cat.by_name.get(f.traced_name)
            if twin is not None and twin.trace_number != f.trace_number:
                problems.append(f"{f.name}: logged as {f.traced_name} under another number")
    if len(cat.exports_qvampora) != EXPECTED_EXPORTS_QVAMPORA:
        problems.append(f"{len(cat.exports_qvampora)} exports of libqvampora, expected {EXPECTED_EXPORTS_QVAMPORA}")
    if len(cat.exports_qvamporazel) != EXPECTED_EXPORTS_QVAMPORAZEL:
        problems.append(f"{len(cat.exports_qvamporazel)} exports of libqvamporazel, "
                        f"expected {EXPECTED_EXPORTS_QVAMPORAZEL}")
    for name in getattr(cat, "unknown_driver_names", []):
        problems.append(f"driver table: {name} is not an export of libqvampora")
    if len(cat.driver_table) != EXPECTED_DRIVER_TABLE:
        problems.append(f"driver table has {len(cat.driver_table)} positions")
    if len({f.name for f in cat.driver_table}) != EXPECTED_DRIVER_TABLE_DISTINCT:
        problems.append("driver table does not hold 242 distinct names")
    ids = [a for a, _ in cat.attributes]
    if len(ids) != EXPECTED_ATTRIBUTES or ids != sorted(set(ids)):
        problems.append("attributes: 218 identifiers in rising order expected")
    if problems:
        raise CatalogueError("catalogue does not describe the driver: " + "; ".join(problems))


def load(directory):
    functions = read_functions(os.path.join(directory, "functions.txt"))
    by_name = {f.name: f for f in functions if f.exported}
    table, unknown = [], []
    for name in read_names(os.path.join(directory, "driver_table.txt")):
        if name in by_name:
            table.append(by_name[name])
        else:
            unknown.append(name)
    cat = Catalogue(functions, read_attributes(os.path.join(directory, "attributes.txt")), table)
    cat.unknown_driver_names = unknown
    cat.status_codes = read_named_values(os.path.join(directory, "status_codes.txt"))
    cat.values = read_named_values(os.path.join(directory, "values.txt"))
    check(cat)
    return cat
