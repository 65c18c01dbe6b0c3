#!/bin/sh
# Builds velmora from a fresh copy of the checkout, so that no object file,
# Makevars or version script an earlier build left in the tree is reused
# (R CMD INSTALL relinks any src/*.o it finds, and tracks no header):
#
#   dev/build.sh [--makevars=FILE] [--counting] [--no-version-script] [--copy-only] DEST
#
# The copy is DEST/velmora: the checkout without .git, the scratch folder
# ($BUILD, scratch by default) and built files. It installs into the library
# DEST/lib, R CMD INSTALL's output in DEST/install.log, printed if it fails.
#   --makevars=FILE       the build's R_MAKEVARS_USER: other compilers or flags
#   --counting            the allocation-counting test build: heap calls go
#                         through tests/testthat/fixtures/allocwatch.c, and
#                         .Call("live_blocks") counts the blocks velmora holds
#                         (GNU ld's --wrap: Linux only)
#   --no-version-script   linked as where the linker takes no version script
#                         (macOS), so that only hidden visibility limits the
#                         exports; configure does not run
#   --copy-only           the copy alone (R CMD build and check make the rest)
# R is the R to build with (R by default).
set -eu
makevars= counting= no_version_script= copy_only=
while [ $# -gt 1 ]; do
    case $1 in
        --makevars=*) makevars=$(cd "$(dirname "${1#*=}")" && pwd)/$(basename "${1#*=}") ;;
        --counting) counting=1 ;;
        --no-version-script) no_version_script=1 ;;
        --copy-only) copy_only=1 ;;
        *) break ;;
    esac
    shift
done
[ $# -eq 1 ] || { echo "usage: $0 [--makevars=FILE] [--counting] [--no-version-script] [--copy-only] DEST" >&2; exit 2; }
checkout=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
dest=$(cd "$1" && pwd)
scratch=${BUILD:-scratch}
case $scratch in /*) ;; *) scratch=$checkout/$scratch ;; esac

rm -rf "$dest/velmora" "$dest/lib"
mkdir -p "$dest/velmora" "$dest/lib"
# The scratch folder and DEST are left out wherever they are inside the checkout.
excludes=
for d in "$scratch" "$dest"; do
    case $d in "$checkout"/*) excludes="$excludes --exclude=./${d#"$checkout"/}" ;; esac
done
# shellcheck disable=SC2086
(cd "$checkout" && tar -cf - $excludes --exclude=./.git --exclude='*.o' --exclude='*.so' --exclude='*.dll' \
    --exclude='*.Rcheck' --exclude='velmora_*.tar.gz' .) | tar -xf - -C "$dest/velmora"
(cd "$dest/velmora" && ./cleanup)
[ -z "$copy_only" ] || exit 0

src=$dest/velmora/src
if [ -n "$counting" ]; then
    cp "$checkout/tests/testthat/fixtures/allocwatch.c" "$src/"
    # live_blocks joins the export list, which configure turns into the
    # library's version script. -fno-builtin keeps the compiler from changing
    # which heap call the code makes (malloc and memset made calloc).
    echo " live_blocks" >>"$src/velmora-win.def"
    cat >>"$src/Makevars.in" <<'EOF'
PKG_CFLAGS = -fno-builtin
PKG_CXXFLAGS += -fno-builtin
PKG_LIBS += -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free -Wl,--wrap=Rf_mkCharLenCE
EOF
fi
flags=
if [ -n "$no_version_script" ]; then
    sed 's|@EXPORT_LDFLAGS@||' "$src/Makevars.in" >"$src/Makevars"
    flags=--no-configure
fi
# shellcheck disable=SC2086
if ! R_MAKEVARS_USER=${makevars:-${R_MAKEVARS_USER:-}} ${R:-R} CMD INSTALL --no-test-load $flags \
        -l "$dest/lib" "$dest/velmora" >"$dest/install.log" 2>&1; then
    cat "$dest/install.log"
    echo "build: velmora did not install into $dest/lib" >&2
    exit 1
fi
