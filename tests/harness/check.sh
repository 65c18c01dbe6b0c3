#!/bin/sh
# Proves that the test harness fails when it should (make harness-check):
#
#   tests/harness/check.sh LOG_DIR SUITE[:PARTS]...
#
# - `make -n test` must reach every SUITE;
# - each SUITE, made with VELMORA_PLANT_FAILURE=1, must fail and print the
#   planted failure's message at least PARTS times (1 by default: a suite
#   of several parts that each carry the planted failure must report it from
#   each one);
# - the R runner, with a file that crashes R planted first, must report
#   that file and still run every test file after it; given no test file,
#   it must fail;
# - .ci/run must fail when make fails, through its pipe into tee, and pass
#   when make passes.
# One line per check, the time each suite took, and the exit status 1 if any
# check failed. MAKE is the make to run (make by default).
set -u
[ $# -ge 2 ] || { echo "usage: $0 LOG_DIR SUITE[:PARTS]..." >&2; exit 2; }
logs=$1
shift
make=${MAKE:-make}
marker="planted by VELMORA_PLANT_FAILURE"
mkdir -p "$logs"
failed=0
ok() { echo "harness-check: ok: $*"; }
bad() { echo "harness-check: FAILED: $*"; failed=1; }

# make --trace names every target it would update.
$make -n --trace test >"$logs/make-n-test.log" 2>&1 || bad "make -n test fails (see $logs/make-n-test.log)"
for arg in "$@"; do
    suite=${arg%%:*}
    if grep -q "^[^ ]*:[0-9]*: .*target '$suite'" "$logs/make-n-test.log"; then
        ok "make test runs $suite"
    else
        bad "make test does not run $suite"
    fi
done

for arg in "$@"; do
    suite=${arg%%:*}
    parts=${arg#*:}
    [ "$parts" = "$arg" ] && parts=1
    log="$logs/$suite.log"
    start=$(date +%s)
    VELMORA_PLANT_FAILURE=1 $make "$suite" >"$log" 2>&1
    status=$?
    seconds=$(($(date +%s) - start))
    reported=$(grep -c "$marker" "$log")
    if [ "$status" = 0 ]; then
        bad "$suite passes with the planted failure (${seconds}s, $log)"
    elif [ "$reported" -lt "$parts" ]; then
        bad "$suite fails, but reports the planted failure $reported times of $parts (${seconds}s, $log)"
    else
        ok "$suite fails on the planted failure, reported $reported times (${seconds}s)"
    fi
done

# The R runner goes on after a crash, and fails when it finds no test.
runner="$(dirname "$0")/rsuite.R"
testdir="$(dirname "$0")/../testthat"
log="$logs/rsuite-crash.log"
VELMORA_PLANT_FAILURE=crash $make rtest >"$log" 2>&1
status=$?
missing=
for f in "$testdir"/test*.R; do
    grep -q "^  ok $(basename "$f") " "$log" || missing="$missing $(basename "$f")"
done
if [ "$status" != 0 ] && grep -q '^FAIL test-planted-crash.R ' "$log" &&
   grep -q 'test-planted-crash.R: the child R died' "$log" && [ -z "$missing" ]; then
    ok "the R runner reports the crashed file and runs every file after it"
else
    bad "the R runner with a crashing file: status $status, files not run or failing:${missing:- none} ($log)"
fi
empty=$(mktemp -d)
if ${RSCRIPT:-Rscript} "$runner" --logs="$empty/logs" "$empty" >"$logs/rsuite-empty.log" 2>&1; then
    bad "the R runner passes a folder without tests"
else
    ok "the R runner fails a folder without tests"
fi
rm -rf "$empty"

# .ci/run against a stand-in make that records its arguments and prints a
# line, then passes or fails as told.
stub=$(mktemp -d)
cat >"$stub/make" <<EOF
#!/bin/sh
echo "\$*" >"$stub/args"
echo "stand-in make"
exit \$(cat "$stub/status")
EOF
chmod +x "$stub/make"
root="$(dirname "$0")/../.."
echo 3 >"$stub/status"
if PATH="$stub:$PATH" "$root/.ci/run" >"$logs/ci-fail.log" 2>&1; then
    bad ".ci/run passes when make fails"
else
    ok ".ci/run fails when make fails"
fi
echo 0 >"$stub/status"
if PATH="$stub:$PATH" "$root/.ci/run" >"$logs/ci-pass.log" 2>&1 && [ "$(cat "$stub/args")" = test ]; then
    ok ".ci/run passes when make test passes"
else
    bad ".ci/run does not pass, or does not run make test, when make passes ($logs/ci-pass.log)"
fi
rm -rf "$stub"

exit $failed
