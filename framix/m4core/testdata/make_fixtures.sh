#!/bin/sh
# Makes the decoder's test streams with ffmpeg's MPEG-4 encoder and ffmpeg's own decode of each
# as the reference pictures (gzipped planar 4:2:0). Run from anywhere; writes beside this script.
# The committed outputs are what the tests read; ffmpeg is needed only to remake them.
set -eu
cd "$(dirname "$0")"
FF="ffmpeg -hide_banner -loglevel error -y"

# name, size, frames, source filter, encoder options
make() {
    name=$1 size=$2 frames=$3 src=$4
    shift 4
    $FF -f lavfi -i "$src" -frames:v "$frames" -s "$size" -pix_fmt yuv420p \
        -c:v mpeg4 -flags +bitexact -fflags +bitexact -threads 1 "$@" -f m4v "$name.m4v"
    $FF -threads 1 -flags +bitexact -i "$name.m4v" -f rawvideo -pix_fmt yuv420p - | gzip -9n > "$name.yuv.gz"
}

MOVING="testsrc2=size=352x288:rate=25"
PAN="testsrc2=size=640x480:rate=25,crop=176:144:'mod(t*900,460)':'mod(t*500,330)'"
NOISY="testsrc2=size=176x144:rate=25,noise=alls=30:allf=t"

make intra_qcif      176x144  5 "$MOVING" -g 1 -qscale:v 3
make ipp_cif         352x288  6 "$MOVING" -g 12 -bf 0 -qscale:v 4 -lumi_mask 0.3 -mpv_flags +naq
make bframes_qcif    176x144 10 "$MOVING" -g 12 -bf 2 -qscale:v 4
make mv4_pan_qcif    176x144  8 "$PAN" -g 12 -bf 0 -flags +mv4+bitexact -qscale:v 3
make mpeg_quant_qcif 176x144  6 "$MOVING" -g 12 -bf 0 -qscale:v 4 -mpeg_quant 1 \
    -intra_matrix "8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,56,69,83" \
    -inter_matrix "16,18,20,22,24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34,22,24,26,28,30,32,34,36,24,26,28,30,32,34,36,38,26,28,30,32,34,36,38,40,28,30,32,34,36,38,40,42,30,32,34,36,38,40,42,44"
make interlaced_sd   720x576  3 "testsrc2=size=720x576:rate=25" -g 12 -bf 0 -qscale:v 5 \
    -flags +ildct+ilme+bitexact -alternate_scan 1
make q31_qcif        176x144  6 "$MOVING" -g 12 -bf 0 -qscale:v 31
make q2_noise_qcif   176x144  3 "$NOISY" -g 12 -bf 0 -qscale:v 2
make odd_size        200x120  6 "$PAN" -g 12 -bf 1 -qscale:v 4
# Odd both ways: the last chroma column and row cover a single luma column and row.
make odd_17x17       17x17    4 "testsrc=size=17x17:rate=25" -g 12 -bf 0 -qscale:v 3
make pan_fast_qcif   176x144  8 "$PAN" -g 25 -bf 0 -qscale:v 5 -me_range 64
make ipb_720x480     720x480  4 "$MOVING" -g 12 -bf 1 -qscale:v 6 -flags +mv4+bitexact

# Video packets (resync markers): cut by size, so packets start inside macroblock rows, in I, P
# and B pictures; and by the slices of a multi-threaded encoder at a size whose macroblock
# numbers take 11 bits.
make packets_cif         352x288  4 "$MOVING" -g 12 -bf 0 -qscale:v 4 -ps 400
make packets_bframes_qcif 176x144 8 "$PAN" -g 12 -bf 2 -qscale:v 3 -ps 300
$FF -f lavfi -i "testsrc=size=720x576:rate=25" -frames:v 2 -pix_fmt yuv420p -c:v mpeg4 -flags +bitexact \
    -fflags +bitexact -threads 4 -g 12 -bf 0 -qscale:v 4 -f m4v packets_sd.m4v
$FF -threads 1 -flags +bitexact -i packets_sd.m4v -f rawvideo -pix_fmt yuv420p - | gzip -9n > packets_sd.yuv.gz
# The slices of a multi-threaded encoder with B pictures: packets start at row starts, also right
# after B macroblocks over skipped ones, which read no bits (and at such macroblocks).
$FF -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 7 -pix_fmt yuv420p -c:v mpeg4 -flags +bitexact \
    -fflags +bitexact -threads 4 -g 12 -bf 2 -q:v 4 -f m4v packets_threads_bframes_qcif.m4v
$FF -threads 1 -flags +bitexact -i packets_threads_bframes_qcif.m4v -f rawvideo -pix_fmt yuv420p - |
    gzip -9n > packets_threads_bframes_qcif.yuv.gz

# Interlaced with B pictures: fields of a 59.94 Hz pan woven into 29.97 Hz pictures, so a frame
# period is 1001 ticks of 30000 and field-predicted macroblocks meet the picture edges.
WOVEN="testsrc2=size=640x480:rate=60000/1001,crop=176:144:'t*400':'t*120',tinterlace=mode=interleave_top"
make interlaced_bframes_qcif 176x144 12 "$WOVEN" -g 12 -bf 2 -qscale:v 4 -sc_threshold 1000000000 \
    -flags +ildct+ilme+bitexact -top 1

# Every B macroblock in direct mode, so field direct decides whole pictures: an interlaced
# stream (bottom field first) whose B pictures are rewritten to one bit per macroblock. Temporal
# noise keeps every P macroblock coded, as the rewrite assumes (a B macroblock over a skipped
# one reads no bit).
NOISY_WOVEN="testsrc2=size=640x480:rate=60000/1001,crop=176:144:'t*300':'t*90',tinterlace=mode=interleave_top,noise=alls=3:allf=t"
$FF -f lavfi -i "$NOISY_WOVEN" -frames:v 7 -pix_fmt yuv420p -c:v mpeg4 -flags +bitexact+ildct+ilme \
    -fflags +bitexact -threads 1 -g 12 -bf 2 -qscale:v 4 -sc_threshold 1000000000 -f m4v field_direct_src.m4v
if ffmpeg -hide_banner -threads 1 -debug mb_type -i field_direct_src.m4v -f null - 2>&1 |
    grep -E '^\[mpeg4 @ [^]]*\] [<>XDdiIAS=+|-][<>XDdiIAS=+| -]*$' | grep -q S; then
    echo "field_direct_qcif: a P macroblock was skipped; the rewrite needs every one coded" >&2
    exit 1
fi
python3 direct_only.py field_direct_src.m4v field_direct_qcif.m4v 15 99
rm field_direct_src.m4v
$FF -threads 1 -flags +bitexact -i field_direct_qcif.m4v -f rawvideo -pix_fmt yuv420p - | gzip -9n > field_direct_qcif.yuv.gz

# The benchmark's stream: 720 x 576, I-P with a 25-picture GOP at about 2 Mbit/s.
$FF -f lavfi -i "testsrc2=size=720x576:rate=25" -frames:v 25 -pix_fmt yuv420p -c:v mpeg4 \
    -flags +bitexact -fflags +bitexact -threads 1 -g 25 -bf 0 -b:v 2M -f m4v bench_sd.m4v

# A 15 Hz layer (4 time increment bits, the decoder's default) for the headerless-start test.
$FF -f lavfi -i "testsrc2=size=176x144:rate=15" -frames:v 2 -pix_fmt yuv420p -c:v mpeg4 \
    -flags +bitexact -fflags +bitexact -threads 1 -g 1 -qscale:v 8 -f m4v intra_15hz_qcif.m4v
