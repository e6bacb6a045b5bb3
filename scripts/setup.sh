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
    python3
)
# What the normal build looks for, when it is configured, for its tests
# (--tests): node, for the page's tests. It is installed before that build is
# configured, while the other builds' packages may come later.
# The Windows programs' cross compiler and Wine to test them: for the tests
# only, as they are large. Nothing here runs Wine; the tests run it only in a
# private mount namespace over the serial devices (scripts/cover-serial-devices.sh).
# The UART tests' QEMU guest (--uart): the emulator, a static busybox and cpio
# for its initramfs; its kernel is unpacked from Debian's package by the tests,
# never installed. Python, which plays the guest's far end, is in the list
# above, as the normal build's tests name it.
# The fuzz targets (--fuzz): clang, and its libFuzzer and sanitizer runtimes,
# which clang's packages only recommend.
# The page (--web): emscripten for the core as WebAssembly, Chromium for its
# tests, node and npm for puppeteer-core, which drives it. An npm that came
# with another build of node is taken as it is.
# --unsafe-io: dpkg writes the packages' files without syncing each one, as the
# test command asks, since nothing can build before its first packages and it
# installs the others while it compiles, when each sync waits behind the
# compiler's writes: on two cores, the install of the other builds' packages
# took 316 s so and 150 s without the syncs (77 s alone). A machine that loses
# power during the install may keep empty files of the packages then installed
# or upgraded, which `apt-get install --reinstall` mends.
dpkg_options=()
for flag in "$@"; do
    case $flag in
    --unsafe-io) dpkg_options=(-o Dpkg::Options::=--force-unsafe-io) ;;
    --tests) packages+=(nodejs) ;;
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine64) ;;
    --uart) packages+=(qemu-system-x86 busybox-static cpio) ;;
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    --web)
        packages+=(emscripten chromium nodejs)
        command -v npm >/dev/null || packages+=(npm)
        ;;
    *) echo "usage: setup.sh [--tests] [--windows] [--uart] [--fuzz] [--web] [--unsafe-io]" >&2 && exit 2 ;;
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
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends \
    "${dpkg_options[@]}" "${missing[@]}"
