#!/bin/sh
# Cross-builds the native suite and runs it on other machines: aarch64,
# s390x (big-endian) and i686 (32-bit size_t) under qemu-user, and 64-bit
# Windows under Wine.
#
#   dev/cross.sh BUILD_DIR [TARGET...]
#
# TARGET is any of aarch64 s390x i686 windows (all by default). For each, one
# line "cross <target>: <N> tests passed, kernel <name>"; a failing build or
# test, or a run that passed no test, prints the end of its log, and the
# script goes on to the next target and fails at the end. GoogleTest is
# built once per target from Debian's sources and kept under BUILD_DIR.
set -eu

here=$(cd "$(dirname "$0")/../tests/native/cross" && pwd)
native=$(dirname "$here")
gtestsrc=${GTEST_SOURCE:-/usr/src/googletest}
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [TARGET...]" >&2; exit 2; }
mkdir -p "$1"
build=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- aarch64 s390x i686 windows
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
[ -n "$(command -v ninja)" ] && generator="-G Ninja" || generator=

failed=
fail() {
    echo "cross $target: $1" >&2
    [ -f "$2" ] && tail -40 "$2" >&2
    failed="$failed $target"
}

runner() {
    case $1 in
        aarch64) echo "qemu-aarch64 -L /usr/aarch64-linux-gnu" ;;
        s390x) echo "qemu-s390x -L /usr/s390x-linux-gnu" ;;
        i686) echo "qemu-i386 -L /usr/i686-linux-gnu" ;;
        windows) echo "wine" ;;
        *) echo "cross: unknown target $1" >&2; exit 2 ;;
    esac
}

# Wine in a prefix of its own, with no window, no question and no install
# of Mono or Gecko; the prefix is made once.
winesetup() {
    export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot --init >"$build/wineboot.log" 2>&1 || { fail "wineboot failed" "$build/wineboot.log"; return 1; }
        wineserver -w
    fi
}

for target in "$@"; do
    run=$(runner "$target")
    dir="$build/$target"
    toolchain="$here/$target.cmake"
    mkdir -p "$dir"

    gtest="$dir/gtest"
    if [ ! -f "$gtest/done" ]; then
        log="$dir/gtest.log"
        { cmake -S "$gtestsrc" -B "$dir/gtest-build" $generator -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest" &&
          cmake --build "$dir/gtest-build" -j "$jobs" &&
          cmake --install "$dir/gtest-build"; } >"$log" 2>&1 || { fail "GoogleTest does not build" "$log"; continue; }
        touch "$gtest/done"
    fi

    log="$dir/build.log"
    { cmake -S "$native" -B "$dir/native" $generator -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGTest_DIR="$(dirname "$(find "$gtest" -name GTestConfig.cmake)")" &&
      cmake --build "$dir/native" -j "$jobs"; } >"$log" 2>&1 || { fail "the suite does not build" "$log"; continue; }

    exe="$dir/native/native_tests"
    if [ "$target" = windows ]; then
        exe="$exe.exe"
        winesetup || continue
    fi
    log="$dir/test.log"
    # Fork-style death tests are the only kind qemu-user can run (the
    # threadsafe kind re-executes the binary); on Windows gtest spawns. A
    # run that hangs is stopped after 30 minutes, and fails.
    timeout 1800 $run "$exe" --gtest_color=no >"$log" 2>&1 || { fail "tests failed" "$log"; continue; }
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log")
    kernel=$(sed -n 's/^kernel: \([A-Za-z0-9_]*\).*/\1/p' "$log" | tr -d '\r')
    if [ "${passed:-0}" -gt 0 ] 2>/dev/null && [ -n "$kernel" ]; then
        echo "cross $target: $passed tests passed, kernel $kernel"
    else
        fail "no test passed, or no summary in the test output" "$log"
    fi
done
[ -z "$failed" ] || { echo "cross: failed on$failed" >&2; exit 1; }
