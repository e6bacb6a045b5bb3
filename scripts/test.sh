#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: a normal build, one
# under AddressSanitizer and UndefinedBehaviorSanitizer, a short run of the
# fuzz targets, the normal build's kvlctl linked static on a real UART driver
# in a QEMU guest, the Windows programs, cross-compiled, with their tests under
# Wine, and the page (the core as WebAssembly) in Chromium.
#
#   bash scripts/test.sh            builds on what the last run left (the edit loop)
#   bash scripts/test.sh --clean    builds everything from scratch, as CI does
#   bash scripts/test.sh --quick    only the normal build, and only the tests of
#                                   the core, the window, kvlctl and kvl-terminal
#
# The builds follow one another, and the tests follow them: each build's tests
# run while the next build compiles, as the tests mostly wait (on
# pseudo-terminals, child programs and timers) and leave the cores to the
# compiler. The builds run at a lower priority, so that a test that does
# compute, or keeps time, gets a core when it asks for one. Each phase's output
# is kept in build/test-logs/ and printed whole once the phase is over; a table
# of the phases' times ends the run, also when one fails.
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
# ctest's parallel runs: four tests to a core, as they mostly wait, but no more
# than sixteen, as each sanitized test holds its own shadow memory.
test_jobs=$((jobs * 4 < 16 ? jobs * 4 : 16))
# A compiler cache, where there is one, makes a build from scratch of
# unchanged sources quick; the build itself does not depend on it.
# Paths are taken relative to the checkout, so that another clone of the same
# sources finds the same entries.
if command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

# run_phase NAME COMMAND...: runs one phase with its output in its log,
# records its time and result, and prints the log whole when the phase is
# over, so that phases running side by side do not mix their lines. Once a
# phase has failed nothing more starts, and the phases still running in the
# other lanes are stopped.
live=false
run_phase() {
    local name=$1
    shift
    [ ! -e "$logs/failed" ] || return 1
    echo "$name" >>"$logs/order"
    local log="$logs/$name.log" start=$SECONDS status=0
    echo "$start" >"$logs/$name.start"
    if $live; then
        "$@" 2>&1 | tee "$log" || status=$?
    else
        echo "-- $name: started"
        "$@" >"$log" 2>&1 || status=$?
    fi
    local took=$((SECONDS - start)) result=passed
    [ $status -eq 0 ] || result=failed
    $live || {
        flock 9
        echo "==== $name: $result after $took s"
        cat "$log"
        echo "==== $name: $result after $took s"
    } 9>"$logs/print.lock"
    echo "$start $took $result" >"$logs/$name.result"
    [ $status -eq 0 ] || touch "$logs/failed"
    return $status
}

# skip_phase NAME REASON: a phase this machine cannot run, said so and tabled.
skip_phase() {
    echo "$1" >>"$logs/order"
    echo "$SECONDS 0 skipped ($2)" >"$logs/$1.result"
    echo "-- $1: skipped: $2"
}

# after NAME...: waits until each phase named is over. It fails when one of
# them, or any other phase, failed; a skipped phase counts as over.
after() {
    local name
    for name in "$@"; do
        while [ ! -e "$logs/$name.result" ]; do
            [ ! -e "$logs/failed" ] || return 1
            sleep 0.5
        done
        ! grep -q failed "$logs/$name.result" || return 1
    done
}
skipped() { grep -q skipped "$logs/$1.result"; }

report() {
    echo
    echo "Time taken, phase by phase (phases in different lanes ran side by side):"
    printf '  %-32s %7s %6s\n' phase "started" took
    local name start took result
    while IFS= read -r name; do
        if [ -e "$logs/$name.result" ]; then
            read -r start took result <"$logs/$name.result"
        else
            start=$(cat "$logs/$name.start") took=-
            result="stopped before it was over"
        fi
        printf '  %-32s %5s s %4s s  %s\n' "$name" "$start" "$took" "$result"
    done < <(cat "$logs/order" 2>/dev/null)
    printf '  %-32s %5s   %4d s  %s\n' "total" "" $SECONDS "$([ "$1" -eq 0 ] && echo passed || echo failed)"
    echo "(each phase's output: $logs/)"
}

lanes=()
finish() {
    local status=$? lane
    # A failed or interrupted run takes its other lanes with it.
    for lane in "${lanes[@]}"; do
        if kill -0 "$lane" 2>/dev/null; then
            kill -- -"$lane" 2>/dev/null || true
            touch "$logs/failed"
        fi
    done
    if [ -e "$logs/failed" ] && [ $status -eq 0 ]; then status=1; fi
    report $status
    exit $status
}
trap finish EXIT
trap 'exit 130' INT TERM

build() {
    local preset=$1
    if $clean; then rm -rf "build/$preset"; fi
    cmake --preset "$preset" && nice -n 10 cmake --build --preset "$preset"
}

if $quick; then
    live=true
    run_phase install bash scripts/setup.sh
    run_phase "build default" build default
    run_phase "tests quick" ctest --preset quick -j "$test_jobs"
    exit 0
