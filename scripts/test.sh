#!/usr/bin/env bash
# Installs what is missing, builds from scratch and runs every test twice:
# once in a normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer.
# Then the Windows programs, cross-compiled, and their tests under Wine, and
# the static kvlctl on a real UART driver in a QEMU guest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows --uart
for preset in default asan; do
    rm -rf "build/$preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

# After the normal build: its kvlctl sends the bytes that kvlctl.exe must send.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    rm -rf build/windows
    cmake --preset windows
    cmake --build --preset windows
    # Wine maps COM1 to /dev/ttyS0, which may be the machine's console: the
    # tests run where every serial device is covered (and each Wine run is
    # covered once more by the tests' own guard).
    bash scripts/cover-serial-devices.sh ctest --preset windows
else
    echo "Skipping the Windows build and its tests under Wine:" \
        "x86_64-w64-mingw32-g++-posix is not installed (package g++-mingw-w64-x86-64-posix)"
fi

# kvlctl without Qt, linked static, run in a QEMU guest on the kernel's 8250
# driver. The kernel package is kept in build/uart-kernel between runs. The
# tests themselves run where every serial device of this machine is covered.
rm -rf build/uart
cmake --preset uart
cmake --build --preset uart
ctest --preset uart
