#!/usr/bin/env bash
# Saves a picture of each tab of the main window into docs/screenshots/, for the
# README. The application runs on a private Xvfb display, so no desktop is needed
# and nothing appears on the screen. Not part of the tests.
#
# Usage: bash scripts/screenshots.sh [EXECUTABLE]
#   Without an executable, the release build is made first (as scripts/run.sh does).
#   Xvfb, xdotool and ImageMagick's import are installed with apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

title="KVL-57b Configuration Utility v1.0"
# In tab order: Ctrl+Tab is pressed as many times as the index of the name.
names=(general settings keys screens custom-chars)
outdir=docs/screenshots

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

exe=${1:-}
if [ -z "$exe" ]; then
    bash scripts/setup.sh
    cmake --preset release
    cmake --build --preset release --target kvl-config
    exe=build/release/app/kvl-config
fi
[ -x "$exe" ] || { echo "screenshots.sh: $exe is not an executable" >&2; exit 1; }

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v import >/dev/null || missing+=(imagemagick)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${as_root[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "screenshots.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb

mkdir -p "$outdir"
for index in "${!names[@]}"; do
    out="$outdir/${names[$index]}.png"
    # A fresh start for each tab, so that every picture shows the window as it opens.
    "$exe" >"$work/app.log" 2>&1 &
    app_pid=$!
    win=""
    for _ in $(seq 100); do
        win=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) || true
        [ -n "$win" ] && break
        sleep 0.1
    done
    [ -n "$win" ] || { cat "$work/app.log" >&2; echo "screenshots.sh: no window titled '$title'" >&2; exit 1; }
    sleep 0.5
    xdotool windowfocus --sync "$win"
    for _ in $(seq "$index"); do
        xdotool key ctrl+Tab
        sleep 0.2
    done
    sleep 0.3
    import -window "$win" -strip "$out"
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    echo "saved $out"
done

# Identical neighbours mean that Ctrl+Tab did not change the tab.
for ((i = 1; i < ${#names[@]}; i++)); do
    if cmp -s "$outdir/${names[$((i - 1))]}.png" "$outdir/${names[$i]}.png"; then
        echo "screenshots.sh: ${names[$((i - 1))]}.png and ${names[$i]}.png are the same picture" >&2
        exit 1
    fi
done
