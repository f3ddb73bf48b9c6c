#!/usr/bin/env python3
"""Makes the AAC fixture: a short tone encoded by the ffmpeg program's AAC encoder, re-framed as
the boards' audio packets, and ffmpeg's own decode of the same access units.

  tone_16k.packets   one packet after another: 00 10 (16 bits of access-unit headers), the
                     access-unit header (13-bit size, 3-bit index 0), the raw access unit
  tone_16k.s16       ffmpeg's decode of the ADTS stream, 16-bit mono little-endian, 16 kHz

The outputs are committed; rerun only to rebuild them.
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def adts_units(data):
    """Raw access units of an ADTS stream (one raw data block per frame)."""
    units = []
    pos = 0
    while pos + 7 <= len(data):
        assert data[pos] == 0xFF and (data[pos + 1] & 0xF6) == 0xF0, "ADTS sync"
        protection_absent = data[pos + 1] & 1
        profile = data[pos + 2] >> 6
        assert profile == 1, "AAC LC"
        frame_length = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        blocks = (data[pos + 6] & 3) + 1
        assert blocks == 1, "one raw data block a frame"
        header = 7 if protection_absent else 9
        units.append(data[pos + header:pos + frame_length])
        pos += frame_length
    assert pos == len(data)
    return units


def main():
    with tempfile.TemporaryDirectory() as tmp:
        adts = os.path.join(tmp, "tone.adts")
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=0.4",
               "-af", "volume=0.5", "-ac", "1", "-c:a", "aac", "-b:a", "32k",
               "-flags", "+bitexact", "-fflags", "+bitexact", "-f", "adts", adts)
        with open(adts, "rb") as f:
            units = adts_units(f.read())
        packets = b""
        for unit in units:
            assert 0 < len(unit) < 8192
            packets += bytes([0x00, 0x10]) + struct.pack(">H", len(unit) << 3) + unit
        with open(os.path.join(HERE, "tone_16k.packets"), "wb") as f:
            f.write(packets)
        ffmpeg("-flags", "+bitexact", "-i", adts, "-f", "s16le", "-ac", "1", os.path.join(HERE, "tone_16k.s16"))
    print(f"tone_16k.packets: {len(units)} packets, {len(packets)} bytes")
    print(f"tone_16k.s16: {os.path.getsize(os.path.join(HERE, 'tone_16k.s16'))} bytes")


if __name__ == "__main__":
    main()
