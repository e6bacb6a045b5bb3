#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Packages already present are not asked for again, so a machine that has
# them needs no network.
set -euo pipefail

packages=(
    cmake ninja-build g++ lld pkg-config clang-format git
    qt6-base-dev qt6-base-dev-tools libgl-dev
    fonts-dejavu-core fonts-liberation2
    desktop-file-utils appstream shared-mime-info dpkg-dev file libxml2-utils zsh groff-base
)
# The Windows programs' cross compiler and Wine to test them: for the tests
# only, as they are large. Nothing here runs Wine; the tests run it only in a
# private mount namespace over the serial devices (scripts/cover-serial-devices.sh).
# The UART tests' QEMU guest (--uart): the emulator, a static busybox and cpio
# for its initramfs; its kernel is unpacked from Debian's package by the tests,
# never installed.
# The fuzz targets (--fuzz): clang, and its libFuzzer and sanitizer runtimes,
# which clang's packages only recommend.
for flag in "$@"; do
    case $flag in
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine64) ;;
    --uart) packages+=(qemu-system-x86 busybox-static cpio python3) ;;
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    *) echo "usage: setup.sh [--windows] [--uart] [--fuzz]" >&2 && exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
