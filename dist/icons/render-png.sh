#!/usr/bin/env bash
# Renders the application icons' PNG sizes from their SVGs into hicolor/NxN/apps/.
# The PNGs are committed, so building needs no renderer; run this after editing the SVG.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
command -v rsvg-convert >/dev/null || { echo "render-png.sh: rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 2; }
for icon in io.github.kvlconfig.KvlConfig io.github.kvlconfig.KvlTerminal; do
    for size in 16 24 32 48 64 128 256; do
        mkdir -p "hicolor/${size}x${size}/apps"
        rsvg-convert -w "$size" -h "$size" "hicolor/scalable/apps/$icon.svg" -o "hicolor/${size}x${size}/apps/$icon.png"
    done
done
