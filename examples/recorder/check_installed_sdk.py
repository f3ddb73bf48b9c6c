#!/usr/bin/env python3
"""The SDK as a recorder maker gets it: installed into a prefix of its own, it alone builds the
sample client (found once by pkg-config, once by find_package), and the client runs on the virtual
machine until it records.

check_installed_sdk.py --build <build tree> --source <examples/recorder> --work <scratch folder>
                       --cxx <compiler> --cxx-flags <flags> --link-flags <flags> --build-type <type>
"""
import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import threading

FAILURES = []


def check(ok, message):
    if not ok:
        FAILURES.append(message)
    return ok


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.stdout.write(r.stdout[-6000:])
        sys.stderr.write(r.stderr[-6000:])
    return r


def check_headers(a, prefix):
    """Each public header compiles alone, in C and in C++, with the installed include folder only."""
    includes = os.path.join(prefix, "include")
    headers = sorted(glob.glob(os.path.join(includes, "qmb", "*.h")))
    check(len(headers) == 3, f"the installed public headers: {headers}")
    cc = os.environ.get("CC", "cc")
    texts = [f'#include "qmb/{os.path.basename(h)}"\n' for h in headers] + \
            ["".join(f'#include "qmb/{os.path.basename(h)}"\n' for h in headers)]
    for text in texts:
        for compiler, lang, std in ((cc, "c", "-std=c11"), (a.cxx, "c++", "-std=c++20")):
            r = run([compiler, std, "-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-x", lang, "-I" + includes, "-"],
                    input=text)
            check(r.returncode == 0, f"{lang}: {text.strip()} does not compile alone: {r.stderr[-600:]}")


def configure_and_build(a, prefix, mode, out):
    env = dict(os.environ)
    args = [
        "cmake", "-S", a.source, "-B", out, "-G", "Ninja", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
        f"-DCMAKE_CXX_COMPILER={a.cxx}", f"-DCMAKE_CXX_FLAGS={a.cxx_flags}",
        f"-DCMAKE_EXE_LINKER_FLAGS={a.link_flags}", f"-DCMAKE_BUILD_TYPE={a.build_type}",
        f"-DQMB_SDK_FROM={mode}",
    ]
    if shutil.which("ccache"):
        args.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
    if mode == "pkg-config":
        env["PKG_CONFIG_PATH"] = os.pathsep.join(glob.glob(os.path.join(prefix, "**", "pkgconfig"), recursive=True))
    else:
        env.pop("PKG_CONFIG_PATH", None)
        args.append(f"-DCMAKE_PREFIX_PATH={prefix}")
    if not check(run(args, env=env).returncode == 0, f"{mode}: the client's project does not configure"):
        return False
    return check(run(["cmake", "--build", out], env=env).returncode == 0, f"{mode}: the client does not build")


def check_built_from_prefix(a, prefix, mode, out):
    """The client's sources see the installed headers and no folder of the source tree."""
    repo = os.path.dirname(os.path.dirname(os.path.abspath(a.source)))
    with open(os.path.join(out, "compile_commands.json")) as f:
        commands = json.load(f)
    for c in commands:
        words = c["command"].split()
        dirs = [w[2:] for w in words if w.startswith("-I")] + \
               [words[i + 1] for i, w in enumerate(words[:-1]) if w == "-isystem"]
        inside = [d for d in dirs if os.path.abspath(d).startswith(repo + os.sep) and
                  not os.path.abspath(d).startswith(os.path.abspath(a.work) + os.sep)]
        check(not inside, f"{mode}: {os.path.basename(c['file'])} is compiled with the tree's {inside}")
        if "installer.cpp" in c["file"]:
            continue  # the installer uses none of the SDK
        check(any(os.path.abspath(d) == os.path.join(prefix, "include") for d in dirs),
              f"{mode}: {os.path.basename(c['file'])} is not compiled with the installed headers: {dirs}")
    needed = run(["readelf", "-d", os.path.join(out, "qmb_recorder")]).stdout
    for lib in ("libqmbapi.so.1", "libstrevo.so.1", "libframix.so.1"):
        check(f"[{lib}]" in needed, f"{mode}: the client does not record {lib} as needed")


def run_briefly(demo, work, mode):
    """Runs the demo (installation, Scanvik, the client) until the client records its first second."""
    os.makedirs(work)
    env = dict(os.environ, TMPDIR=work, QMB_CLOCK_RATE="1")
    env.pop("QMB_MACHINE", None)
    env.pop("QMB_DEMO_KEEP", None)
    p = subprocess.Popen([demo], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         start_new_session=True)
    timer = threading.Timer(400, lambda: os.killpg(p.pid, signal.SIGKILL))
    timer.start()
    lines, recording, recorded = [], False, False
    for line in p.stdout:
        lines.append(line)
        if line.startswith("== 4. Recording"):
            recording = True
        elif recording and line.split()[:2] == ["rec", "1"]:
            recorded = True
            break
    timer.cancel()
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGTERM)
    p.wait()
    if not check(recorded, f"{mode}: the client built on the installed SDK did not record"):
        sys.stdout.write("".join(lines[-60:]))
    else:
        print(f"{mode}: " + "".join(l for l in lines if l.startswith("== ")).replace("\n", "; "))


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build", "--source", "--work", "--cxx", "--cxx-flags", "--link-flags", "--build-type"):
        parser.add_argument(name, default="")
    a = parser.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    prefix = os.path.join(os.path.abspath(a.work), "prefix")
    if not check(run(["cmake", "--install", a.build, "--prefix", prefix]).returncode == 0, "the install fails"):
        return 1
    check_headers(a, prefix)
    for mode in ("pkg-config", "package"):
        out = os.path.join(a.work, "build-" + mode)
        if configure_and_build(a, prefix, mode, out):
            check_built_from_prefix(a, prefix, mode, out)
            run_briefly(os.path.join(out, "qmb_demo"), os.path.join(a.work, "run-" + mode), mode)
    for f in FAILURES:
        print("FAIL:", f)
    if not FAILURES:
        shutil.rmtree(a.work, ignore_errors=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
