#!/bin/sh
# Today's R, as CRAN runs it: amd64 Debian roots of newer releases than this
# machine's, built and entered as run.sh builds and enters its roots
# (roots.sh), where todays-r-root.sh checks the package and runs its suite.
#
#   tests/archs/todays-r.sh CACHE_DIR [RELEASE...]
#
# RELEASE is any of testing (R 4.6) and trixie (R 4.5), both by default;
# they run in parallel. The Debian archive is the one this machine's apt
# sources name. TODAYS_R_PACKAGES names the Debian packages each root holds,
# beside the newest clang and its libc++ that the release has;
# TODAYS_R_CHECK_ENV is the check's environment (the Makefile's CHECK_ENV);
# TODAYS_R_CRAN is CRAN's repository URL, from which the vignette's builds
# take CRAN's current packages; ARCHS_SCRATCH is the checkout's scratch
# folder, left out of the copy. Prints for each root what it runs, the
# check's Status: line and lines in run.sh's format:
#   todays-r-<release>-gcc: <N> passed, <F> failed, <S> skipped
#   todays-r-<release>-clang: <N> passed, <F> failed, <S> skipped
# and fails if anything in a root failed. A root is kept in
# CACHE_DIR/<release>, reused while its stamp holds, and the CRAN libraries
# in it while CRAN has the same versions.
set -eu

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
. "${self%/*}/roots.sh"
roots_dispatch "$@"

# After the packages: the newest clang with a libc++ of the same version,
# its version kept in /etc/velmora-clang.
setup='names=$(apt-cache pkgnames libc++-; apt-cache pkgnames clang-) &&
    v=$(echo "$names" | sed -n "s/^libc++-\([0-9][0-9]*\)-dev$/\1/p" | sort -n | while read -r n; do
        echo "$names" | grep -qx "clang-$n" && echo "$n"; done | tail -1) &&
    apt-get install -y -qq --no-install-recommends clang-$v libc++-$v-dev libc++abi-$v-dev >/dev/null &&
    echo "$v" >/etc/velmora-clang && apt-get clean'

run_release() {
    release=$1 dir="$cache/$1"
    root_apt_conf= root_script=
    case $release in
        testing|sid|unstable)
            # Their Release files can be older than their validity date.
            root_apt_conf='Acquire::Check-Valid-Until "false";'
            [ -f "/usr/share/debootstrap/scripts/$release" ] || root_script=/usr/share/debootstrap/scripts/sid ;;
    esac
    ensure_root "$dir" amd64 "$release" "deb $uri $release main" "$TODAYS_R_PACKAGES" "$setup"
    root="$dir/root"
    copy_checkout "$root"
    # The host's trust store, so that CRAN is reached over https from the
    # root wherever it is from the host (a site's own authority among them).
    [ ! -f /etc/ssl/certs/ca-certificates.crt ] ||
        cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
    # What the root's script needs beyond run.sh's environment.
    {
        echo "NAME='todays-r-$release'"
        echo "CHECK_ENV='${TODAYS_R_CHECK_ENV:-}'"
        echo "CRAN='${TODAYS_R_CRAN:-}'"
        # The CRAN suggestions' build only on R 4.6, as CRAN's machines run.
        [ "$release" = trixie ] || echo "CRAN_SUGGESTS=1"
    } >"$root/velmora/env"
    in_root "$root" amd64 sh /velmora/src/tests/archs/todays-r-root.sh || true
    cat "$root/velmora/result" 2>/dev/null >"$dir/result" ||
        echo "todays-r-$release: no result" >"$dir/result"
    [ "$(cat "$root/velmora/status" 2>/dev/null)" = 0 ] || {
        echo "== what failed"; cat "$root/velmora/failures" 2>/dev/null; return 1; }
}

[ $# -ge 1 ] || { echo "usage: $0 CACHE_DIR [RELEASE...]" >&2; exit 2; }
[ -n "${TODAYS_R_PACKAGES:-}" ] || { echo "todays-r: TODAYS_R_PACKAGES is empty" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "todays-r: needs root (debootstrap, and the namespaces' uid map)" >&2; exit 2; }
case ${TODAYS_R_CRAN:-} in
    http://*|https://*) ;;
    *) echo "todays-r: TODAYS_R_CRAN is not a repository URL: '${TODAYS_R_CRAN:-}' (set CRAN in R's repos option)" >&2; exit 2 ;;
esac
mkdir -p "$1"
cache=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- testing trixie
releases="$*"
# The Debian archive: the one of this machine's release.
wanted=amd64 wanted_origin=Debian
cached_release "$cache/release" "todays-r amd64" ||
    { echo "todays-r: no deb source in /etc/apt lists an amd64 release" >&2; exit 1; }

# shellcheck disable=SC2086
run_each run_release "$cache" todays-r- $releases
