#!/bin/sh
# Small elementary streams that the store tests cut into packets. Outputs are committed, so the
# tests do not depend on the installed FFmpeg; run this again only to change them.
set -eu
cd "$(dirname "$0")"
# MPEG-4 part 2, 96x64, 12 pictures, a key frame every 5, no B pictures.
ffmpeg -v error -y -f lavfi -i "testsrc=size=96x64:rate=25:duration=0.48" -c:v mpeg4 -g 5 -bf 0 -q:v 5 \
    -flags +bitexact -fflags +bitexact -f m4v video.m4v
# MPEG-1 layer II audio, mono 48 kHz 64 kbit/s: 192-byte frames of 24 ms each.
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.48" -c:a mp2 -b:a 64k -ac 1 \
    -flags +bitexact -fflags +bitexact -f mp2 audio.mp2