fi

# The builds, one after another. All but the first two need the packages that
# are installed while the normal build compiles. The page comes before the fuzz
# and Windows builds, as its tests take longest and mostly wait. The normal
# build also links the static kvlctl of the UART guest.
builds() {
    run_phase "build default" build default &&
        run_phase "build asan" build asan &&
        after "install (the other builds)" &&
        build_web &&
        build_fuzz &&
        build_windows
}

# kvlctl's inputs (the text build reads, set's NAME=VALUE, the production log)
# fuzzed with clang's libFuzzer for a few seconds each, from a copy of the
# starting corpus in tests/fuzz. The other builds run that corpus once.
build_fuzz() {
    local probe status=0
    probe=$(mktemp -d)
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' |
        clang++ -x c++ -fsanitize=fuzzer,address,undefined -o "$probe/fuzzer" - 2>/dev/null || status=$?
    rm -rf "$probe"
    if [ $status -eq 0 ]; then
        run_phase "build fuzz" build fuzz
    else
        skip_phase "build fuzz" "clang++ with libFuzzer is not installed (packages clang and libclang-rt-dev)"
    fi
}

build_windows() {
    if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
        run_phase "build windows" build windows
    else
        skip_phase "build windows" \
            "x86_64-w64-mingw32-g++-posix is not installed (package g++-mingw-w64-x86-64-posix)"
    fi
}

# The page: the core compiled with emscripten, and the core's plain tests
# compiled by the same emscripten, to run under node.
web_usable() { command -v emcc >/dev/null && command -v chromium >/dev/null && command -v npm >/dev/null; }
build_web() {
    if web_usable; then
        run_phase "build web" eval 'build web && nice -n 10 cmake --build --preset web-plain'
    else
        skip_phase "build web" "emcc, chromium or npm is not installed (bash scripts/setup.sh --web)"
    fi
}

# The tests, each kind once its build is done, in two lanes: those of the
# normal and the sanitized build, the Windows programs and the page in one;
# the two that keep a core busy, the UART guest and the fuzz run, in the other.
tests() {
    after "build default" &&
        run_phase "tests default" ctest --preset default -j "$test_jobs" &&
        after "build asan" &&
        run_phase "tests asan" ctest --preset asan -j "$test_jobs" &&
        after "install (the other builds)" &&
        npm_ci &&
        after "build web" &&
        {
            # The page loaded by Debian's Chromium, compared with the normal
            # build's kvlctl and native core; first the core's plain tests
            # under node.
            if skipped "build web"; then skip_phase "tests web (node, Chromium)" "no web build"; else
                run_phase "tests web (node, Chromium)" eval \
                    'ctest --preset web-plain -j "$test_jobs" && ctest --preset web -j 4'
            fi
        } &&
        after "build windows" &&
        {
            # Wine maps COM1 to /dev/ttyS0, which may be the machine's console:
            # the tests run where every serial device is covered (and each Wine
            # run is covered once more by the tests' own guard). The normal
            # build's kvlctl sends the bytes that kvlctl.exe must send.
            if skipped "build windows"; then skip_phase "tests windows (Wine)" "no Windows build"; else
                run_phase "tests windows (Wine)" bash scripts/cover-serial-devices.sh \
                    ctest --preset windows -j "$test_jobs"
            fi
        }
}

busy_tests() {
    after "install (the other builds)" "build default" &&
        # The normal build's kvlctl, linked static, run in a QEMU guest on the
        # kernel's 8250 driver. The kernel package is kept in build/uart-kernel
        # between runs. The tests themselves run where every serial device of
        # this machine is covered, one guest at a time.
        run_phase "tests uart (QEMU guest)" ctest --preset uart &&
        after "build fuzz" &&
        {
            # Each target fuzzes on a core of its own for the whole of its time.
            if skipped "build fuzz"; then skip_phase "fuzz run" "no fuzz build"; else
                run_phase "fuzz run" ctest --preset fuzz -j "$jobs"
            fi
        }
}

# puppeteer-core comes from the lock file, and never brings a browser of its own.
npm_ci() {
    web_usable || return 0
    if $clean || [ ! web/node_modules/.package-lock.json -nt web/package-lock.json ]; then
        run_phase "npm ci" eval '(cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)'
    fi
}


# What the normal build and its tests need first, in one go, as its
# configuration looks for their programs; then what the other builds and their
# tests need, while the normal build compiles.
run_phase install bash scripts/setup.sh --tests --unsafe-io
# Each lane in a process group of its own, to be stopped whole, and reading
# nothing from the terminal.
set -m
builds </dev/null &
lanes+=($!)
busy_tests </dev/null &
lanes+=($!)
set +m
run_phase "install (the other builds)" \
    bash scripts/setup.sh --tests --windows --uart --fuzz --web --unsafe-io || true
tests || true
if [ ! -e "$logs/failed" ]; then
    for lane in "${lanes[@]}"; do wait "$lane" || true; done
    lanes=()
fi
# (finish stops whatever still runs after a failure)
