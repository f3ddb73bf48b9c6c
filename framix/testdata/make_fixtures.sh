#!/bin/sh
# Makes the decoder test streams and their reference decodes with the ffmpeg programs.
# Encoders run with one thread: sliced encoding would put resync markers into the MPEG-4
# streams, which the board never sends.
# Each stream is an elementary stream (one compressed picture per entry of its .sizes file, from
# ffprobe) and its .md5 holds ffmpeg's decode, one MD5 of each picture's packed planes a line,
# in output order. Run from anywhere; writes beside this script. The outputs are committed, so the
# tests do not depend on the installed ffmpeg.
set -eu
cd "$(dirname "$0")"
FF="ffmpeg -hide_banner -loglevel error -y"
SRC="-f lavfi -i testsrc2=size=96x64:rate=25"

encode() { # name, frames, source, encoder options..., output
    name=$1; frames=$2; src=$3; shift 3
    $FF $src -frames:v "$frames" -flags +bitexact -fflags +bitexact -threads 1 "$@"
}

encode h264 12 "$SRC" -c:v libx264 -pix_fmt yuv420p -bf 2 -g 12 -x264-params threads=1:sliced-threads=0 -qp 30 -f h264 h264.264
encode mpeg2 12 "$SRC" -c:v mpeg2video -bf 2 -g 12 -q:v 6 -f mpeg2video mpeg2.m2v
encode mpeg1 6 "$SRC" -c:v mpeg1video -bf 1 -g 6 -q:v 6 -f mpeg1video mpeg1.m1v
encode h263 6 "-f lavfi -i testsrc2=size=176x144:rate=25" -c:v h263 -g 6 -q:v 8 -f h263 h263.h263
encode mpeg4 12 "$SRC" -c:v mpeg4 -bf 1 -g 12 -q:v 6 -f m4v mpeg4.m4v
encode mpeg4 8 "$SRC" -c:v mpeg4 -bf 0 -g 8 -q:v 6 -f m4v mpeg4_ip.m4v
encode mjpeg 4 "$SRC" -c:v mjpeg -pix_fmt yuvj420p -q:v 6 -f mjpeg mjpeg420.mjpeg
encode mjpeg 2 "$SRC" -c:v mjpeg -pix_fmt yuvj422p -q:v 6 -f mjpeg mjpeg422.mjpeg
# Dark and light flat areas, where full- and studio-range readings of the samples differ most.
encode mjpeg 1 "-f lavfi -i color=c=0x282830:s=48x64,format=yuvj420p[a];color=c=0xE0D0B0:s=48x64,format=yuvj420p[b];[a][b]hstack" \
    -c:v mjpeg -pix_fmt yuvj420p -q:v 2 -f mjpeg mjpeg_levels.mjpeg
# Television frame size: the picture output's field rules apply to every codec but H.264.
encode mpeg2 2 "-f lavfi -i testsrc2=size=720x576:rate=25" -c:v mpeg2video -g 2 -q:v 20 -f mpeg2video mpeg2_576.m2v
encode h264 2 "-f lavfi -i testsrc2=size=720x576:rate=25" -c:v libx264 -pix_fmt yuv420p -x264-params threads=1 -qp 45 -f h264 h264_576.264

for f in mjpeg_levels.mjpeg h264.264 mpeg2.m2v mpeg1.m1v h263.h263 mpeg4.m4v mpeg4_ip.m4v mjpeg420.mjpeg mjpeg422.mjpeg mpeg2_576.m2v h264_576.264; do
    base=${f%.*}
    ffprobe -v error -show_entries packet=size -of csv=p=0 "$f" > "$base.sizes"
    ffmpeg -hide_banner -loglevel error -flags +bitexact -i "$f" -fps_mode passthrough -f framemd5 - |
        grep -v '^#' | awk -F', *' '{print $6}' > "$base.md5"
done

# Seeds of the decompress fuzz target: a codec byte, then the first pictures of each stream with
# 16-bit little-endian lengths.
mkdir -p decompress_seeds
python3 - <<'PY'
import struct
streams = [("mjpeg420.mjpeg", 0), ("mpeg2.m2v", 1), ("mpeg1.m1v", 2), ("h263.h263", 3), ("mpeg4.m4v", 4), ("h264.264", 5)]
for name, selector in streams:
    base = name.rsplit(".", 1)[0]
    data = open(name, "rb").read()
    sizes = [int(x) for x in open(base + ".sizes").read().split()]
    out, at = bytes([selector]), 0
    for size in sizes[:3]:
        out += struct.pack("<H", size) + data[at:at + size]
        at += size
    open("decompress_seeds/" + base, "wb").write(out)
PY
