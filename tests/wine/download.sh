#!/usr/bin/env bash
# kvlctl.exe downloads a configuration to COM1 under Wine; the bytes that
# arrive on the pseudo-terminal behind COM1, and the line settings it leaves,
# must be those of the Linux kvlctl for the same file and the same port. The
# Windows side reads the file under a name beyond ASCII.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$guard" --native --com1="$work/linux.bin" "$linux" download all "$sample" --port COM1
copy="$work/Gr"$'\xc3\xbc\xc3\x9f'"e.kvl"
cp "$sample" "$copy"
status=0
"$guard" --wine="$wine" --com1="$work/windows.bin" \
    "$windows" download all "Z:${copy//\//\\}" --port COM1 >"$work/windows.out" 2>&1 || status=$?
[ "$status" -eq 77 ] && { cat "$work/windows.out"; exit 77; }
cat "$work/windows.out"
if [ "$status" -ne 0 ]; then
    echo "FAIL: kvlctl.exe exited with $status" >&2
    exit 1
fi
tr -d '\r' <"$work/windows.out" | grep -qx "COM1: Download complete." ||
    { echo "FAIL: kvlctl.exe did not report a complete download" >&2; exit 1; }

size=$(stat -c %s "$work/linux.bin")
if [ "$size" -lt 300 ]; then
    echo "FAIL: the Linux kvlctl sent only $size bytes" >&2
    exit 1
fi
if ! cmp "$work/linux.bin" "$work/windows.bin"; then
    echo "FAIL: kvlctl.exe sent $(stat -c %s "$work/windows.bin") bytes, the Linux kvlctl $size" >&2
    cmp -l "$work/linux.bin" "$work/windows.bin" | head -5 >&2 || true
    exit 1
fi
if ! cmp -s "$work/linux.bin.line" "$work/windows.bin.line" ||
    [ "$(cat "$work/windows.bin.line")" != "9600 bit/s, 8 data bits, no parity, 1 stop bit" ]; then
    echo "FAIL: the line settings: kvlctl.exe $(cat "$work/windows.bin.line")," \
        "the Linux kvlctl $(cat "$work/linux.bin.line")" >&2
    exit 1
fi
echo "PASS: kvlctl.exe sent the Linux kvlctl's $size bytes to COM1 at $(cat "$work/windows.bin.line")"
