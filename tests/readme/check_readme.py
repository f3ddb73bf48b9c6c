#!/usr/bin/env python3
"""What a reader of the README types works as written, so that the README cannot drift from the
tree:

- every QMB_* call it shows compiles, in C, against the public header QMBAPI.h alone;
- every path of the repository it names exists, and every -DQMB_* option it gives is one the
  build knows;
- every `./run <command>` it gives is a command of ./run, and no build folder it has the reader
  configure is one ./run configures (with a generator and options of its own: one would refuse the
  other);
- its installation block runs as written on a fresh install of this build (<prefix> standing for
  the install, HOME for a scratch folder) and registers the virtual machine's board in QMBAPI.ini.

check_readme.py --source <repository> --build <build tree> --work <scratch folder> --cc <C compiler>
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

FAILURES = []


def check(ok, message):
    if not ok:
        FAILURES.append(message)
    return ok


def spans(text):
    """The README's code spans."""
    return re.findall(r"`([^`\n]+)`", text)


def blocks(text):
    """The README's indented code blocks, each a list of lines without the indent."""
    out, current = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("    "):
            current.append(line[4:])
        elif current:
            out.append(current)
            current = []
    return out


def command_of(line):
    """A shell line without its trailing comment."""
    return re.sub(r"\s+#.*$", "", line).strip()


def check_calls(text, source, cc):
    calls = sorted({s for s in spans(text) if re.fullmatch(r"QMB_\w+\(.*\)", s)})
    check(calls, "the README shows no QMB_* call")
    for call in calls:
        program = f'#include "qmb/QMBAPI.h"\nint main(void)\n{{\n    return {call} != 0;\n}}\n'
        r = subprocess.run([cc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-x", "c",
                            "-I" + os.path.join(source, "include"), "-"], input=program, text=True,
                           capture_output=True)
        check(r.returncode == 0, f"`{call}` does not compile against QMBAPI.h: {r.stderr.strip()[-600:]}")


def check_paths(text, source):
    tops = {d for d in os.listdir(source)
            if os.path.isdir(os.path.join(source, d)) and not d.startswith((".", "build"))}
    for s in sorted(set(spans(text))):
        if not re.fullmatch(r"[\w.+-]+(/[\w.+-]+)*/?", s) or "/" not in s:
            continue
        if s.split("/")[0] in tops:
            check(os.path.exists(os.path.join(source, s)), f"the README names `{s}`, which is not in the tree")


def check_options(text, source):
    known = set()
    for root, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
        for f in files:
            if f == "CMakeLists.txt" or f.endswith(".cmake"):
                with open(os.path.join(root, f), errors="replace") as fh:
                    known.update(re.findall(r"\b(QMB_\w+)\b", fh.read()))
    for option in sorted(set(re.findall(r"-D(QMB_\w+)=", text))):
        check(option in known, f"the README gives -D{option}, which no CMake file knows")


def check_run_commands(text, source):
    with open(os.path.join(source, "run")) as f:
        labels = set(re.findall(r"^(\w+)\)$", f.read(), re.M))
    for block in blocks(text):
        for line in block:
            m = re.match(r"\./run (\w+)", command_of(line))
            if m:
                check(m.group(1) in labels, f"`{command_of(line)}`: ./run has no command {m.group(1)}")


def check_build_dirs(text, source):
    with open(os.path.join(source, "run")) as f:
        used_by_run = set(re.findall(r"^\s*configure (\S+)", f.read(), re.M))
    for folder in sorted(set(re.findall(r"cmake -S \S+ -B (\S+)", text))):
        check(folder not in used_by_run, f"the README configures {folder}, which ./run configures its own way")


def check_installation(text, build, work):
    """Runs the block that registers the boards, on a fresh install."""
    block = next((b for b in blocks(text) if any("scanvik -r" in l for l in b)), None)
    if not check(block, "the README has no installation block with scanvik -r"):
        return
    prefix = os.path.join(work, "prefix")
    home = os.path.join(work, "home")
    os.makedirs(home)
    r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    if not check(r.returncode == 0, f"the install fails: {r.stderr[-600:]}"):
        return
    script = "set -euo pipefail\n" + "\n".join(command_of(l).replace("<prefix>", prefix) for l in block) + "\n"
    env = dict(os.environ, HOME=home)
    for name in ("QMB_WINDIR", "QMB_MACHINE"):
        env.pop(name, None)
    r = subprocess.run(["bash", "-c", script], cwd=work, env=env, capture_output=True, text=True, timeout=300)
    if not check(r.returncode == 0, f"the installation block fails:\n{script}{r.stdout[-1500:]}{r.stderr[-1500:]}"):
        return
    ini = os.path.join(home, ".qmb", "windows", "QMBAPI.ini")
    text = open(ini, errors="replace").read() if os.path.exists(ini) else ""
    # Ini names are case-blind.
    check(re.search(r"^\[DeviceNumbers\]", text, re.M | re.I) and re.search(r"^DEVICE001=", text, re.M | re.I),
          f"after the installation block {ini} registers no board:\n{text[:800]}")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--build", "--work", "--cc"):
        parser.add_argument(name, required=True)
    a = parser.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    with open(os.path.join(a.source, "README.md")) as f:
        text = f.read()
    check_calls(text, a.source, a.cc)
    check_paths(text, a.source)
    check_options(text, a.source)
    check_run_commands(text, a.source)
    check_build_dirs(text, a.source)
    check_installation(text, a.build, os.path.abspath(a.work))
    for f in FAILURES:
        print("FAIL:", f)
    if not FAILURES:
        shutil.rmtree(a.work, ignore_errors=True)
        print("the README's calls, paths, options, commands and installation block hold")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
