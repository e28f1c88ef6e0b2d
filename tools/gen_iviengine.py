#!/usr/bin/env python3
"""Generates the IVI engine binding from the engine catalogue.

Inputs:
  --catalogue   tools/iviengine/catalogue.txt: every engine function in binding-table order
  --implemented standins/ivi/implemented.txt: functions the stand-in engine implements
  --out         output directory (the build's generated folder)

Outputs (below --out):
  ivi/iviengine.h                      C prototypes of the engine
  koivi/iviwrapper_interface.inc       pure virtual operations of koivi::IviWrapperInterface
  koivi/iviwrapper_operations.inc      operation declarations of koivi::IviWrapper
  koivi/iviwrapper_bodies.inc          operation bodies of koivi::IviWrapper
  ivistandin/engine_functions.h        function indices and the stand-in's implementation prototypes
  ivistandin/exports.cpp               the exported C functions of the stand-in engine

Standard library only. Outputs are rewritten only when their content changes, so a
catalogue edit rebuilds only what it touches.
"""

import argparse
import os
import re
import sys

from function_catalogue import data_lines

KINDS = ("guarded", "strsize", "plain", "engine")

# Fixed facts of the engine interface the wrapper is built against; the generator refuses
# a catalogue that breaks them rather than emitting a wrapper with shifted slots.
EXPECTED_FUNCTIONS = 234
EXPECTED_OPERATIONS = 232
EXPECTED_KIND_COUNTS = {"guarded": 202, "strsize": 6, "plain": 24, "engine": 2}
EXPECTED_SESSIONLESS_OPERATIONS = 42

PROTO_RE = re.compile(r"^(?P<ret>[A-Za-z_][A-Za-z0-9_]*\**)\s+(?P<name>[A-Za-z_][A-Za-z0-9_]*)\((?P<params>.*)\)$")
PARAM_RE = re.compile(r"^(?P<type>[A-Za-z_][A-Za-z0-9_ ]*?\**)\s*(?P<name>[A-Za-z_][A-Za-z0-9_]*)$")


class CatalogueError(Exception):
    pass


class Param:
    def __init__(self, ctype, name):
        self.ctype = ctype
        self.name = name

    def decl(self):
        return f"{self.ctype} {self.name}"


class Function:
    def __init__(self, index, kind, session, ret, name, params, line):
        self.index = index
        self.kind = kind
        self.session = session
        self.ret = ret
        self.name = name
        self.params = params
        self.line = line

    @property
    def is_operation(self):
        return self.kind != "engine"

    @property
    def op_name(self):
        # The class-driver functions keep their full names; the engine's lose "Ivi_".
        return self.name[4:] if self.name.startswith("Ivi_") else self.name

    @property
    def takes_raw_status(self):
        return self.kind in ("guarded", "strsize")

    def op_params(self):
        params = self.params[1:] if self.session else list(self.params)
        return params

    def op_decl_params(self):
        decls = [p.decl() for p in self.op_params()]
        if self.takes_raw_status:
            decls.append("ViInt32 rawStatus")
        return ", ".join(decls)

    def c_params(self):
        return ", ".join(p.decl() for p in self.params) if self.params else "void"

    def unnamed_c_params(self):
        return ", ".join(p.ctype for p in self.params) if self.params else "void"

    def engine_call(self, session_expr):
        args = [p.name for p in self.op_params()]
        if self.session:
            args.insert(0, session_expr)
        return f"::{self.name}({', '.join(args)})"


def parse_params(text, line):
    text = text.strip()
    if text in ("", "void"):
        return []
    params = []
    for raw in text.split(","):
        m = PARAM_RE.match(raw.strip())
        if not m:
            raise CatalogueError(f"line {line}: cannot read parameter '{raw.strip()}'")
        ctype = re.sub(r"\s+", " ", m.group("type").strip())
        params.append(Param(ctype, m.group("name")))
    names = [p.name for p in params]
    if len(set(names)) != len(names):
        raise CatalogueError(f"line {line}: duplicate parameter names")
    if "rawStatus" in names:
        raise CatalogueError(f"line {line}: 'rawStatus' is reserved for the wrapper")
    return params


