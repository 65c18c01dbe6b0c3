#!/bin/sh
# Today's R, as CRAN runs it: amd64 Debian roots of newer releases than this
# machine's, built and entered as archs.sh builds and enters its roots
# (roots.sh), where todays-r-root.sh checks the package and runs its suite.
#
#   dev/todays-r.sh CACHE_DIR [RELEASE...]
#
# RELEASE is any of testing (R 4.6) and trixie (R 4.5), both by default;
# they run in parallel. The Debian archive is the one this machine's apt
# sources name. The vignette's builds take CRAN's current packages from
# TODAYS_R_CRAN, by default the CRAN of this machine's R's repos option.
# Prints for each root what it runs, the check's Status: line and lines in
# archs.sh's format:
#   todays-r-<release>-gcc: <N> passed, <F> failed, <S> skipped
#   todays-r-<release>-clang: <N> passed, <F> failed, <S> skipped
# and fails if anything in a root failed. A root is kept in
# CACHE_DIR/<release>, reused while its stamp holds, and the CRAN libraries
# in it while CRAN has the same versions.
set -eu

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
. "${self%/*}/roots.sh"
roots_dispatch "$@"

# What each root holds besides the newest clang and libc++: what the check
# needs, Debian's markdown for the vignette's build beside CRAN's knitr, and
# what CRAN's packages build from.
packages="r-base-dev r-cran-testthat r-cran-jsonlite r-cran-mime r-cran-withr r-cran-base64enc r-cran-openssl
    r-cran-commonmark r-cran-xml2 r-cran-cpp11 r-cran-rcpp r-cran-decor
    r-cran-knitr r-cran-markdown r-cran-yaml aspell aspell-en qpdf devscripts
    ca-certificates libssl-dev libuv1-dev pkgconf"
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
    ensure_root "$dir" amd64 "$release" "deb $uri $release main" "$(echo $packages)" "$setup"
    root="$dir/root"
    copy_checkout "$root"
    # The host's trust store, so that CRAN is reached over https from the
    # root wherever it is from the host (a site's own authority among them).
    [ ! -f /etc/ssl/certs/ca-certificates.crt ] ||
        cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
    # What the root's script needs beyond the environment in_root gives it.
    {
        echo "NAME='todays-r-$release'"
        echo "CRAN='$cran'"
        # The CRAN suggestions' build only on R 4.6, as CRAN's machines run.
        [ "$release" = trixie ] || echo "CRAN_SUGGESTS=1"
    } >"$root/velmora/env"
    in_root "$root" amd64 sh /velmora/velmora/dev/todays-r-root.sh || true
    cat "$root/velmora/result" 2>/dev/null >"$dir/result" ||
        echo "todays-r-$release: no result" >"$dir/result"
    [ "$(cat "$root/velmora/status" 2>/dev/null)" = 0 ] || {
        echo "== what failed"; cat "$root/velmora/failures" 2>/dev/null; return 1; }
}

[ $# -ge 1 ] || { echo "usage: $0 CACHE_DIR [RELEASE...]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "todays-r: needs root (debootstrap, and the namespaces' uid map)" >&2; exit 2; }
cran=${TODAYS_R_CRAN:-$(${RSCRIPT:-Rscript} -e 'cat(getOption("repos")[["CRAN"]])')}
case $cran in
    http://*|https://*) echo "todays-r: CRAN's current packages from $cran" ;;
    *) echo "todays-r: not a repository URL: '$cran' (set CRAN in R's repos option)" >&2; exit 2 ;;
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
