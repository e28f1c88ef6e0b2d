#!/usr/bin/env python3
"""Independent-channels session: interface, declarations and generated operations.

Reads tools/catalogue/session_operations.txt (one row per operation of the session, in the
interface's order) with the function catalogue, checks every row's parameter kinds against the
child function's prototype, and writes under <out>/session/:

    session_interface.h        qvamporazel::SessionInterface, every operation pure
    session_declarations.inc   the operations as members of qvamporazel::Session
    operations_<k>.inc         the bodies of the generated operations, in parts
    test_fake_library.h        a fake of the driver table for tests (every position)
    test_operation_calls.inc   one call of every generated operation with fixed arguments (tests)

Standard library only.
"""

import argparse
import os
import re
import sys

import function_catalogue as fc
import gen_iviengine

SELECTORS = {"all": "all", "device": "device", "first": "first", "single": "singleDeviceOnly",
             "channel": "channel", "channels": "channels"}
MERGES = ("none", "copy", "equal", "sum", "or", "writeback", "textsize", "arraysize", "bytes", "firstrecord")
PARTS = 4

# Scalar input kinds: catalogue types accepted and the value type of the parameter kind.
INPUTS = {"i32": (("ViInt32", "ViStatus"), "ViInt32"), "u32": (("ViUInt32", "ViAttr"), "ViUInt32"),
          "i64": (("ViInt64",), "ViInt64"), "bool": (("ViBoolean",), "ViBoolean"),
          "f64": (("ViReal64",), "ViReal64"), "str": (("ViConstString",), "ViConstString"),
          "ptr": (("ViAddr",), "ViAddr")}
ARRAYS = {"f64[]": ("const ViReal64[]", "const ViReal64"), "i32[]": ("const ViInt32[]", "const ViInt32"),
          "spot[]": ("const QVLCRLoadCompensationSpot_struct[]", "const QVLCRLoadCompensationSpot_struct")}
CELLS = {"f64": "ViReal64", "bool": "ViBoolean", "u64": "ViUInt64", "i32": "ViInt32", "u32": "ViUInt32",
         "lcr": "QVLCRMeasurement_struct"}
SIZED = {">text[i32]": ("ViInt32", "ViChar[]", "ViInt32", "ViChar"),
         ">text[u32]": ("ViUInt32", "ViChar[]", "ViUInt32", "ViChar"),
         ">u32[u32]": ("ViUInt32", "ViAttr[]", "ViUInt32", "ViAttr"),
         ">bytes[i32]": ("ViInt32", "ViAddr", "ViInt32", "signed char")}
# Operations whose export returns the operation's result.
RESULT_OPERATIONS = 13


class Kind:
    """One per-child parameter kind and the prototype parameters it stands for."""

    def __init__(self, code, cpp, params, caller, output=None):
        self.code = code
        self.cpp = cpp            # the C++ kind type
        self.params = params      # catalogue parameters it covers
        self.caller = caller      # expression building the caller's side
        self.output = output      # None, "scalar", "text256", "sized", "cells"


class Operation:
    def __init__(self, lineno, name, body, result, selector, context, statuses, merge, kinds):
        self.lineno = lineno
        self.name = name
        self.body = body
        self.result = result
        self.selector = selector
        self.context = context
        self.statuses = statuses
        self.merge = merge
        self.kind_codes = kinds
        self.function = None
        self.kinds = []

    @property
    def function_name(self):
        if self.name.startswith("Gx_"):
            return "Gx_qvAmpora_" + self.name[3:]
        return "qvAmpora_" + self.name

    @property
    def args(self):
        return self.function.params[1:]

    @property
    def return_type(self):
        return "ViInt32" if self.result else "void"

    def signature(self, qualified=""):
        params = ", ".join(p.c_decl() for p in self.args)
        return f"{self.return_type} {qualified}{self.name}({params})"

    @property
    def has_channel(self):
        return any(k.code == "ch" for k in self.kinds)