def read_catalogue(path):
    functions = []
    for lineno, line in data_lines(path):
        parts = line.split(None, 2)
        if len(parts) != 3:
            raise CatalogueError(f"{path}:{lineno}: expected KIND SESSION PROTOTYPE")
        kind, session, proto = parts
        if kind not in KINDS:
            raise CatalogueError(f"{path}:{lineno}: unknown kind '{kind}'")
        if session not in ("vi", "-"):
            raise CatalogueError(f"{path}:{lineno}: session column must be 'vi' or '-'")
        m = PROTO_RE.match(proto)
        if not m:
            raise CatalogueError(f"{path}:{lineno}: cannot read prototype '{proto}'")
        params = parse_params(m.group("params"), lineno)
        fn = Function(len(functions), kind, session == "vi", m.group("ret"), m.group("name"), params, lineno)
        if fn.session and (not params or params[0].ctype != "ViSession" or params[0].name != "vi"):
            raise CatalogueError(f"{path}:{lineno}: a session function takes 'ViSession vi' first")
        if not fn.session and params and params[0].name == "vi":
            raise CatalogueError(f"{path}:{lineno}: 'vi' first but marked as taking no session")
        if fn.takes_raw_status and fn.ret != "ViStatus":
            raise CatalogueError(f"{path}:{lineno}: {kind} functions return ViStatus")
        if fn.kind == "strsize" and not any(p.name == "bufferSize" for p in params):
            raise CatalogueError(f"{path}:{lineno}: string-size functions take 'bufferSize'")
        functions.append(fn)
    names = [f.name for f in functions]
    dupes = sorted({n for n in names if names.count(n) > 1})
    if dupes:
        raise CatalogueError(f"{path}: listed twice: {', '.join(dupes)}")
    return functions


def check_catalogue(functions):
    problems = []
    if len(functions) != EXPECTED_FUNCTIONS:
        problems.append(f"{len(functions)} functions, expected {EXPECTED_FUNCTIONS}")
    ops = [f for f in functions if f.is_operation]
    if len(ops) != EXPECTED_OPERATIONS:
        problems.append(f"{len(ops)} wrapper operations, expected {EXPECTED_OPERATIONS}")
    for kind, expected in EXPECTED_KIND_COUNTS.items():
        n = sum(1 for f in functions if f.kind == kind)
        if n != expected:
            problems.append(f"{n} functions of kind {kind}, expected {expected}")
    sessionless = sum(1 for f in ops if not f.session)
    if sessionless != EXPECTED_SESSIONLESS_OPERATIONS:
        problems.append(f"{sessionless} operations without session, expected {EXPECTED_SESSIONLESS_OPERATIONS}")
    if problems:
        raise CatalogueError("catalogue does not describe the engine interface: " + "; ".join(problems))


def read_implemented(path, functions):
    known = {f.name for f in functions}
    implemented = set()
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line not in known:
                raise CatalogueError(f"{path}:{lineno}: '{line}' is not in the catalogue")
            implemented.add(line)
    return implemented


HEADER_NOTE = "// Generated by tools/gen_iviengine.py from tools/iviengine/catalogue.txt. Do not edit.\n"


def gen_engine_header(functions):
    out = [HEADER_NOTE, "#ifndef QV_IVI_IVIENGINE_H\n#define QV_IVI_IVIENGINE_H\n\n",
           '#include "ivi/ivitypes.h"\n\n',
           "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n"]
    for f in functions:
        out.append(f"IVI_ENGINE_API {f.ret} {f.name}({f.c_params()});\n")
    out.append("\n#ifdef __cplusplus\n}\n#endif\n\n")
    out.append(f"#define IVI_ENGINE_FUNCTION_COUNT {len(functions)}\n\n#endif\n")
    return "".join(out)


def gen_operation_declarations(functions, head, prefix, suffix):
    out = [HEADER_NOTE, head]
    for f in functions:
        if f.is_operation:
            out.append(f"{prefix}{f.ret} {f.op_name}({f.op_decl_params()}){suffix};\n")
    return "".join(out)


def gen_interface_inc(functions):
    return gen_operation_declarations(
        functions, "// Slot order: the engine functions in binding-table order.\n", "virtual ", " = 0")


