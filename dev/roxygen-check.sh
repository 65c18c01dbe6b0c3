#!/bin/sh
# The help pages and NAMESPACE are roxygen2's, made from the comments in
# R/: this makes them again in a copy of the checkout (dev/build.sh
# --copy-only) and fails, naming each file, where the checkout's man/ or
# NAMESPACE is not what roxygen2 writes. `make check` runs it:
#
#   dev/roxygen-check.sh DIR
#
# With Debian's roxygen2 (dev/deps.sh); R is $R (R by default). Line ends
# are not compared, so that a clone with Windows line endings passes.
set -u
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dev=$(cd "$(dirname "$0")" && pwd)
"$dev/build.sh" --copy-only "$1" || exit 2
cd "$1" || exit 2
rm -rf made && cp -R velmora made || exit 2
${R:-R} -s -e 'roxygen2::roxygenise("made")' >roxygenise.log 2>&1 ||
    { cat roxygenise.log; echo "roxygen-check: roxygen2 failed"; exit 1; }
{ diff -rq --strip-trailing-cr velmora/man made/man
  diff -q --strip-trailing-cr velmora/NAMESPACE made/NAMESPACE; } >differ.txt
[ -s differ.txt ] || { echo "roxygen-check: man/ and NAMESPACE are roxygen2's"; exit 0; }
diff -ru --strip-trailing-cr velmora/man made/man
diff -u --strip-trailing-cr velmora/NAMESPACE made/NAMESPACE
sed -e 's|^Files velmora/\([^ ]*\) and .*|\1 differs from what roxygen2 makes of R/|' \
    -e 's|^Only in velmora/\(.*\): |only the checkout has \1/|' \
    -e 's|^Only in made/\(.*\): |roxygen2 makes a file the checkout lacks: \1/|' \
    -e 's|^|roxygen-check: |' differ.txt
echo "roxygen-check: run roxygen2::roxygenise() and commit what it writes"
exit 1
