#!/bin/sh
# Builds velmora from a fresh copy of the checkout, so that no object file,
# Makevars or version script an earlier build left in the tree is reused
# (R CMD INSTALL relinks any src/*.o it finds, and tracks no header):
#
#   dev/build.sh [--makevars=FILE] [--counting] [--no-version-script] [--copy-only] DEST
#
# The copy is DEST/velmora: the sources alone, the checkout without .git,
# the scratch folders (scratch, $BUILD and DEST, wherever they are inside
# the checkout, with earlier builds and copies in them) and built files. It
# installs into the library DEST/lib, R CMD INSTALL's output in
# DEST/install.log, printed if it fails.
#   --makevars=FILE       the build's R_MAKEVARS_USER: other compilers or flags
#   --counting            the allocation-counting test build: heap calls go
#                         through tests/testthat/fixtures/allocwatch.c, and
#                         .Call("live_blocks") counts the blocks velmora holds
#                         (GNU ld's --wrap: Linux only); the sources are
#                         built as they are, with flags of its own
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
# What is left out, one tar pattern a line (a path may hold spaces).
excludes=$dest/excludes
printf '%s\n' ./.git ./scratch '*.o' '*.so' '*.dll' '*.Rcheck' 'velmora_*.tar.gz' >"$excludes"
for d in "$scratch" "$dest"; do
    case $d in "$checkout"/*) printf './%s\n' "${d#"$checkout"/}" >>"$excludes" ;; esac
done
(cd "$checkout" && tar -cf - -X "$excludes" .) | tar -xf - -C "$dest/velmora"
(cd "$dest/velmora" && ./cleanup)
[ -z "$copy_only" ] || exit 0

src=$dest/velmora/src
flags=
if [ -n "$counting" ]; then
    # The build's own make variables after the toolchain's: allocwatch.c
    # joins the objects (R gives OBJECTS on make's command line, hence the
    # override; the library's rule is read before this file), and -fno-builtin keeps the compiler from changing which heap
    # call the code makes (malloc and memset made calloc); live_blocks joins
    # the version script's names.
    {
        [ -z "${makevars:-${R_MAKEVARS_USER:-}}" ] || cat "${makevars:-$R_MAKEVARS_USER}"
        cat <<'EOF'
override OBJECTS += allocwatch.o
$(SHLIB): allocwatch.o
allocwatch.o: ../tests/testthat/fixtures/allocwatch.c
	$(CC) $(ALL_CPPFLAGS) $(ALL_CFLAGS) -c ../tests/testthat/fixtures/allocwatch.c -o $@
PKG_CFLAGS += -fno-builtin
PKG_CXXFLAGS += -fno-builtin
PKG_LIBS += -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free -Wl,--wrap=Rf_mkCharLenCE
EOF
    } >"$dest/counting.mk"
    makevars=$dest/counting.mk
    flags=--configure-vars=VELMORA_EXPORTS_EXTRA=live_blocks
fi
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
