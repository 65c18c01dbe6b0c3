#!/bin/sh
# Proves that the test harness fails when it should (make harness-check):
#
#   dev/harness-check.sh LOG_DIR SUITE...
#
# - `make -n test` must reach every SUITE;
# - each SUITE, made with VELMORA_PLANT_FAILURE=KIND (1, the failing test,
#   by default; the table below), must fail and print the planted case's
#   message at least PARTS times (1 by default: a suite of several parts
#   that each carry the planted case must report it from each one); with
#   KIND leak, the memory checker's report of the leak must be in its
#   output too, and the planted test's failure (ctest's, or valgrind.sh's
#   line for its native half);
# - the R runner, with a file that crashes R planted first, must report
#   that file and still run every test file after it; given no test file,
#   it must fail; with a test that raises an R error, a child that exits
#   non-zero after saving its results, or a test that hangs, it must fail
#   and say so; a run in which every test skipped must fail, and a file
#   that skips as a whole among passing ones must not; a crashing file's
#   100 MB line must reach the runner's output cut;
# - make install must build from the sources as they are, whatever object
#   files an earlier build left in src/;
# - make rtest-cran must skip a test that CRAN skips (one that fails where
#   NOT_CRAN is set); the native main must fail a filter that selects no
#   test; make native must stop and fail a test that hangs; make check must
#   fail on a WARNING;
# - .ci/run must fail when make fails, through its pipe into tee, and pass
#   when make passes.
# One line per check, the time each suite took, and the exit status 1 if any
# check failed. MAKE is the make to run (make by default); BUILD the scratch
# folder, whose lib/ holds the velmora the R runner tests and native/ the
# native suite's binary (make rtest and make native, run here, build both).
set -u
BUILD=$(cd "${BUILD:-scratch}" 2>/dev/null && pwd || echo "${BUILD:-scratch}")
LIB=$BUILD/lib NATIVE_TESTS=$BUILD/native/native_tests
[ $# -ge 2 ] || { echo "usage: $0 LOG_DIR SUITE..." >&2; exit 2; }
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
for suite in "$@"; do
    if grep -q "^[^ ]*:[0-9]*: .*target '$suite'" "$logs/make-n-test.log"; then
        ok "make test runs $suite"
    else
        bad "make test does not run $suite"
    fi
done

# How often each suite reports the planted case (one per part: valgrind's
# two halves, each cross target, each root), and which kind it plants: the
# memory checkers' suites get a leak in the native main's planted test.
parts_of() {
    case $1 in
        valgrind|fuzz) echo 2 ;;
        archs) echo 3 ;;
        cross) echo 4 ;;
        todays-r) echo 6 ;;
        *) echo 1 ;;
    esac
}
kind_of() {
    case $1 in sanitize|valgrind) echo leak ;; *) echo 1 ;; esac
}
for suite in "$@"; do
    parts=$(parts_of "$suite") kind=$(kind_of "$suite")
    log="$logs/$suite.log"
    start=$(date +%s)
    VELMORA_PLANT_FAILURE=$kind $make "$suite" >"$log" 2>&1
    status=$?
    seconds=$(($(date +%s) - start))
    reported=$(grep -c "$marker" "$log")
    what="the planted case ($kind)"
    if [ "$status" = 0 ]; then
        bad "$suite passes with $what (${seconds}s, $log)"
    elif [ "$reported" -lt "$parts" ]; then
        bad "$suite fails, but reports $what $reported times of $parts (${seconds}s, $log)"
    elif [ "$kind" = leak ] && ! { grep -q 'definitely lost\|LeakSanitizer: detected memory leaks' "$log" &&
                                   grep -q '^valgrind: the native suite failed\|Harness.PlantedFailure .*\*\*\*Failed' "$log"; }; then
        bad "$suite fails, but not on the planted leak, or its memory checker does not report it (${seconds}s, $log)"
    else
        ok "$suite fails on $what, reported $reported times (${seconds}s)"
    fi
done

# The R runner goes on after a crash, and fails when it finds no test.
runner="$(dirname "$0")/rsuite.R"
testdir="$(dirname "$0")/../tests/testthat"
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

