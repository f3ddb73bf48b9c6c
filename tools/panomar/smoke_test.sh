#!/usr/bin/env bash
# Panomar out of process, as an installer starts it: on a machine with three boards under Xvfb, the
# program scans, writes QMBHW.ini and shows its window; the test opens the first board's page from
# the keyboard, quits the program through its File menu and checks the exit status, the inventory
# and the SDK's debug lines.
# Usage: smoke_test.sh <panomar> <source dir>     (exit 77: skipped)
set -euo pipefail
program=$1
source=$2
for tool in xvfb-run xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (./run installs it)"
        exit 77
    fi
done

windows=${QMB_WINDIR:?names the Windows directory}
mkdir -p "$windows"
rm -f "$windows/QMBHW.ini" "$windows/QMBAPI.ini"
cp "$source/tools/data/QMBDEF.ini" "$windows/"
# The SDK's information lines (bit 1) go to the debug output, and QMB_DEBUG prints it on stderr.
printf '[config]\r\nODSflags=3\r\n' > "$windows/QMBAPI.ini"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source/tools/data/QMBPCI.txt" "$work/" # the name list is read from the current directory
export QMB_MACHINE="$source/tools/scanvik/testdata/three.machine" QMB_DEBUG=1

cat > "$work/inside.sh" <<'INSIDE'
set -u
"$1" 2> "$2/stderr" &
pid=$!
# Bounded: a program that ended before its window showed would leave the search waiting forever.
window=$(timeout 180 xdotool search --sync --onlyvisible --name '^Panomar$' | head -1)
echo "window $window"
if [ -z "$window" ]; then
    echo "no window"
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 0
fi
timeout 60 xdotool windowfocus --sync "$window"
# The board group is selected at start; the first board is the next node down. Its page is up
# once the Test page has read the Fast Lock settings, or failed once a message box shows.
xdotool key Down
for attempt in $(seq 1800); do
    grep -q 'QMB_VIN_PARM_PLL_RATE=[0-9]*, chan=15\|Board Failed to Init' "$2/stderr" && break
    timeout 0.1 tail --pid="$pid" -f /dev/null && break
done
if grep -q 'Board Failed to Init\|Error in ' "$2/stderr"; then
    # A modal box is up: the test has failed, and the program is ended rather than driven on.
    echo "board page failed"
    kill "$pid"
    wait "$pid"
    exit 0
fi
# No window manager under Xvfb: the window takes the focus itself, and the menu quits the program.
# The keys go again while it runs, in case the menu was not open yet when "q" arrived.
# Every step is bounded: a window that never takes the focus must not hold the test forever.
for attempt in $(seq 12); do
    timeout 30 xdotool windowfocus --sync "$window" key --clearmodifiers alt+f key q 2>/dev/null || true
    if timeout 10 tail --pid="$pid" -f /dev/null; then
        break
    fi
done
if kill -0 "$pid" 2>/dev/null; then
    echo "the program did not quit"
    kill "$pid"
fi
wait "$pid"
echo "exit $?"
INSIDE
cd "$work"
out=$(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$work/inside.sh" "$program" "$work")
echo "$out"
status=0
fail() {
    echo "FAIL: $*"
    status=1
}
grep -q '^exit 0$' <<<"$out" || fail "the program did not end with exit code 0"
grep -q '^\[BOARDINFO\]' "$windows/QMBHW.ini" || fail "no inventory"
python3 - "$windows/QMBHW.ini" <<'PY' || fail "the inventory does not list the three boards"
import configparser, sys
p = configparser.ConfigParser(interpolation=None, strict=True)
p.optionxform = str
p.read_string(open(sys.argv[1], encoding="latin-1").read())
boards = p["BOARDINFO"]
assert boards["DEVICECOUNT"] == "3", dict(boards)
assert [boards["DEVICE%03d" % n] for n in range(3)] == [
    "BUS002_DEV000_FUNC000", "BUS005_DEV003_FUNC000", "BUS009_DEV000_FUNC000"], dict(boards)
PY
grep -q 'QMB_Board_Cleanup: device=0' "$work/stderr" || fail "the location slot was never released"
grep -q 'QMB_VIN_PARM_PLL_RATE=[0-9]*, chan=15' "$work/stderr" || fail "the board page did not come up"
grep -q 'Board Failed to Init\|Error in ' "$work/stderr" && fail "the board page reported a failure"
if grep -q 'ERROR: AddressSanitizer\|runtime error:' "$work/stderr"; then
    fail "sanitizer report"
fi
[ $status -eq 0 ] || cat "$work/stderr"
exit $status
