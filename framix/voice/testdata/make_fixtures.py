#!/usr/bin/env python3
"""Makes the voice codec fixtures: inputs built here, reference outputs from the ffmpeg program.

Run from anywhere; writes beside this script. The outputs are committed, so the tests do not
depend on the installed FFmpeg; rerun only to rebuild them (the script prints what it made).

  g711_codes.u8                 the 256 G.711 codes, 0..255
  mulaw_decoded.s16, alaw_decoded.s16        ffmpeg pcm_mulaw / pcm_alaw decode of them
  ima_blocks.bin                IMA ADPCM blocks of 36 bytes (int16 predictor, step index, spare
                                byte, 32 bytes of codes), made here
  ima_decoded.s16               ffmpeg adpcm_ima_qt decode of the same blocks in an AIFF-C file
                                (64 samples a block)
  g726_source.s16               8 kHz test signal made here (tone, sweep, noise, silence, steps)
  g726_N.g726                   ffmpeg g726le encode of it, N = 2..5 bits a code
  g726_N.s16                    ffmpeg g726le decode of g726_N.g726
  g726_random_N.g726            random codes made here; g726_random_N.s16 their ffmpeg decode

ffmpeg's G.726 coder is not bit-exact with the recommendation: it floors the whole mix of the
scale factors (the recommendation truncates the product alone), leaks the 40 kbit/s zeros by
2^-8 instead of 2^-9 and wraps an out-of-range output instead of limiting it. The tests compare
bit for bit with the mix switched to ffmpeg's at 16-32 kbit/s, and by signal-to-noise ratio
with the recommendation's mix.
"""
import math
import os
import random
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def path(name):
    return os.path.join(HERE, name)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def g711():
    write("g711_codes.u8", bytes(range(256)))
    for law in ("mulaw", "alaw"):
        ffmpeg("-f", law, "-ar", "8000", "-ac", "1", "-i", path("g711_codes.u8"),
               "-f", "s16le", path(f"{law}_decoded.s16"))
        print(f"{law}_decoded.s16")


def ext80(value):
    """An integer as the 80-bit IEEE extended float that AIFF uses for the sample rate."""
    exponent = value.bit_length() - 1
    return struct.pack(">HQ", exponent + 16383, value << (63 - exponent))


def ima():
    # ffmpeg's QuickTime IMA ADPCM decoder computes each difference from the step's shifted
    # parts, as the IMA recommendation does (its WAV decoder multiplies instead, which rounds
    # differently). Its block header keeps only the top 9 bits of the predictor, so every
    # predictor here is a multiple of 128.
    rng = random.Random(7001)
    blocks = []
    # Hand-made edges first: saturation at both ends, the top and bottom of the step table,
    # silence codes, then random blocks over the whole state space.
    blocks.append((32640, 60, bytes([0x77] * 32)))
    blocks.append((-32768, 60, bytes([0xFF] * 32)))
    blocks.append((0, 88, bytes([0x7F, 0xF7] * 16)))
    blocks.append((128, 0, bytes([0x00, 0x88, 0x11, 0x99] * 8)))
    blocks.append((-128, 88, bytes([0x08] * 32)))
    for _ in range(59):
        blocks.append((rng.randint(-256, 255) * 128, rng.randint(0, 88), bytes(rng.randrange(256) for _ in range(32))))
    write("ima_blocks.bin", b"".join(struct.pack("<hBB", p, i, 0) + codes for p, i, codes in blocks))
    data = b"".join(struct.pack(">H", (p & 0xFF80) | i) + codes for p, i, codes in blocks)
    comm = struct.pack(">hIh", 1, 64 * len(blocks), 16) + ext80(8000) + b"ima4" + b"\x00\x00"
    chunks = (b"FVER" + struct.pack(">II", 4, 0xA2805140) + b"COMM" + struct.pack(">I", len(comm)) + comm +
              b"SSND" + struct.pack(">III", 8 + len(data), 0, 0) + data)
    with tempfile.TemporaryDirectory() as tmp:
        aifc = os.path.join(tmp, "ima.aifc")
        with open(aifc, "wb") as f:
            f.write(b"FORM" + struct.pack(">I", 4 + len(chunks)) + b"AIFC" + chunks)
        ffmpeg("-i", aifc, "-f", "s16le", path("ima_decoded.s16"))
    print("ima_decoded.s16")


def g726_source():
    rng = random.Random(7002)
    rate = 8000
    out = []
    for n in range(1600):  # a steady tone: the tone detector locks on
        out.append(9000 * math.sin(2 * math.pi * 1004 * n / rate))
    for n in range(800):  # a sudden louder tone at another pitch: a transition
        out.append(26000 * math.sin(2 * math.pi * 413 * n / rate))
    for n in range(1200):  # a sweep
        f = 200 + 3000 * n / 1200
        out.append(12000 * math.sin(2 * math.pi * f * n / rate))
    for n in range(800):  # noise
        out.append(rng.gauss(0, 6000))
    out += [0.0] * 200  # silence
    for n in range(400):  # full-scale square wave: clipping of the reconstruction
        out.append(32767 if (n // 10) % 2 else -32768)
    for n in range(400):  # speech-like: a few formants under an envelope
        env = math.sin(math.pi * n / 400)
        out.append(env * (7000 * math.sin(2 * math.pi * 310 * n / rate) +
                          4000 * math.sin(2 * math.pi * 1150 * n / rate) +
                          1500 * math.sin(2 * math.pi * 2700 * n / rate)))
    # Multiples of 4: ffmpeg's encoder takes a sample's top 14 bits by division, truncating
    # toward zero, where the recommendation shifts (rounding down); on multiples of 4 both agree.
    samples = [max(-32768, min(32764, 4 * int(round(v / 4)))) for v in out]
    write("g726_source.s16", struct.pack(f"<{len(samples)}h", *samples))


def g726():
    g726_source()
    for bits in (2, 3, 4, 5):
        ffmpeg("-f", "s16le", "-ar", "8000", "-ac", "1", "-i", path("g726_source.s16"),
               "-c:a", "g726le", "-code_size", str(bits), "-f", "g726le", path(f"g726_{bits}.g726"))
        print(f"g726_{bits}.g726: {len(read(f'g726_{bits}.g726'))} bytes")
        ffmpeg("-f", "g726le", "-code_size", str(bits), "-sample_rate", "8000", "-i", path(f"g726_{bits}.g726"),
               "-f", "s16le", path(f"g726_{bits}.s16"))
        rng = random.Random(7100 + bits)
        write(f"g726_random_{bits}.g726", bytes(rng.randrange(256) for _ in range(1000)))
        ffmpeg("-f", "g726le", "-code_size", str(bits), "-sample_rate", "8000",
               "-i", path(f"g726_random_{bits}.g726"), "-f", "s16le", path(f"g726_random_{bits}.s16"))


if __name__ == "__main__":
    subprocess.run(["ffmpeg", "-version"], check=True, stdout=subprocess.PIPE)
    g711()
    ima()
    g726()
