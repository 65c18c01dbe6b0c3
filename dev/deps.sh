#!/bin/sh
# Installs the Debian packages that are missing, for the demo or for every
# suite (the archs and today's-R roots hold their own: dev/archs.sh and
# dev/todays-r.sh name them), waiting for a held apt lock.
#
#   dev/deps.sh demo|test
set -eu
demo="r-base-dev r-cran-jsonlite r-cran-mime"
test="$demo r-cran-testthat r-cran-withr r-cran-base64enc r-cran-openssl r-cran-xfun r-cran-knitr r-cran-commonmark r-cran-xml2
      r-cran-yaml r-cran-cpp11 r-cran-rcpp r-cran-decor r-cran-roxygen2 aspell aspell-en libgtest-dev googletest cmake ninja-build g++ binutils valgrind clang
      libclang-rt-dev libc++-dev libc++abi-dev g++-aarch64-linux-gnu g++-s390x-linux-gnu
      g++-i686-linux-gnu g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64-win32 qemu-user wine wine64 qpdf
      devscripts debootstrap qemu-user-static r-cran-ps r-cran-pkgdown chromium"
case ${1:-} in
    demo) wanted=$demo ;;
    test) wanted=$test ;;
    *) echo "usage: $0 demo|test" >&2; exit 2 ;;
esac
command -v dpkg-query >/dev/null || { echo "not a Debian system: install by hand:" $wanted; exit 0; }
missing=
for p in $wanted; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
sudo=
[ "$(id -u)" = 0 ] || sudo=sudo
echo "installing:$missing"
for try in 1 2 3 4 5 6 7 8 9 10; do
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq && break
    echo "apt-get update failed (a held lock?); trying again (try $try)"
    sleep 30
done
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 \
    install -y -qq --no-install-recommends $missing