def fail(where, text):
    raise fc.CatalogueError(f"{where}: {text}")


def read_operations(path):
    ops = []
    for lineno, line in fc.data_lines(path):
        cols = line.split()
        where = f"{path}:{lineno}"
        if len(cols) != 8:
            fail(where, "expected 8 columns")
        name, body, result, selector, context, statuses, merge, kinds = cols
        if body not in ("gen", "hand"):
            fail(where, f"unknown body '{body}'")
        if result not in ("int", "-"):
            fail(where, f"unknown result '{result}'")
        if body == "gen":
            if selector not in SELECTORS:
                fail(where, f"unknown selector '{selector}'")
            if context not in ("ctx", "-") or statuses not in ("warn", "errors") or merge not in MERGES:
                fail(where, "unknown channel flag, statuses or merge")
        elif (selector, context, statuses, merge, kinds) != ("-",) * 5:
            fail(where, "a hand-written operation has no dispatch choices")
        ops.append(Operation(lineno, name, body, result == "int", selector, context == "ctx",
                             statuses == "errors", merge, [] if kinds == "-" else split_kinds(kinds)))
    return ops


def split_kinds(text):
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur)
            cur = ""
        else:
            cur += ch
    out.append(cur)
    return out


def bind_kinds(op, where):
    """Matches the row's kinds against the prototype's parameters after the session handle."""
    params = list(op.args)
    i = 0

    def take(expected_types, direction):
        nonlocal i
        if i >= len(params):
            fail(where, f"{op.name}: more kinds than parameters")
        p = params[i]
        if p.ctype not in expected_types or (p.direction == "in") != (direction == "in"):
            fail(where, f"{op.name}: parameter '{p.name}' ({p.ctype}, {p.direction}) does not match the kind")
        i += 1
        return p

    for code in op.kind_codes:
        if code == "ch":
            p = take(("ViConstString",), "in")
            if p.name != "channelName":
                fail(where, f"{op.name}: the channel kind needs channelName, not '{p.name}'")
            op.kinds.append(Kind(code, "zel::RepeatedCapabilityParam", [p], "zel::RepeatedCapabilityParam()"))
        elif code in INPUTS:
            types, value = INPUTS[code]
            p = take(types, "in")
            if code == "str" and p.name == "channelName":
                fail(where, f"{op.name}: channelName is the channel kind")
            cpp = f"zel::InputScalarParam<{value}>"
            op.kinds.append(Kind(code, cpp, [p], f"{cpp}{{{p.name}}}"))
        elif code in ARRAYS:
            ctype, element = ARRAYS[code]
            p = take((ctype,), "in")
            cpp = f"zel::InputArrayParam<{element}>"
            op.kinds.append(Kind(code, cpp, [p], f"{cpp}{{{p.name}}}"))
        elif code == "bytes[]":
            p = take(("ViAddr",), "in")
            cpp = "zel::InputArrayParam<signed char>"
            op.kinds.append(Kind(code, cpp, [p], f"{cpp}{{static_cast<signed char*>({p.name})}}"))
        elif code.startswith(">") and code[1:] in CELLS and code != ">lcr":
            t = CELLS[code[1:]]
            p = take((t + "*",), "out")
            cpp = f"zel::OutputScalarParam<{t}>"
            op.kinds.append(Kind(code, cpp, [p], f"{cpp}({p.name})", "scalar"))
        elif code == ">text256":
            p = take(("ViChar[256]",), "out")
            cpp = "zel::OutputArrayWithFixedSizeParam<256, ViChar>"
            op.kinds.append(Kind(code, cpp, [p], f"{cpp}({p.name})", "text256"))
        elif code in SIZED:
            size_type, buffer_type, s_type, element = SIZED[code]
            size = take((size_type,), "in")
            buf = take((buffer_type,), "out")
            cpp = f"zel::OutputArrayParam<{s_type}, {element}>"
            pointer = f"static_cast<signed char*>({buf.name})" if element == "signed char" else buf.name
            op.kinds.append(Kind(code, cpp, [size, buf], f'{cpp}({size.name}, {pointer}, "{size.name}")', "sized"))
        elif code.startswith(">cells(") and code.endswith(")"):
            names = code[len(">cells("):-1].split(",")
            ps, types = [], []
            for n in names:
                if n not in CELLS:
                    fail(where, f"{op.name}: unknown cell type '{n}'")
                t = CELLS[n]
                ps.append(take((t + "*", t + "[]"), "out"))
                types.append(t)
            cpp = f"zel::PerChannelCells<{', '.join(types)}>"
            op.kinds.append(Kind(code, cpp, ps, f"{cpp}({', '.join(p.name for p in ps)})", "cells"))
        else:
            fail(where, f"{op.name}: unknown kind '{code}'")
    if i != len(params):
        fail(where, f"{op.name}: parameter '{params[i].name}' has no kind")


