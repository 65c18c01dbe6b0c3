#!/bin/sh
# The package as other toolchains build it, each from a copy (dev/build.sh)
# into a library of its own under BUILD/toolchains:
#   clang           clang with libstdc++
#   clang-libcxx    clang with libc++, as CRAN's clang machines build
#   gcc-lto         gcc with -O3 -flto
#   gcc-visibility  gcc linking as where the linker takes no version script
#                   (macOS), so that the exports rest on hidden visibility alone
# Each toolchain is a Makevars file given as R_MAKEVARS_USER, which the
# suite's own test builds inherit. Every build's export table, and that of
# make install's gcc build, must hold exactly the names of the C API's list
# (src/velmora-win.def, as configure reads it); the R suite runs against the
# first three, with a counting build of their own.
. "$(dirname "$0")/env.sh"
cxx="CXX CXX11 CXX14 CXX17 CXX20"
makevars() {
    case $1 in
        clang) echo "CC = clang"; for v in $cxx; do echo "$v = clang++"; done ;;
        clang-libcxx) echo "CC = clang"; for v in $cxx; do echo "$v = clang++ -stdlib=libc++"; done ;;
        gcc-lto) for v in C $cxx; do echo "${v}FLAGS += -O3 -flto"; done; echo "LDFLAGS += -flto" ;;
        gcc-visibility) ;;
    esac
}
api=$BUILD/toolchains/api.txt
mkdir -p "$BUILD/toolchains"
sh ./configure --exports | sort >"$api"
exports_checked() {
    nm -D --defined-only "$2/velmora/libs/velmora.so" | awk '{ print $NF }' | sort >"$2/../exports.txt"
    if diff "$api" "$2/../exports.txt"; then
        echo "toolchain-$1: exports exactly the $(wc -l <"$api") names of the C API"
    else
        echo "toolchain-$1: the export table is not the C API's"
        return 1
    fi
}

status=0
exports_checked gcc "$LIB" || status=1
for t in clang clang-libcxx gcc-lto gcc-visibility; do
    dir=$BUILD/toolchains/$t
    mkdir -p "$dir"
    makevars "$t" >"$dir/Makevars"
    flags=
    [ "$t" != gcc-visibility ] || flags=--no-version-script
    # shellcheck disable=SC2086
    if ! dev/build.sh --makevars="$dir/Makevars" $flags "$dir/build"; then
        echo "toolchain-$t: did not build"; status=1; continue
    fi
    exports_checked "$t" "$dir/build/lib" || status=1
    [ "$t" != gcc-visibility ] || continue
    export R_MAKEVARS_USER="$dir/Makevars"
    dev/build.sh --counting "$dir/counting" &&
        VELMORA_COUNTING_LIB=$dir/counting/lib with_lib "$dir/build/lib" \
            rsuite --label="toolchain-$t" --logs="$dir/rtest" tests/testthat || status=1
    unset R_MAKEVARS_USER
done
[ $status != 0 ] || echo "toolchains: gcc clang clang-libcxx gcc-lto gcc-visibility built and checked"
exit $status
