#!/bin/sh
# R CMD build and R CMD check --as-cran on a copy of the checkout (R CMD
# build would take the scratch folder too), as `make check` and
# dev/todays-r-root.sh run them:
#
#   dev/check.sh [--build-only] DIR
#
# The copy (dev/build.sh --copy-only), the tarball, the logs and the check's
# folder go into DIR. The tarball must hold the vignette's index and built
# HTML and not the workflow, and the HTML must display offline: no script or
# style from the network. Then the check, with CRAN's incoming checks on
# except those that need the network, spelling through aspell, and each of
# its steps (tests, vignettes, examples) stopped after 30 minutes; R is $R
# (R by default). Any ERROR or WARNING fails, and so does any line inside a
# NOTE that dev/check-allowed.txt does not allow, one rule a line
# "<check> | <regular expression for a line>". Prints the check's Status:
# line as "check: Status: ...". With VELMORA_PLANT_FAILURE set, the copy
# gains the R runner's planted failing test, which tests/testthat.R must
# fail on; set to "warning", R code on which the check gives a WARNING.
set -u
build_only=
[ "${1:-}" != --build-only ] || { build_only=1; shift; }
[ $# -eq 1 ] || { echo "usage: $0 [--build-only] DIR" >&2; exit 2; }
dev=$(cd "$(dirname "$0")" && pwd)
"$dev/build.sh" --copy-only "$1" || exit 2
cd "$1" || exit 2
R=${R:-R}
fail() { echo "check: $*"; exit 1; }

case "${VELMORA_PLANT_FAILURE:-}" in
    '') ;;
    warning) cp "$dev/planted/planted-warning.R" velmora/R/ ||
        fail "the planted R code was not copied" ;;
    *) cp "$dev/planted/test-planted-failure.R" velmora/tests/testthat/ ||
        fail "the planted failing test was not copied" ;;
esac
rm -f velmora_*.tar.gz
$R CMD build velmora >build.log 2>&1 || { cat build.log; fail "R CMD build failed"; }
tarball=$(ls velmora_*.tar.gz)
tar -tzf "$tarball" >files.txt
grep -qx 'velmora/build/vignette.rds' files.txt || fail "the tarball has no build/vignette.rds"
! grep '^velmora/\.github' files.txt || fail "the tarball holds the workflow"
grep -qx 'velmora/inst/doc/capi.html' files.txt || fail "the tarball has no built vignette"
! tar -xzOf "$tarball" velmora/inst/doc/capi.html | grep -iE '<(script|link)[^>]*(src|href)="?(https?:)?//' ||
    fail "the vignette's HTML loads a script or style from the network"
[ -z "$build_only" ] || exit 0

check_env="_R_CHECK_CRAN_INCOMING_=true _R_CHECK_CRAN_INCOMING_REMOTE_=false
    _R_CHECK_CRAN_INCOMING_USE_ASPELL_=true _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false
    _R_CHECK_SYSTEM_CLOCK_=false _R_CHECK_ELAPSED_TIMEOUT_=1800"
# shellcheck disable=SC2086
{ env $check_env $R CMD check --as-cran --no-manual "$tarball"; echo $? >check.status; } | tee check.log
echo "check: $(grep '^Status:' check.log | tail -1)"
[ "$(cat check.status)" = 0 ] || {
    cat velmora.Rcheck/tests/testthat.Rout.fail 2>/dev/null; fail "R CMD check failed"; }
! grep -E '^\* .*\.\.\. (\[[^]]*\] )?(ERROR|WARNING)$' check.log || fail "R CMD check gave an ERROR or a WARNING"
grep -q '^Status: OK\|^Status: [0-9]* NOTE' check.log || fail "no Status: line of OK or NOTEs"

# Each NOTE's lines as "<check> | <line>", and the rules that allow them.
awk '/^\* / { note = ""; if (sub(/ \.\.\. (\[[^]]*\] )?NOTE$/, "")) note = substr($0, 3); next }
     /^Status:/ { note = "" }
     note != "" && NF { sub(/^ +/, ""); print note " | " $0 }' check.log >notes.txt
allowed_from=dev/check-allowed.txt
grep -v '^#\|^$' "$dev/check-allowed.txt" >allowed.txt
echo "check: the NOTE lines, each allowed by $allowed_from:"
while IFS= read -r line; do
    ok=
    while IFS= read -r rule; do
        case "$line" in "${rule%% | *} | "*)
            printf '%s\n' "${line#* | }" | grep -Eq -- "${rule#* | }" && ok=1 ;;
        esac
    done <allowed.txt
    [ -n "$ok" ] || fail "a NOTE line $allowed_from does not allow: $line"
    echo "  $line"
done <notes.txt