def check_operations(ops, cat, path):
    if len(ops) != 188:
        raise fc.CatalogueError(f"{path}: expected 188 operations, found {len(ops)}")
    generated = [op for op in ops if op.body == "gen"]
    if len(generated) != 153:
        raise fc.CatalogueError(f"{path}: expected 153 generated operations, found {len(generated)}")
    if sum(1 for op in ops if op.result) != RESULT_OPERATIONS:
        raise fc.CatalogueError(f"{path}: expected {RESULT_OPERATIONS} operations with a result")
    seen = set()
    for op in ops:
        where = f"{path}:{op.lineno}"
        if op.name in seen:
            fail(where, f"operation '{op.name}' listed twice")
        seen.add(op.name)
        fn = cat.by_name.get(op.function_name)
        if fn is None or "zel" not in fn.flags:
            fail(where, f"'{op.function_name}' is no function that libqvamporazel exports")
        if fn.session_param is None or fn.params[0].name != "vi":
            fail(where, f"'{op.function_name}' does not take the session first")
        op.function = fn
        if op.body == "gen":
            bind_kinds(op, where)
            outputs = [k for k in op.kinds if k.output]
            if (op.merge == "none") != (not outputs):
                fail(where, f"{op.name}: merge '{op.merge}' does not fit the outputs")
            if op.merge in ("equal", "sum", "or", "textsize", "arraysize", "bytes", "firstrecord") and len(outputs) != 1:
                fail(where, f"{op.name}: merge '{op.merge}' takes exactly one output")
            if op.merge == "writeback" and [k.output for k in outputs] != ["cells"]:
                fail(where, f"{op.name}: write-back needs one cell bundle")
            if op.result != (op.merge in ("textsize", "arraysize", "bytes", "firstrecord")):
                fail(where, f"{op.name}: only the size-returning merges give a result")
            if op.statuses != op.result:
                fail(where, f"{op.name}: the errors-only statuses belong to the size-returning operations")
    exported = {f.name for f in cat.functions if f.zel_name and f.family not in ("internal",)}
    missing = sorted(n for n in exported if n not in {op.function_name for op in ops}
                     and n not in ("qvAmpora_InitializeWithIndependentChannels", "qvAmpora_close",
                                   "Gx_qvAmpora_InitializeWithIndependentChannels", "Gx_qvAmpora_close"))
    if missing:
        raise fc.CatalogueError(f"{path}: exported functions without an operation: {', '.join(missing)}")


HEADER = "// Generated by tools/gen_session.py from tools/catalogue/session_operations.txt. Do not edit.\n"


def gen_interface(ops):
    out = [HEADER, "// Every operation of an independent-channels session, in declaration order.\n",
           "#pragma once\n\n#include \"qvAmpora.h\"\n\nnamespace qvamporazel {\n\n",
           "class SessionInterface {\n  public:\n    virtual ~SessionInterface() = default;\n"]
    for op in ops:
        out.append(f"    virtual {op.signature()} = 0;\n")
    out.append("};\n\n}  // namespace qvamporazel\n")
    return "".join(out)


