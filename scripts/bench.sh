#!/usr/bin/env bash
# Builds the benchmarks in release mode and prints what they measure: for the
# Screens download (95 stored screens) and ten Custom Chars downloads (64 stored
# characters, pauses skipped) to a drained pseudo-terminal, the bytes per
# second, the write() and poll() calls per byte of the writing thread, and its
# CPU time per byte; what 10,000 steps of the undo history cost in memory
# and time; and what a shift of 10,000 units of produce holds in memory and
# takes per unit. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --target bench_download bench_history bench_produce
./build/bench/tests/bench/bench_download
echo
./build/bench/tests/bench/bench_history
echo
./build/bench/tests/bench/bench_produce
if command -v strace >/dev/null; then
    echo
    echo "All system calls of the run (both threads; the other one drains the terminal):"
    summary=$(mktemp)
    strace -f -c -o "$summary" ./build/bench/tests/bench/bench_download >/dev/null
    cat "$summary"
    rm -f "$summary"
fi
