#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: a normal build, then
# one under AddressSanitizer and UndefinedBehaviorSanitizer, then a short run
# of the fuzz targets, then the page (the core as WebAssembly) in Chromium,
# then the Windows programs, cross-compiled, with their tests under Wine, and
# last the static kvlctl on a real UART driver in a QEMU guest.
#
#   bash scripts/test.sh            builds on what the last run left (the edit loop)
#   bash scripts/test.sh --clean    builds everything from scratch, as CI does
#   bash scripts/test.sh --quick    only the normal build, and only the tests of
#                                   the core, the window, kvlctl and kvl-terminal
set -euo pipefail
cd "$(dirname "$0")/.."

clean=false
quick=false
for option in "$@"; do
    case "$option" in
    --clean) clean=true ;;
    --quick) quick=true ;;
    *)
        echo "usage: bash scripts/test.sh [--clean] [--quick]" >&2
        exit 2
        ;;
    esac
done

jobs=$(nproc)
# A compiler cache, where there is one, makes a build from scratch of
# unchanged sources quick; the build itself does not depend on it.
# Paths are taken relative to the checkout, so that another clone of the same
# sources finds the same entries.
if command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

build() {
    local preset=$1
    if $clean; then rm -rf "build/$preset"; fi
    cmake --preset "$preset"
    cmake --build --preset "$preset"
}

if $quick; then
    bash scripts/setup.sh
    build default
    ctest --preset quick -j "$jobs"
    exit 0
fi

bash scripts/setup.sh --windows --uart --fuzz --web
for preset in default asan; do
    build "$preset"
    ctest --preset "$preset" -j "$jobs"
done

# kvlctl's inputs (the text build reads, set's NAME=VALUE, the production log)
# fuzzed with clang's libFuzzer for a few seconds each, from a copy of the
# starting corpus in tests/fuzz. The other builds run that corpus once.
probe=$(mktemp -d)
if echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o "$probe/fuzzer" - 2>/dev/null; then
    rm -rf "$probe"
    build fuzz
    ctest --preset fuzz -j "$jobs"
else
    rm -rf "$probe"
    echo "Skipping the fuzz targets: clang++ with libFuzzer is not installed" \
        "(packages clang and libclang-rt-dev)"
fi

# The page: the core compiled with emscripten, loaded by Debian's Chromium,
# compared with the normal build's kvlctl and native core. puppeteer-core
# comes from the lock file, and never brings a browser of its own. First the
# core's plain tests, compiled by the same emscripten, run under node.
if command -v emcc >/dev/null && command -v chromium >/dev/null && command -v npm >/dev/null; then
    web_start=$SECONDS
    build web
    cmake --build --preset web-plain
    ctest --preset web-plain -j "$jobs"
    if $clean || [ ! web/node_modules/.package-lock.json -nt web/package-lock.json ]; then
        (cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
    fi
    ctest --preset web
    echo "The page's build and tests took $((SECONDS - web_start)) s"
else
    echo "Skipping the page and its tests: emcc, chromium or npm is not installed" \
        "(bash scripts/setup.sh --web)"
fi

# After the normal build: its kvlctl sends the bytes that kvlctl.exe must send.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    build windows
    # Wine maps COM1 to /dev/ttyS0, which may be the machine's console: the
    # tests run where every serial device is covered (and each Wine run is
    # covered once more by the tests' own guard).
    bash scripts/cover-serial-devices.sh ctest --preset windows -j "$jobs"
else
    echo "Skipping the Windows build and its tests under Wine:" \
        "x86_64-w64-mingw32-g++-posix is not installed (package g++-mingw-w64-x86-64-posix)"
fi

# kvlctl without Qt, linked static, run in a QEMU guest on the kernel's 8250
# driver. The kernel package is kept in build/uart-kernel between runs. The
# tests themselves run where every serial device of this machine is covered,
# one guest at a time.
build uart
ctest --preset uart
