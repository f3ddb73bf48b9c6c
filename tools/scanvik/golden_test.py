#!/usr/bin/env python3
"""Scanvik against machine descriptions: its standard output must equal the golden text, and the
QMBAPI.ini it leaves, read by configparser, must hold exactly the expected sections and keys.

Usage: golden_test.py <program> <testdata dir> [--cases a,b,...] [--exports <libqmbapi.so> NAME...]
--cases runs only the named cases; --exports names the SDK the program runs over, and skips the
test (exit 77) when the library does not define every named export, since the program then cannot
describe a board.
Each case is <name>.case in the testdata dir:
    runs = logic | sdk                (optional: only over the machine's answers, or only over the
                                       SDK, where the two differ; without it both)
    machine = <file>.machine
    args = <arguments>                (optional)
    before = <file>.ini               (optional: QMBAPI.ini as found before the run)
    out = <file>.out                  (golden standard output)
    ini = <file>.ini                  (expected QMBAPI.ini; omitted: no file is written)
"""
import configparser
import os
import subprocess
import sys
import tempfile


def read_ini(path):
    # strict: a duplicate section or key is an error, as a doubled registration would be.
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str.upper
    with open(path, encoding="latin-1", newline="") as f:
        text = f.read()
    if "\r\r" in text:
        raise AssertionError(f"{path}: a line ends in CR CR LF")
    parser.read_string(text)
    return {s.upper(): dict(parser[s]) for s in parser.sections()}


def read_case(path):
    case = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                key, _, value = line.partition("=")
                case[key.strip()] = value.strip()
    return case


def run_case(program, data, name):
    case = read_case(os.path.join(data, name))
    with tempfile.TemporaryDirectory() as home:
        windows = os.path.join(home, "windows")
        os.makedirs(windows)
        registration = os.path.join(windows, "QMBAPI.ini")
        if "before" in case:
            with open(os.path.join(data, case["before"]), "rb") as src, open(registration, "wb") as dst:
                dst.write(src.read())
        env = dict(os.environ, QMB_WINDIR=windows, QMB_RUNDIR=home, QMB_REGISTRY=os.path.join(home, "registry.txt"),
                   QMB_MACHINE=os.path.join(data, case["machine"]))
        args = case.get("args", "").split()
        result = subprocess.run([program] + args, env=env, capture_output=True, timeout=120)
        failures = []
        if result.returncode != 0:
            failures.append(f"exit code {result.returncode}: {result.stderr.decode(errors='replace')}")
        with open(os.path.join(data, case["out"]), "rb") as f:
            golden = f.read()
        if result.stdout != golden:
            failures.append("standard output differs:\n--- golden\n" + golden.decode(errors="replace") +
                            "--- got\n" + result.stdout.decode(errors="replace"))
        if "ini" in case:
            expected = read_ini(os.path.join(data, case["ini"]))
            got = read_ini(registration) if os.path.exists(registration) else {}
            if got != expected:
                failures.append(f"QMBAPI.ini differs:\n  expected {expected}\n  got      {got}")
        elif os.path.exists(registration) and "before" not in case:
            failures.append("QMBAPI.ini was written")
        return failures


def missing_exports(library, names):
    listed = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True, check=True)
    defined = {line.split()[-1] for line in listed.stdout.splitlines() if line.strip()}
    return [n for n in names if n not in defined]


def main():
    program, data = sys.argv[1], sys.argv[2]
    wanted, exports = None, None
    rest = sys.argv[3:]
    while rest:
        if rest[0] == "--cases":
            wanted = set(rest[1].split(","))
            rest = rest[2:]
        elif rest[0] == "--exports":
            exports, rest = rest[1:], []
    if exports:
        missing = missing_exports(exports[0], exports[1:])
        if missing:
            print("SKIPPED: " + exports[0] + " does not export " + ", ".join(missing) + " yet")
            return 77
    over = "sdk" if exports else "logic"
    cases = sorted(n for n in os.listdir(data) if n.endswith(".case") and (wanted is None or n[:-5] in wanted)
                   and read_case(os.path.join(data, n)).get("runs", over) == over)
    failed = 0
    for name in cases:
        failures = run_case(program, data, name)
        print(("FAIL " if failures else "ok   ") + name)
        for f in failures:
            print("  " + f)
        failed += bool(failures)
    if not cases:
        print("no cases")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
