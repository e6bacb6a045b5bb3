#!/usr/bin/env bash
# A line held by XOFF takes no byte: kvlctl.exe, like the Linux kvlctl, gives
# up on the first byte after the write deadline (3 seconds), reports the
# failed write and exits with 4.
set -euo pipefail
source "$(dirname "$0")/common.sh"

status=0
"$guard" --native --held --com1="$work/linux.bin" \
    "$linux" download settings "$sample" --port COM1 >"$work/linux.out" 2>&1 || status=$?
cat "$work/linux.out"
[ "$status" -eq 4 ] || { echo "FAIL: the Linux kvlctl exited with $status, not 4" >&2; exit 1; }

status=0
"$guard" --wine="$wine" --held --com1="$work/windows.bin" \
    "$windows" download settings "Z:${sample//\//\\}" --port COM1 >"$work/windows.out" 2>&1 ||
    status=$?
[ "$status" -eq 77 ] && { cat "$work/windows.out"; exit 77; }
cat "$work/windows.out"
[ "$status" -eq 4 ] || { echo "FAIL: kvlctl.exe exited with $status, not 4" >&2; exit 1; }
tr -d '\r' <"$work/windows.out" |
    grep -qx "COM1: Comm port write failed. Download incomplete." ||
    { echo "FAIL: kvlctl.exe did not report the failed write" >&2; exit 1; }

for side in linux windows; do
    seconds=$(cat "$work/$side.bin.seconds")
    if ! awk -v s="$seconds" 'BEGIN { exit !(s >= 2.9 && s < 8) }'; then
        echo "FAIL: $side: the held line was given up after $seconds s, not about 3" >&2
        exit 1
    fi
done
echo "PASS: both gave the held line up after $(cat "$work/linux.bin.seconds") s (Linux)" \
    "and $(cat "$work/windows.bin.seconds") s (Windows)"