def gen_declarations(ops):
    out = [HEADER]
    for op in ops:
        if op.body == "gen":
            out.append(f"    {op.signature()} override;\n")
    out.append("    // Written by hand.\n")
    for op in ops:
        if op.body == "hand":
            out.append(f"    {op.signature()} override;\n")
    return "".join(out)


# Operations that still answer once the children could not all be opened again: the caller
# needs them to learn what went wrong.
ANSWERED_AFTER_FAILED_REOPEN = ("error_message",)
# Operations whose text the session then gives in its own language where the driver's
# translator describes the code (Session::describeInSessionLanguage): the children were not
# opened with that language.
DESCRIBED_IN_SESSION_LANGUAGE = ("error_message",)
# An operation without an output changes its channels (a wait too: it takes the event it finds);
# one with an output asks them (the calibration steps that also answer address the first child
# alone, whose call never runs on a thread of its own).


# Operations whose children wait (for an event): the call gives the parent's lock back while they
# wait (Session::givingLockBackWhile).
WAITING_OPERATIONS = ("WaitForEvent", "WaitForEventWithChannels")


def effect(op):
    """What the operation does to its channels, as a call whose threads did not all start
    describes it."""
    return "zel::CallEffect::asks" if op.merge != "none" else "zel::CallEffect::changes"


def member_pointer(op):
    return f"&qvampora_wrapper::QVAmporaLibraryInterface::{op.function_name}"


def asks_kept_target(op):
    """A question with a channel text, scalar inputs and one scalar answer that the children
    must agree on: while an export keeps targets, a single child answers it directly."""
    kinds = op.kinds
    return (not op.statuses and not op.context and op.merge in ("equal", "copy")
            and not op.result and len(kinds) >= 2 and kinds[0].code == "ch"
            and kinds[-1].output == "scalar" and all(k.code in INPUTS for k in kinds[1:-1]))


def gen_body(op):
    kinds = op.kinds
    types = ", ".join(k.cpp for k in kinds)
    selector = f"*selectors_.{SELECTORS[op.selector]}"
    channel = "channelName" if op.has_channel else "\"\""
    lines = [f"{op.signature('Session::')} {{\n"]
    if op.name not in ANSWERED_AFTER_FAILED_REOPEN:
        lines.append("    refuseAfterFailedReopen();\n")
    if op.merge == "firstrecord":
        k = kinds[0]
        size, buf = (p.name for p in k.params)
        lines.append(f"    return firstRecord({selector}, {member_pointer(op)}, {size}, {buf});\n}}\n\n")
        return "".join(lines)
    if asks_kept_target(op):
        inputs = "".join(f", {k.params[0].name}" for k in kinds[1:-1])
        lines.append(f"    if (const KeptTarget* kept = keptTarget({selector}, channelName)) {{\n")
        lines.append(f"        askKept(*kept, {member_pointer(op)}, {kinds[-1].params[0].name}{inputs});\n")
        lines.append("        return;\n    }\n")
    lines.append(f"    dispatchMethods::Dispatch<{types}> d;\n" if types else
                 "    dispatchMethods::Dispatch<> d;\n")
    callers = "".join(f", {k.caller}" for k in kinds)
    lines.append(f"    run(d, {selector}, {channel}, {member_pointer(op)}, "
                 f"{'true' if op.statuses else 'false'}, {'true' if op.context else 'false'}, "
                 f"{effect(op)}, {'true' if op.name in WAITING_OPERATIONS else 'false'}{callers});\n")
    outputs = [(i + 1, k) for i, k in enumerate(kinds) if k.output]
    for index, k in outputs:
        names = [p.name for p in k.params]
        if op.merge == "copy":
            if k.output == "scalar":
                lines.append(f"    dispatchMethods::copyFirst<{index}>(d, {names[0]});\n")
            else:
                lines.append(f"    dispatchMethods::copyFirstText<{index}>(d, {names[0]});\n")
        elif op.merge == "equal":
            lines.append(f"    dispatchMethods::mergeEqual<{index}>(d, {k.caller});\n")
        elif op.merge == "sum":
            lines.append(f"    dispatchMethods::mergeSum<{index}>(d, {names[0]});\n")
        elif op.merge == "or":
            lines.append(f"    dispatchMethods::mergeOr<{index}>(d, {names[0]});\n")
        elif op.merge == "writeback":
            lines.append(f"    dispatchMethods::writeBack<{index}>(d, {k.caller});\n")
        elif op.merge in ("textsize", "arraysize"):
            lines.append(f"    auto caller = {k.caller};\n")
            lines.append(f"    return dispatchMethods::mergeSized<{index}>(d, caller);\n")
        elif op.merge == "bytes":
            lines.append(f"    return dispatchMethods::copyBytes<{index}>(d, {names[0]}, {names[1]});\n")
    if op.name in DESCRIBED_IN_SESSION_LANGUAGE:
        code = kinds[0].params[0].name
        text = outputs[0][1].params[0].name
        lines.append(f"    describeInSessionLanguage({code}, {text});\n")
    lines.append("}\n\n")
    return "".join(lines)


