#!/usr/bin/env python3
"""Generates the status explanation files of the driver from one data file.

Data lines: CODE<TAB>FILE<TAB>English<TAB>French<TAB>German<TAB>Japanese, where "~" means
no text in that language. FILE "koerrors" puts the code into
koerrors/qvAmpora/<Language>/qvAmpora.err (every language must have a text); any other
FILE name puts it into errors/English/<FILE>.err (English only).

With --catalogue, every code of the public status code list must have an explanation.
Usage: gen_explanation_files.py <explanations.txt> <share folder> [--catalogue <status_codes.txt>]
"""
import os
import re
import sys

from function_catalogue import data_lines

LANGUAGES = ("English", "French", "German", "Japanese")
DRIVER_FOLDER = os.path.join("koerrors", "qvAmpora")
DRIVER_FILE = "qvAmpora.err"
DRIVER_RANGE_START = 0xBFFA4000
NO_TEXT = "~"
FILE_NAME = re.compile(r"^[a-z][a-z0-9_]*$")


def code_value(text, where):
    try:
        value = int(text, 0)
    except ValueError:
        raise SystemExit(f"{where}: bad code {text!r}")
    if not -0x80000000 <= value <= 0xFFFFFFFF:
        raise SystemExit(f"{where}: code {text} does not fit 32 bits")
    return value & 0xFFFFFFFF


def parse(path):
    rows = []
    seen = set()
    with open(path, encoding="utf-8") as handle:
        for number, raw in enumerate(handle, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            where = f"{path}:{number}"
            cols = line.split("\t")
            if len(cols) != 2 + len(LANGUAGES):
                raise SystemExit(f"{where}: expected {2 + len(LANGUAGES)} tab-separated columns")
            code, file_kind, texts = cols[0], cols[1], cols[2:]
            value = code_value(code, where)
            if value in seen:
                raise SystemExit(f"{where}: code {code} explained twice")
            seen.add(value)
            driver = file_kind == "koerrors"
            if not driver and not FILE_NAME.match(file_kind):
                raise SystemExit(f"{where}: bad file name {file_kind!r}")
            if driver and value < DRIVER_RANGE_START:
                raise SystemExit(f"{where}: {code} is no code of the driver's own range")
            for language, text in zip(LANGUAGES, texts):
                needed = driver or language == "English"
                if needed and (text == NO_TEXT or not text.strip()):
                    raise SystemExit(f"{where}: {code} needs a {language} text")
                if not needed and text != NO_TEXT:
                    raise SystemExit(f"{where}: {code} is explained in English only")
                if text.lstrip().startswith("<"):
                    raise SystemExit(f"{where}: a text line may not start with '<'")
            rows.append((code, value, file_kind, texts))
    return rows


def catalogue_codes(path):
    codes = []
    for _, line in data_lines(path):
        codes.append(line.split()[0])
    return codes


def document(entries):
    out = ['<?xml version="1.0">', "<qvdocument>"]
    for code, text in entries:
        out += [f'<qverror code="{code}">', text, "</qverror>"]
    out += ["</qvdocument>", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as handle:
            if handle.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def main(argv):
    args = argv[1:]
    catalogue = None
    if "--catalogue" in args:
        at = args.index("--catalogue")
        catalogue = args[at + 1]
        del args[at:at + 2]
    if len(args) != 2:
        raise SystemExit(__doc__)
    source, share = args
    rows = parse(source)
    if catalogue is not None:
        known = {value for _, value, _, _ in rows}
        missing = [c for c in catalogue_codes(catalogue) if code_value(c, catalogue) not in known]
        if missing:
            raise SystemExit(f"{source}: no explanation for {', '.join(missing)}")

    files = {}
    for code, _, file_kind, texts in rows:
        for language, text in zip(LANGUAGES, texts):
            if text == NO_TEXT:
                continue
            if file_kind == "koerrors":
                path = os.path.join(share, DRIVER_FOLDER, language, DRIVER_FILE)
            else:
                path = os.path.join(share, "errors", language, f"{file_kind}.err")
            files.setdefault(path, []).append((code, text))
    for path, entries in sorted(files.items()):
        write_if_changed(path, document(entries))
    # A stamp for the build to depend on.
    write_if_changed(os.path.join(share, ".explanations"), "\n".join(sorted(files)) + "\n")


if __name__ == "__main__":
    main(sys.argv)
