#!/bin/sh
# Real R on other machines: for each architecture, a Debian root built by
# debootstrap from this machine's own apt sources, entered with chroot (i386
# natively, arm64 and s390x under qemu-user-static), where velmora is
# installed from this checkout and its R suite runs.
#
#   dev/archs.sh CACHE_DIR [ARCH...]
#
# ARCH is any of i386 arm64 s390x (all by default); they run in parallel.
# Prints for each
#   archs-<arch>: <N> passed, <F> failed, <S> skipped
#   archs-<arch> kernel: <name>
# and fails if any expectation fails, no expectation runs, or arm64 does not
# pick a NEON kernel. A root is kept in CACHE_DIR/<arch> and reused while its
# stamp (release, sources, packages, recipe) matches; otherwise rebuilt.
# Needs root: the chroot runs in a user namespace of its own (roots.sh).
# qemu runs from a binfmt_misc of that namespace's own where the kernel has
# one (Linux 6.7 or later), else from the host's registrations where they
# carry the flag F; with neither, arm64 and s390x are reported skipped, with
# the reason, and do not fail the run (roots.sh's binfmt_path; its
# ROOTS_NO_PRIVATE_BINFMT and ROOTS_HOST_BINFMT try each path).
set -eu

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
. "${self%/*}/roots.sh"
roots_dispatch "$@"

# What each root holds.
packages="r-base-dev r-cran-testthat r-cran-jsonlite r-cran-mime r-cran-withr r-cran-base64enc r-cran-openssl r-cran-commonmark r-cran-xml2"

# --- One architecture --------------------------------------------------------
run_arch() {
    arch=$1 dir="$cache/$1"
    ensure_root "$dir" "$arch" "$codename" "$sources" "$packages"
    root="$dir/root"
    copy_checkout "$root"
    # Inside: velmora and its counting build from the checkout's copy, the
    # kernel probe in C and C++ (compiled in the oldest and newest editions,
    # run in the oldest), and the R suite through the one runner, each
    # file given half an hour (VELMORA_EMULATED tells the tests what is slow).
    emulated=
    [ -z "$(qemu_name "$arch")" ] || emulated=1
    in_root "$root" "$arch" sh -c '
        set -e
        cd /velmora/velmora
        sh dev/build.sh /velmora/build && sh dev/build.sh --counting /velmora/counting
        strict="-O2 -Wall -Wextra -pedantic -Werror -Iinst/include"
        { g++ -x c++ -std=c++11 $strict -o /velmora/kernel dev/archs-kernel.cpp &&
          gcc -x c -std=c99 $strict -o /velmora/kernel-c dev/archs-kernel.cpp &&
          g++ -x c++ -std=c++20 $strict -fsyntax-only dev/archs-kernel.cpp &&
          gcc -x c -std=c2x $strict -fsyntax-only dev/archs-kernel.cpp; } >/velmora/kernel.txt 2>&1 &&
        /velmora/kernel >/velmora/kernel.txt 2>&1 && /velmora/kernel-c >/velmora/kernel-c.txt 2>&1 &&
        cmp -s /velmora/kernel.txt /velmora/kernel-c.txt || touch /velmora/kernel.failed
        VELMORA_EMULATED='"$emulated"' VELMORA_COUNTING_LIB=/velmora/counting/lib R_LIBS=/velmora/build/lib \
            Rscript dev/rsuite.R --jobs=2 --timeout=1800 --label=archs-'"$arch"' --logs=/velmora/rsuite \
            tests/testthat >/velmora/suite.log 2>&1 || true'
    cat "$root/velmora/suite.log" 2>/dev/null || true
    counts=$(sed -n "s/^archs-$arch: \([0-9]* passed, [0-9]* failed, [0-9]* skipped\)$/\1/p" "$root/velmora/suite.log" | tail -1)
    kernel=$(cat "$root/velmora/kernel.txt")
    [ ! -e "$root/velmora/kernel.failed" ] || kernel="none: $kernel"
    {
        sed -n "s/^skipped in /archs-$arch skipped in /p; s/^FAIL /archs-$arch FAILED: /p" "$root/velmora/suite.log"
        echo "archs-$arch: ${counts:-no result}"
        echo "archs-$arch kernel: $kernel"
    } >"$dir/result"
    case $counts in
        *" 0 failed,"*) ;;
        *) echo "archs-$arch: the suite failed or gave no result"; return 1 ;;
    esac
    case $arch:$kernel in
        *:none:*) echo "archs-$arch: the kernel probe failed"; return 1 ;;
        arm64:*neon*|i386:*|s390x:*) ;;
        *) echo "archs-$arch: kernel $kernel is not a NEON one"; return 1 ;;
    esac
}

# --- All of them -------------------------------------------------------------
[ $# -ge 1 ] || { echo "usage: $0 CACHE_DIR [ARCH...]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "archs: needs root (debootstrap, and the namespaces' uid map)" >&2; exit 2; }
mkdir -p "$1"
cache=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- i386 arm64 s390x
wanted="$*"
for arch in $wanted; do qemu_name "$arch" >/dev/null; done

cached_release "$cache/release" "archs $wanted" ||
    { echo "archs: no deb source in /etc/apt lists a release for: $wanted" >&2; exit 1; }
# The root's own sources: this machine's entries for the release and its
# siblings (updates, security), in one-line form.
sources=$(apt_entries | while read -r u s k c; do
    case $s in "$suite"|"$suite"-*) echo "deb $u $s $c" ;; esac
done)

# Where qemu cannot run, the architectures that need it are reported as
# skipped, with the reason, and the run goes on without them.
set -- $(binfmt_path $wanted)
export ROOTS_BINFMT=$1
shift
skipped= runnable=
for arch in $wanted; do
    if [ "$ROOTS_BINFMT" = none ] && [ -n "$(qemu_name "$arch")" ]; then
        skipped="$skipped $arch"
    else
        runnable="$runnable $arch"
    fi
done
[ "$ROOTS_BINFMT" != host ] || echo "archs: qemu through the host's own binfmt_misc registrations (flag F)"
[ -z "$skipped" ] || echo "archs:$skipped skipped: $*"

status=0
# shellcheck disable=SC2086
run_each run_arch "$cache" archs- $runnable || status=1
for arch in $skipped; do
    echo "archs-$arch: 0 passed, 0 failed, 1 skipped"
    echo "archs-$arch skipped: no way to run qemu-$(qemu_name "$arch") here (see above)"
done
exit $status
