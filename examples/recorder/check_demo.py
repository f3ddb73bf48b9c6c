#!/usr/bin/env python3
"""The sample recorder as a scenario: runs qmb_demo at a fixed clock rate (half speed, so that a
loaded machine's sanitizer build still codes most pictures) with a temporary directory of its own,
and checks its summary and the files it left.

Usage: check_demo.py <qmb_demo> <work dir> [--keep] [--require-captures] [--require-callbacks]

Without --keep the demo must leave nothing in the temporary directory and end saying so, with no
command to play a recording; with it, exactly its one installation folder, its last line the
command that plays the first recording, and the folder's files are then checked and removed:
  - the packets STREVO read back are those a walk of the program stream finds, and ffprobe finds
    MPEG-4 video in both recordings;
  - no file holds a camera's pictures without their key frame, the file switch included;
  - cameras 1-3 wrote the alarm's groups, and only groups that carry the alarm flag (camera 1 also
    motion); camera 1 wrote a group of the motion episode that carries no alarm;
  - camera 0 runs on through both files without a gap at the switch;
  - the watermark was verified on the alarm groups with no mismatch; the siren relay acted; the
    voice file reads as PCM;
  - each camera's PNG decodes and matches ffmpeg's own decoding of that camera's key frame (the
    client leaves its bytes beside the PNG), not any other camera's;
  - --require-callbacks: the packet and record filter callbacks fired, and the files hold exactly
    the packets of the groups the trigger rules decided to write (the client's tally);
  - --require-captures: both PC display captures exist (each capture found must decode).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FAILURES = []


def check(ok, text):
    if not ok:
        FAILURES.append(text)
    return ok


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def parse_summary(out):
    channels, files, pngs, captures, other = {}, [], [], [], {}
    for line in out.splitlines():
        if not line.startswith("summary: "):
            continue
        body = line[len("summary: "):]
        if body.startswith("channel="):
            fields = dict(kv.split("=", 1) for kv in body.split())
            channels[int(fields["channel"])] = {k: int(v) for k, v in fields.items()}
        elif body.startswith("recording="):
            files.append(body.split("=", 1)[1])
        elif body.startswith("png "):
            pngs.append(dict(kv.split("=", 1) for kv in body[4:].split()))
        elif body.startswith("capture="):
            value = body.split("=", 1)[1]
            if not value.startswith("none"):
                captures.append(value)
        else:
            for kv in body.split():
                if "=" in kv:
                    k, v = kv.split("=", 1)
                    other[k] = v
    return channels, files, pngs, captures, other


def pes_packets(path):
    """(stream id, key frame, frame flags, pts) of every packet of a recording, in file order, read
    by walking the program stream's packs and PES packets: an independent reading of the file (the
    demuxer of ffmpeg loses a recording's first packet, taking its start code for the end of the
    stream map, which carries no CRC)."""
    data = open(path, "rb").read()
    out, i = [], 0
    while i + 6 <= len(data):
        if data[i:i + 3] != b"\x00\x00\x01":
            raise AssertionError(f"{path}: no start code at byte {i}")
        sid = data[i + 3]
        if sid == 0xBA:  # pack header: 14 bytes and its stuffing
            i += 14 + (data[i + 13] & 7)
            continue
        if sid == 0xB9:
            break
        length = data[i + 4] << 8 | data[i + 5]
        if 0xC0 <= sid <= 0xEF and i + 32 <= len(data):
            p = data[i + 9:i + 14]
            pts = (p[0] >> 1 & 7) << 30 | p[1] << 22 | (p[2] >> 1) << 15 | p[3] << 7 | p[4] >> 1
            out.append((sid, (data[i + 27] & 3) <= 1, data[i + 27] & 0xE0, pts))
        i += 6 + length
    return out


def groups_of(packets, sid):
    """The groups of pictures of one stream: lists of (key, flags, pts), each from its key frame."""
    groups = []
    for ident, key, flags, pts in packets:
        if ident != sid:
            continue
        if key or not groups:
            groups.append([])
        groups[-1].append((key, flags, pts))
    return groups


def png_size(path):
    r = run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path])
    m = re.match(r"(\d+),(\d+)", r.stdout.strip())
    return (int(m.group(1)), int(m.group(2))) if r.returncode == 0 and m else None


def psnr(a, b):
    r = run(["ffmpeg", "-v", "info", "-nostats", "-i", a, "-i", b, "-lavfi", "psnr", "-f", "null", "-"])
    m = re.search(r"average:(inf|[\d.]+)", r.stderr)
    return float("inf") if m and m.group(1) == "inf" else float(m.group(1)) if m else 0.0


def check_files(out, require_captures, require_callbacks):
    channels, files, pngs, captures, other = parse_summary(out)
    if not check(len(files) == 2 and all(os.path.exists(f) for f in files), f"two recordings: {files}"):
        return
    walked = [pes_packets(f) for f in files]
    for f in files:
        r = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", f])
        check("mpeg4" in r.stdout.split(), f"ffprobe finds no MPEG-4 video in {f}")

    # What the client read back through STREVO is what the files hold.
    for c, t in channels.items():
        sid = 0xE0 + c if c < 16 else 0xC0 + c - 16
        held = sum(1 for packets in walked for p in packets if p[0] == sid)
        check(held == t["packets_in_files"], f"channel {c}: the files hold {held} packets, STREVO read "
                                             f"{t['packets_in_files']}")

    # No file holds pictures without their key frame, the switch included.
    for f, packets in zip(files, walked):
        for c in range(4):
            first = next((p for p in packets if p[0] == 0xE0 + c), None)
            check(first is None or first[1], f"camera {c}'s first picture in {f} is not a key frame")

    # Cameras 1-3 wrote the alarm's groups and only groups that carry their trigger: the alarm, and
    # for camera 1 also motion, whose episode after the alarm gives it groups of motion alone.
    for c in (1, 2, 3):
        groups = [g for packets in walked for g in groups_of(packets, 0xE0 + c)]
        trigger = 0xC0 if c == 1 else 0x40
        check(any(any(flags & 0x40 for _, flags, _ in g) for g in groups),
              f"camera {c}: the alarm's groups are not in the files")
        check(all(any(flags & trigger for _, flags, _ in g) for g in groups),
              f"camera {c}: a group without its trigger flag was written")
        if c == 1:
            check(any(any(flags & 0x80 for _, flags, _ in g) and not any(flags & 0x40 for _, flags, _ in g)
                      for g in groups), "camera 1: no group of the motion episode alone was written")

    # Camera 0 records on across the file switch: both files hold it, its time stamps rise, and the
    # second file goes on from the first within two of the board's slowest steps between pictures
    # (a second at most while the board keeps pace; under load it skips pictures and its steps grow).
    runs = [[p[3] for p in packets if p[0] == 0xE0] for packets in walked]
    if check(all(runs), f"camera 0: pictures in each file {[len(r) for r in runs]}"):
        steps = [b - a for r in runs for a, b in zip(r, r[1:])]
        check(all(s > 0 for s in steps), "camera 0's time stamps go back")
        switch = runs[1][0] - runs[0][-1]
        check(0 < switch <= max(90000, 2 * max(steps or [0])),
              f"camera 0: a gap of {switch / 90000:.2f} s at the file switch, the largest step inside the "
              f"files {max(steps or [0]) / 90000:.2f} s")

    # The groups the trigger rules decided, as the client counted them from its callbacks.
    callbacks = other.get("packet_callback") == "yes"
    check(callbacks or not require_callbacks, "the packet callback did not fire")
    if callbacks:
        for c, t in channels.items():
            check(t["packets_in_files"] == t["packets_written"],
                  f"channel {c}: {t['packets_in_files']} packets in the files, the rules wrote {t['packets_written']}")
        check(channels.get(0, {}).get("groups_dropped", 1) == 0, "camera 0 records continuously, yet groups were dropped")

    check(other.get("watermark") == "intact" and int(other.get("checked", "0")) > 0,
          f"watermark: {other.get('watermark')} checked {other.get('checked')}")
    check(int(other.get("relay_actions", "0")) >= 2, "the siren relay was not closed and opened")

    # Each camera's PNG against ffmpeg's decoding of the key frame's own bytes, which the client
    # left beside it: the same picture, and no other camera's.
    check(len(pngs) == 4, f"one PNG a camera: {pngs}")
    with tempfile.TemporaryDirectory() as scratch:
        oracle = {}
        for p in pngs:
            c = int(p["camera"])
            ref = os.path.join(scratch, f"ffmpeg{c}.png")
            r = run(["ffmpeg", "-v", "error", "-y", "-f", "m4v", "-i", p["key"], "-frames:v", "1", ref])
            if check(r.returncode == 0 and os.path.exists(ref), f"ffmpeg cannot decode camera {c}'s key frame"):
                oracle[c] = ref
        for p in pngs:
            c = int(p["camera"])
            if not check(png_size(p["path"]) is not None, f"{p['path']} does not decode") or c not in oracle:
                continue
            own = psnr(p["path"], oracle[c])
            check(own > 30, f"camera {c}: PNG against ffmpeg's decoding {own:.1f} dB")
            for other_camera, ref in oracle.items():
                if other_camera != c:
                    check(psnr(p["path"], ref) < own - 10, f"camera {c}'s PNG looks like camera {other_camera}")
    wav = other.get("wav")
    if check(wav is not None, "no voice file"):
        r = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate:format=duration", "-of",
                 "default=nw=1", wav])
        fields = dict(line.split("=", 1) for line in r.stdout.split())
        check(fields.get("codec_name") == "pcm_s16le" and float(fields.get("duration", "0")) > 0.5,
              f"the voice file does not read as PCM: {r.stdout}")
    if require_captures:
        check(len(captures) == 2, f"PC display captures: {captures}")
    for capture in captures:
        check(png_size(capture) is not None, f"{capture} does not decode")


def check_last_words(out, keep):
    """The run ends by saying where its files are and how to play a recording, or that they are gone
    and how to keep them: a command that names a removed file is never printed."""
    lines = out.splitlines()
    last = lines[-1] if lines else ""
    plays = [line for line in lines if "ffplay" in line]
    if keep:
        _, files, _, _, _ = parse_summary(out)
        command = f"demo: to watch a recording: ffplay -f mpeg {files[0]}" if files else None
        check(plays == [command] and last == command, f"the kept run's play command: {plays}, last line {last!r}")
        check(bool(files) and os.path.isfile(files[0]), f"the play command's recording is not there: {files[:1]}")
    else:
        check(not plays, f"the run printed a play command for files it removes: {plays}")
        check(last.startswith("demo: removed ") and "--keep" in last,
              f"the run does not end saying its files were removed and how to keep them: {last!r}")


def main():
    demo, work = sys.argv[1], sys.argv[2]
    keep = "--keep" in sys.argv[3:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, TMPDIR=work, QMB_CLOCK_RATE="0.5")
    env.pop("QMB_MACHINE", None)
    env.pop("QMB_DEMO_KEEP", None)
    r = run([demo] + (["--keep"] if keep else []), env=env, timeout=280)
    sys.stdout.write(r.stdout)
    sys.stderr.write(r.stderr[-4000:])
    check(r.returncode == 0, f"qmb_demo exited with {r.returncode}")
    left = os.listdir(work)
    check_last_words(r.stdout, keep)
    if keep:
        if check(len(left) == 1 and left[0].startswith("qmb_demo."), f"asked to keep its folder, left {left}"):
            if shutil.which("ffprobe") and shutil.which("ffmpeg"):
                check_files(r.stdout, "--require-captures" in sys.argv[3:], "--require-callbacks" in sys.argv[3:])
            else:
                print("check_demo: no ffprobe/ffmpeg; the files are not checked")
    else:
        check(not left, f"the demo left behind: {left}")
    shutil.rmtree(work, ignore_errors=True)
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
