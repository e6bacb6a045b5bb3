#!/usr/bin/env bash
# dist.desktop: the desktop entry passes desktop-file-validate without a single
# error, warning or hint (the validator exits 0 on warnings, so its output counts too).
# Usage: desktop.sh FILE.desktop
set -uo pipefail
file=${1:?desktop file}
out=$(desktop-file-validate "$file" 2>&1); rc=$?
[ -n "$out" ] && printf '%s\n' "$out"
if [ $rc -ne 0 ] || [ -n "$out" ]; then echo "FAIL: desktop-file-validate reported issues (exit $rc)"; exit 1; fi
echo "desktop-file-validate: no issues in $file"