def gen_parts(ops):
    generated = [op for op in ops if op.body == "gen"]
    per = (len(generated) + PARTS - 1) // PARTS
    parts = []
    for k in range(PARTS):
        out = [HEADER, "// Included by zel/session/generatedOperations<k>.cpp inside namespace qvamporazel.\n\n"]
        for op in generated[k * per:(k + 1) * per]:
            out.append(gen_body(op))
        parts.append("".join(out))
    return parts


# ---- test support -------------------------------------------------------------------------------

def fake_param_line(fn, idx, p):
    """The fake's handling of one parameter of a driver-table function."""
    prev = fn.params[idx - 1] if idx > 0 else None
    if p.direction == "in":
        if p.base == "ViConstString" and p.name == "channelName":
            return f"        c.channel({p.name});\n"
        return f"        c.in(\"{p.name}\", {p.name});\n"
    sized = prev is not None and prev.direction == "in" and prev.base in ("ViInt32", "ViUInt32") and not prev.pointer
    if p.base == "ViChar" and p.array == "256":
        return f"        c.fixedText(\"{p.name}\", {p.name});\n"
    if p.base == "ViChar" and sized:
        return f"        c.text(\"{p.name}\", {prev.name}, {p.name});\n"
    if p.base == "ViAttr" and p.array is not None and sized:
        return f"        c.ids(\"{p.name}\", {prev.name}, {p.name});\n"
    if p.base == "ViAddr" and sized:
        return f"        c.bytes(\"{p.name}\", {prev.name}, {p.name});\n"
    return f"        c.out(\"{p.name}\", {p.name});\n"


def gen_fake_library(cat):
    rows = cat.driver_table
    seen = {}
    out = [HEADER, "// A driver table whose every position logs the call and answers as a scripted child.\n",
           "#pragma once\n\n#include \"catalogue/qvamporalibrary_table.h\"\n\nnamespace sessiontest {\n\n",
           "template <typename Children>\n",
           "class FakeLibrary final : public qvampora_wrapper::QVAmporaLibraryInterface {\n  public:\n",
           "    explicit FakeLibrary(Children& children) : children_(children) {}\n\n"]
    for pos, f in enumerate(rows):
        member = f.name if f.name not in seen else f"{f.name}_at{pos}"
        seen[f.name] = True
        out.append(f"    bool isLoaded_{member}() const override {{ return true; }}\n")
        params = ", ".join(p.c_decl() for p in f.params)
        out.append(f"    {f.ret} {member}({params}) const override {{\n")
        session = f.session_param
        vi = session.name if session is not None else "0"
        out.append(f"        auto c = children_.start(\"{f.name}\", {vi});\n")
        for idx, p in enumerate(f.params):
            if p is session:
                continue
            out.append(fake_param_line(f, idx, p))
        if f.ret == "void":
            out.append("        (void)children_.finish(c);\n    }\n")
        else:
            out.append(f"        return static_cast<{f.ret}>(children_.finish(c));\n    }}\n")
    out.append("\n  private:\n    Children& children_;\n};\n\n}  // namespace sessiontest\n")
    return "".join(out)


