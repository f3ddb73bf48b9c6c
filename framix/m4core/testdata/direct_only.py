#!/usr/bin/env python3
"""Rewrites every B picture of an elementary stream into one whose macroblocks all use direct
mode without a vector delta or residual (one bit each), keeping its header. The layer must be
interlaced with 5-bit quantisers (the header fields it steps over).
usage: direct_only.py in.m4v out.m4v time_increment_bits macroblocks"""
import sys

src, dst, time_bits, mbs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(src, 'rb').read()
starts = [i for i in range(len(data) - 3) if data[i:i + 4] == b'\x00\x00\x01\xb6']
out = bytearray(data[:starts[0]])
for k, s in enumerate(starts):
    end = starts[k + 1] if k + 1 < len(starts) else len(data)
    vop = data[s:end]
    bits = ''.join(f'{b:08b}' for b in vop[4:])
    if bits[:2] != '10':
        out += vop
        continue
    p = 2
    while bits[p] == '1':  # modulo time base
        p += 1
    p += 1  # its 0
    assert bits[p] == '1' and bits[p + 1 + time_bits] == '1', 'markers around the time increment'
    p += 1 + time_bits + 1
    assert bits[p] == '1', 'not-coded B picture'
    p += 1 + 3 + 1 + 1 + 5 + 3 + 3  # coded, dc threshold, field order, scan, quant, f_codes
    body = bits[:p] + '1' * mbs + '0'
    body += '1' * (-len(body) % 8)
    out += vop[:4] + bytes(int(body[i:i + 8], 2) for i in range(0, len(body), 8))
open(dst, 'wb').write(out)