def gen_operations_inc(functions):
    return gen_operation_declarations(functions, "", "", " override")


def gen_bodies_inc(functions):
    # Each guarded or string-size body names its own raise site: the macro expands
    # __LINE__ on the body's own line.
    out = [HEADER_NOTE]
    for f in functions:
        if not f.is_operation:
            continue
        call = f.engine_call("session_")
        out.append(f"\n{f.ret} IviWrapper::{f.op_name}({f.op_decl_params()}) {{\n")
        if f.kind == "guarded":
            out.append(f"    const ViStatus status = {call};\n")
            out.append("    return checkGuarded(status, rawStatus, KOIVI_IVIWRAPPER_SITE());\n")
        elif f.kind == "strsize":
            out.append(f"    const ViStatus status = {call};\n")
            out.append("    return checkStringSize(status, rawStatus, KOIVI_IVIWRAPPER_SITE());\n")
        else:
            out.append(f"    return {call};\n")
        out.append("}\n")
    return "".join(out)


def gen_standin_header(functions, implemented):
    out = [HEADER_NOTE, "#pragma once\n\n", '#include "ivi/ivitypes.h"\n\n', "namespace ivistandin {\n\n"]
    out.append(f"constexpr int kFunctionCount = {len(functions)};\n\n")
    out.append("// Index of every engine function, in binding-table order.\nenum FunctionIndex : int {\n")
    for f in functions:
        out.append(f"    kFn_{f.name} = {f.index},\n")
    out.append("};\n\n")
    out.append("// Names of the engine functions by index.\nextern const char* const kFunctionNames[kFunctionCount];\n\n")
    out.append("// What the stand-in engine really does; every other function reports that the engine\n"
               "// does not support it.\nnamespace engine {\n")
    for f in functions:
        if f.name in implemented:
            out.append(f"{f.ret} {f.name}({f.c_params()});\n")
    out.append("}  // namespace engine\n\n}  // namespace ivistandin\n")
    return "".join(out)


def gen_standin_exports(functions, implemented):
    out = [HEADER_NOTE, '#include "ivi/iviengine.h"\n', '#include "ivistandin/engine_functions.h"\n',
           '#include "ivistandin_dispatch.h"\n\n', "namespace ivistandin {\n",
           "const char* const kFunctionNames[kFunctionCount] = {\n"]
    for f in functions:
        out.append(f'    "{f.name}",\n')
    out.append("};\n}  // namespace ivistandin\n\n")
    for f in functions:
        if f.name in implemented:
            args = ", ".join(p.name for p in f.params)
            out.append(f"extern \"C\" IVI_ENGINE_API {f.ret} {f.name}({f.c_params()}) {{\n")
            out.append(f"    return ivistandin::dispatch<{f.ret}>(ivistandin::kFn_{f.name}, [&] {{ "
                       f"return ivistandin::engine::{f.name}({args}); }});\n}}\n\n")
        else:
            out.append(f"extern \"C\" IVI_ENGINE_API {f.ret} {f.name}({f.unnamed_c_params()}) {{\n")
            out.append(f"    return ivistandin::notSupported<{f.ret}>(ivistandin::kFn_{f.name});\n}}\n\n")
    return "".join(out)


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--catalogue", required=True)
    ap.add_argument("--implemented", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv)
    try:
        functions = read_catalogue(args.catalogue)
        check_catalogue(functions)
        implemented = read_implemented(args.implemented, functions)
    except (CatalogueError, OSError) as e:
        print(f"gen_iviengine: {e}", file=sys.stderr)
        return 1
    outputs = {
        "ivi/iviengine.h": gen_engine_header(functions),
        "koivi/iviwrapper_interface.inc": gen_interface_inc(functions),
        "koivi/iviwrapper_operations.inc": gen_operations_inc(functions),
        "koivi/iviwrapper_bodies.inc": gen_bodies_inc(functions),
        "ivistandin/engine_functions.h": gen_standin_header(functions, implemented),
        "ivistandin/exports.cpp": gen_standin_exports(functions, implemented),
    }
    for rel, text in outputs.items():
        write_if_changed(os.path.join(args.out, rel), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