def gen_fake_engine(engine):
    out = [HEADER, "// An engine table that does nothing and answers 0: for sessions whose tests route the\n",
           "// engine's error information elsewhere.\n",
           "#pragma once\n\n#include \"catalogue/ivilibrary_table.h\"\n\nnamespace sessiontest {\n\n",
           "class IdleEngine final : public ivi_wrapper::IVILibraryInterface {\n  public:\n"]
    for f in engine:
        params = f.c_params()
        out.append(f"    bool isLoaded_{f.name}() const override {{ return true; }}\n")
        unnamed = f.unnamed_c_params()
        out.append(f"    {f.ret} {f.name}({'' if unnamed == 'void' else unnamed}) const override {{ ")
        out.append("}\n" if f.ret == "void" else f"return {{}}; }}\n")
    out.append("};\n\n}  // namespace sessiontest\n")
    return "".join(out)


# Fixed arguments of the test calls, by catalogue type.
TEST_INPUTS = {"ViInt32": "7", "ViStatus": "-1074118637", "ViUInt32": "3", "ViAttr": "1150001",
               "ViInt64": "5", "ViBoolean": "VI_TRUE", "ViReal64": "1.5"}


def gen_test_calls(ops):
    out = [HEADER, "// One call of every generated operation: channel text from the case, inputs fixed,\n",
           "// outputs into the case's caller buffers (see session_operations_test.cpp).\n\n"]
    for op in ops:
        if op.body != "gen":
            continue
        args = []
        for p in op.args:
            if p.direction == "in":
                if p.name == "channelName":
                    args.append("io.channelText()")
                elif p.base == "ViConstString":
                    args.append(f"\"{p.name}-text\"")
                elif p.array is not None or p.base == "ViAddr":
                    args.append(f"io.input(\"{p.name}\")")
                elif p.name in ("bufferSize", "arraySize", "compensationDataSize", "customCableCompensationDataSize"):
                    args.append("io.size")
                else:
                    args.append(TEST_INPUTS[p.base])
            else:
                base = "unsigned char" if p.base == "ViAddr" else p.base
                args.append(f"io.output<{base}>(\"{p.name}\", {'true' if p.array is not None else 'false'})")
        call = f"s.{op.name}({', '.join(args)})"
        body = f"io.result = {call};" if op.result else f"{call};"
        out.append(f"{{\"{op.name}\", [](qvamporazel::Session& s, [[maybe_unused]] CallIo& io) {{ {body} }}}},\n")
    return "".join(out)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--catalogue", required=True)
    ap.add_argument("--engine", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv)
    path = os.path.join(args.catalogue, "session_operations.txt")
    try:
        cat = fc.load(args.catalogue)
        ops = read_operations(path)
        engine = gen_iviengine.read_catalogue(args.engine)
        check_operations(ops, cat, path)
        outputs = {
            "session/session_interface.h": gen_interface(ops),
            "session/session_declarations.inc": gen_declarations(ops),
            "session/test_fake_library.h": gen_fake_library(cat),
            "session/test_operation_calls.inc": gen_test_calls(ops),
            "session/test_idle_engine.h": gen_fake_engine(engine),
        }
        for k, text in enumerate(gen_parts(ops)):
            outputs[f"session/operations_{k + 1}.inc"] = text
    except (fc.CatalogueError, gen_iviengine.CatalogueError, OSError) as e:
        print(f"gen_session: {e}", file=sys.stderr)
        return 1
    for rel, text in outputs.items():
        gen_iviengine.write_if_changed(os.path.join(args.out, rel), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
