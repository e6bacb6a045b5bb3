#!/usr/bin/env bash
# Saves docs/screenshots/virtual-terminal.png for the README: the virtual
# terminal and the utility side by side, after the sample configuration's
# characters and screens were downloaded to the virtual terminal. Runs on a
# private Xvfb display, in a mount namespace of its own in which the machine's
# serial devices are covered, and with a temporary ports folder. Not part of
# the tests.
#
# Usage: bash scripts/terminal-screenshot.sh [BUILD_FOLDER]
#   Without a build folder, the release build is made first.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

if [ "${1:-}" != "--covered" ]; then
    build=${1:-}
    if [ -z "$build" ]; then
        bash scripts/setup.sh
        cmake --preset release
        cmake --build --preset release --target kvl-config kvl-terminal kvlctl
        build=build/release
    fi
    for c in Xvfb xdotool import; do
        command -v "$c" >/dev/null || { echo "terminal-screenshot.sh: $c is missing (apt-get install xvfb xdotool imagemagick)" >&2; exit 1; }
    done
    exec bash scripts/cover-serial-devices.sh bash "$self" --covered "$(realpath "$build")"
fi
build=$2

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config

Xvfb -displayfd 3 -screen 0 1400x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "terminal-screenshot.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb

window() {
    local title=$1 found=""
    for _ in $(seq 100); do
        found=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) || true
        [ -n "$found" ] && break
        sleep 0.1
    done
    [ -n "$found" ] || { echo "terminal-screenshot.sh: no window titled '$title'" >&2; exit 1; }
    echo "$found"
}

python3 scripts/sample-config.py "$work/sample.kvl"
"$build/vterm/kvl-terminal" --com 8 >"$work/terminal.log" 2>&1 &
pids+=($!)
terminal=$(window "KVL-57b Virtual Terminal")
[ -L "$XDG_CONFIG_HOME/kvl-config/ports/COM8" ] || { echo "terminal-screenshot.sh: COM8 is not linked" >&2; exit 1; }
"$build/cli/kvlctl" download settings "$work/sample.kvl" --port COM8 --quiet
"$build/cli/kvlctl" download chars "$work/sample.kvl" --port COM8 --quiet
"$build/cli/kvlctl" download screens "$work/sample.kvl" --port COM8 --quiet

"$build/app/kvl-config" "$work/sample.kvl" >"$work/config.log" 2>&1 &
pids+=($!)
config=$(window "KVL-57b Configuration Utility v1.0")
sleep 0.5
# Apart, so that neither covers the other in the pictures taken from the screen.
xdotool windowmove --sync "$config" 0 0
xdotool windowmove --sync "$terminal" 420 0
xdotool windowfocus --sync "$config"
for _ in 1 2 3; do xdotool key ctrl+Tab; sleep 0.2; done
sleep 0.8

# Each window on its own, then side by side: there is no desktop to show between them.
import -window "$config" -strip "$work/config.png"
import -window "$terminal" -strip "$work/terminal.png"
mkdir -p docs/screenshots
convert "$work/config.png" -size 16x1 xc:white "$work/terminal.png" -background white \
    -gravity north +append -strip docs/screenshots/virtual-terminal.png
echo "Saved docs/screenshots/virtual-terminal.png"