# The R runner on a folder of its own with the planted case KIND added, and
# a passing test file too if the second argument is "passing"; its output
# goes to $logs/rsuite-KIND[-passing].log; NOT_CRAN is set, as make sets
# it. A runner without its time limit fails here after 5 minutes instead of
# hanging. Gives the runner's status.
planted_run() {
    dir=$(mktemp -d)
    [ "${2:-}" = passing ] && echo 'test_that("this passes", expect_true(TRUE))' >"$dir/test-passing.R"
    VELMORA_PLANT_FAILURE=$1 NOT_CRAN=true R_LIBS="${LIB:-}${R_LIBS:+:$R_LIBS}" timeout 300 \
        ${RSCRIPT:-Rscript} "$runner" --timeout=10 --logs="$dir/logs" --label="planted-$1" "$dir" \
        >"$logs/rsuite-$1${2:+-$2}.log" 2>&1
    status=$?
    rm -rf "$dir"
    return $status
}
# kind, the runner's report of the planted file, what it shows
for case in "error|^FAIL test-planted-error.R .* 1 failed|a test that raises an R error" \
            "exit|test-planted-exit.R: the child R exited with status 3|a child that exits non-zero after its results" \
            "hang|test-planted-hang.R: the child R ran past the time limit|a test that hangs" \
            "skip|^planted-skip: no test ran|a run in which every test skipped"; do
    kind=${case%%|*} rest=${case#*|}
    report=${rest%%|*} what=${rest#*|}
    if planted_run "$kind"; then
        bad "the R runner passes $what ($logs/rsuite-$kind.log)"
    elif ! grep -q "$report" "$logs/rsuite-$kind.log"; then
        bad "the R runner fails $what, but does not say so ($logs/rsuite-$kind.log)"
    else
        ok "the R runner fails $what"
    fi
done
if planted_run skip passing && grep -q '^  ok test-planted-skip.R ' "$logs/rsuite-skip-passing.log"; then
    ok "the R runner passes a file that skips as a whole among passing ones"
else
    bad "the R runner fails a file that skips as a whole among passing ones ($logs/rsuite-skip-passing.log)"
fi

if planted_run flood; then
    bad "the R runner passes a file that dies ($logs/rsuite-flood.log)"
elif grep -q 'test-planted-flood.R: the child R died' "$logs/rsuite-flood.log" &&
     grep -q 'bytes cut\]' "$logs/rsuite-flood.log" && [ "$(wc -c <"$logs/rsuite-flood.log")" -lt 200000 ]; then
    ok "the R runner cuts what it echoes of a crashing file's 100 MB line"
else
    bad "the R runner echoes a crashing file's output uncut ($(wc -c <"$logs/rsuite-flood.log") bytes, $logs/rsuite-flood.log)"
fi

# make install on a copy of the checkout whose src/ holds object files of
# no use (an earlier build's, stale): they must not reach the library.
stale=$(mktemp -d)
(cd "$(dirname "$0")/.." && tar -cf - --exclude=./.git --exclude="./$(basename "${BUILD:-scratch}")" .) |
    tar -xf - -C "$stale"
for o in base64 base64_entry buffer; do echo "not an object file" >"$stale/src/$o.o"; done
if $make -C "$stale" install BUILD="$stale/scratch" >"$logs/install-stale.log" 2>&1 &&
   R_LIBS="$stale/scratch/lib" ${RSCRIPT:-Rscript} -e 'stopifnot(velmora::b64encode(as.raw(c(251, 255))) == "+/8=")' \
       >>"$logs/install-stale.log" 2>&1; then
    ok "make install builds from the sources, not from stale objects in src/"
else
    bad "make install used the stale objects in src/ ($logs/install-stale.log)"
fi
rm -rf "$stale"

# A test that CRAN skips: it fails where NOT_CRAN is set, and make
# rtest-cran must skip it.
if planted_run cran || ! grep -q "$marker" "$logs/rsuite-cran.log"; then
    bad "the planted CRAN-only test does not fail where NOT_CRAN is set ($logs/rsuite-cran.log)"
elif VELMORA_PLANT_FAILURE=cran $make rtest-cran >"$logs/rtest-cran-skip.log" 2>&1 &&
     grep -q '^skipped in test-planted-cran.R: .*On CRAN' "$logs/rtest-cran-skip.log"; then
    ok "make rtest-cran skips what CRAN skips"
else
    bad "make rtest-cran runs the test that CRAN skips, or fails ($logs/rtest-cran-skip.log)"
fi

# The native main with a filter that selects nothing, and make native with
# a test that hangs, under a short time limit.
if [ ! -x "${NATIVE_TESTS:-}" ]; then
    bad "no native test binary at '${NATIVE_TESTS:-}'"
elif "$NATIVE_TESTS" --gtest_filter=NoSuchTest.AtAll >"$logs/native-no-test.log" 2>&1; then
    bad "the native main passes a filter that selects no test ($logs/native-no-test.log)"
else
    ok "the native main fails a filter that selects no test"
fi
log="$logs/native-hang.log"
VELMORA_PLANT_FAILURE=hang timeout 600 $make native CTEST_TIMEOUT=20 >"$log" 2>&1
status=$?
if [ "$status" != 0 ] && grep -q 'Harness.PlantedFailure .*Timeout' "$log"; then
    ok "make native stops and fails a test that hangs"
else
    bad "make native with a test that hangs: status $status, no timeout reported ($log)"
fi

# make check with R code on which R CMD check gives a WARNING.
log="$logs/check-warning.log"
start=$(date +%s)
VELMORA_PLANT_FAILURE=warning $make check >"$log" 2>&1
status=$?
seconds=$(($(date +%s) - start))
if [ "$status" != 0 ] && grep -q '^check: R CMD check gave an ERROR or a WARNING' "$log" &&
   grep -q '^\* checking R files for non-ASCII characters \.\.\. WARNING' "$log"; then
    ok "make check fails on a WARNING (${seconds}s)"
else
    bad "make check with a planted WARNING: status $status (${seconds}s, $log)"
fi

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
root="$(dirname "$0")/.."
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
