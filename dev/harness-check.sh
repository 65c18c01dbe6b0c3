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
# - with rtest among the SUITEs, the R runner, with a file that crashes R
#   planted first, must report that file and still run every test file
#   after it; given no test file, it must fail; with a test that raises an
#   R error, a test without an expectation and one that only warns (by
#   name), a child that exits non-zero after saving its results, or a test
#   that hangs, it must fail and say so; the processes that the hanging
#   test, or a passing one, left in the background must be gone; a run in which every test skipped
#   must fail, and a file that skips as a whole among passing ones must
#   not; a crashing file's 100 MB line must reach the runner's output cut,
#   every line of it 500 bytes and a note of the cut at most;
# - with rtest-cran, make rtest-cran must skip a test that CRAN skips (one
#   that fails where NOT_CRAN is set); with native, the native main must
#   fail a filter that selects no test, and make native must stop and fail
#   a test that hangs; with check, make check must fail on a WARNING;
# - whatever the SUITEs: make install must build from the sources as they
#   are, whatever object files an earlier build left in src/, and its copy
#   must hold the sources alone, not the scratch folders and the earlier
#   builds in them; the counting build must leave every source as it is;
#   make install must work in a clone made with core.autocrlf=true (every
#   file as committed, LF endings) and in a clone whose path holds a space;
#   .ci/run must fail when make fails, through its pipe into tee, and pass
#   when make passes.
# The clones are of the checkout's commit (HEAD), not of what is uncommitted.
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
suites=" $* "
# Whether the SUITE $1 is among those checked.
checking() { case $suites in *" $1 "*) ;; *) return 1 ;; esac; }
root=$(cd "$(dirname "$0")/.." && pwd)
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

runner="$root/dev/rsuite.R"
testdir="$root/tests/testthat"
# The R runner on a folder of its own with the planted case KIND added, and
# a passing test file too if the second argument is "passing"; its output
# goes to $logs/rsuite-KIND[-passing].log, and its children's to the folder
# .d beside it; NOT_CRAN is set, as make sets it. A runner without its time limit fails here after 5 minutes instead of
# hanging. Gives the runner's status.
planted_run() {
    dir=$(mktemp -d)
    [ "${2:-}" = passing ] && echo 'test_that("this passes", expect_true(TRUE))' >"$dir/test-passing.R"
    VELMORA_PLANT_FAILURE=$1 NOT_CRAN=true R_LIBS="${LIB:-}${R_LIBS:+:$R_LIBS}" timeout 300 \
        ${RSCRIPT:-Rscript} "$runner" --timeout=10 --logs="$logs/rsuite-$1${2:+-$2}.d" --label="planted-$1" "$dir" \
        >"$logs/rsuite-$1${2:+-$2}.log" 2>&1
    status=$?
    rm -rf "$dir"
    return $status
}

if checking rtest; then
    # The R runner goes on after a crash, and fails when it finds no test.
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

    # kind, the runner's report of the planted file, what it shows
    for case in "error|^FAIL test-planted-error.R .* 1 failed|a test that raises an R error" \
                "exit|test-planted-exit.R: the child R exited with status 3|a child that exits non-zero after its results" \
                "hang|test-planted-hang.R: the child R ran past the time limit|a test that hangs" \
                "empty|test-planted-empty.R: a test asserted nothing.*without an expectation.*only warns\"$|tests that assert nothing" \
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
    # The processes a planted test left in the background, named in the log
    # $1 ("background pid N" or "background pids N N"), must not outlive the
    # runner; $2 says which test.
    ended_by_runner() {
        pids=$(sed -n 's/^planted by VELMORA_PLANT_FAILURE: background pids* \([0-9 ]*\).*/\1/p' "$1")
        alive=
        for pid in $pids; do
            # A killed process that its new parent has not reaped yet is a zombie.
            case $(sed -n 's/.*) \(.\).*/\1/p' "/proc/$pid/stat" 2>/dev/null) in
                ''|Z*) ;;
                *) alive="$alive $pid"; kill "$pid" ;;
            esac
        done
        if [ -z "$pids" ]; then
            bad "$2 did not say which processes it started ($1)"
        elif [ -n "$alive" ]; then
            bad "processes $2 started outlive the runner (pids$alive of $pids)"
        else
            ok "the R runner ends the processes $2 started"
        fi
    }
    # The hanging test's process is in a session of its own.
    ended_by_runner "$logs/rsuite-hang.log" "a hanging test"
    # A passing test's are in the child's process group, one of them without
    # the child's environment.
    if planted_run linger && grep -q '^  ok test-planted-linger.R ' "$logs/rsuite-linger.log"; then
        ended_by_runner "$logs/rsuite-linger.d/test-planted-linger.R.err" "a passing test"
    else
        bad "the R runner fails a passing test that leaves processes in the background ($logs/rsuite-linger.log)"
    fi
    if planted_run skip passing && grep -q '^  ok test-planted-skip.R ' "$logs/rsuite-skip-passing.log"; then
        ok "the R runner passes a file that skips as a whole among passing ones"
    else
        bad "the R runner fails a file that skips as a whole among passing ones ($logs/rsuite-skip-passing.log)"
    fi

    if planted_run flood; then
        bad "the R runner passes a file that dies ($logs/rsuite-flood.log)"
    elif ! grep -q 'test-planted-flood.R: the child R died' "$logs/rsuite-flood.log"; then
        bad "the R runner does not report the file that died ($logs/rsuite-flood.log)"
    else
        # The longest line, in bytes: 500 and the note " [... N bytes cut]".
        longest=$(LC_ALL=C awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' "$logs/rsuite-flood.log")
        if grep -q 'bytes cut\]' "$logs/rsuite-flood.log" && [ "$longest" -le 530 ] &&
           [ "$(wc -c <"$logs/rsuite-flood.log")" -lt 200000 ]; then
            ok "the R runner cuts each line it echoes of a crashing file's 100 MB line"
        else
            bad "the R runner echoes a crashing file's output uncut (longest line $longest bytes, $(wc -c <"$logs/rsuite-flood.log") bytes, $logs/rsuite-flood.log)"
        fi
    fi
fi

# Whether the velmora installed in the library $1 encodes, its output
# added to the log $2.
encodes() {
    R_LIBS="$1" ${RSCRIPT:-Rscript} -e 'stopifnot(velmora::b64encode(as.raw(c(251, 255))) == "+/8=")' >>"$2" 2>&1
}

# make install on a copy of the checkout whose src/ holds object files of
# no use (an earlier build's, stale): they must not reach the library.
stale=$(mktemp -d)
(cd "$root" && tar -cf - --exclude=./.git --exclude=./scratch --exclude="./$(basename "${BUILD:-scratch}")" \
    --exclude='*.o' --exclude='*.so' --exclude='*.Rcheck' --exclude='velmora_*.tar.gz' .) | tar -xf - -C "$stale"
(cd "$stale" && ./cleanup)
for o in base64 base64_entry buffer; do echo "not an object file" >"$stale/src/$o.o"; done
if $make -C "$stale" install BUILD="$stale/scratch" >"$logs/install-stale.log" 2>&1 &&
   encodes "$stale/scratch/lib" "$logs/install-stale.log"; then
    ok "make install builds from the sources, not from stale objects in src/"
else
    bad "make install used the stale objects in src/ ($logs/install-stale.log)"
fi

# The build copy holds the sources alone: not the scratch folder (which
# make install above filled with a library and a copy), nor another one
# inside the checkout that BUILD names, nor a check's folder or a tarball.
(cd "$stale" && find . -path ./scratch -prune -o -type f ! -name '*.o' -print | sort) >"$logs/copy-wanted.txt"
mkdir -p "$stale/other/earlier/velmora" "$stale/velmora.Rcheck"
echo "an earlier copy" >"$stale/other/earlier/velmora/DESCRIPTION"
echo "a check's log" >"$stale/velmora.Rcheck/00check.log"
echo "a tarball" >"$stale/velmora_0.0.0.tar.gz"
if BUILD="$stale/other" "$stale/dev/build.sh" --copy-only "$stale/other/copy" >"$logs/copy.log" 2>&1 &&
   (cd "$stale/other/copy/velmora" && find . -type f | sort) >"$logs/copy-got.txt" &&
   diff "$logs/copy-wanted.txt" "$logs/copy-got.txt" >>"$logs/copy.log"; then
    ok "the build copy holds the sources alone"
else
    bad "the build copy is not the sources alone ($logs/copy.log)"
fi
# The counting build, from the same copy, leaves every source as it is.
counting=$stale/other/counting
if BUILD="$stale/other" "$stale/dev/build.sh" --counting "$counting" >"$logs/counting.log" 2>&1 &&
   R_LIBS="$counting/lib" ${RSCRIPT:-Rscript} -e 'library(velmora)' \
       -e 'stopifnot(.Call("live_blocks", PACKAGE = "velmora") == 0)' >>"$logs/counting.log" 2>&1 &&
   (while read -r f; do cmp "$stale/$f" "$counting/velmora/$f" || exit 1; done) \
       <"$logs/copy-wanted.txt" >>"$logs/counting.log" 2>&1; then
    ok "the counting build counts, and builds the sources as they are"
else
    bad "the counting build fails, or changes a source in its copy ($logs/counting.log)"
fi
rm -rf "$stale"

# make install in clones of the checkout's commit: one made with Windows
# line endings asked for, whose files must be those of a plain clone, byte
# for byte, and one whose path holds a space, each with its own scratch
# folder.
clones=$(mktemp -d)
install_in() {
    env -u VELMORA_PLANT_FAILURE $make -C "$1" install BUILD="$1/scratch" >"$2" 2>&1 && encodes "$1/scratch/lib" "$2"
}
if ! git clone -q "$root" "$clones/plain" >"$logs/clone-crlf.log" 2>&1 ||
   ! git -c core.autocrlf=true clone -q "$root" "$clones/crlf" >>"$logs/clone-crlf.log" 2>&1; then
    bad "the checkout does not clone ($logs/clone-crlf.log)"
elif ! diff -r --exclude=.git "$clones/plain" "$clones/crlf" >>"$logs/clone-crlf.log" 2>&1; then
    bad "a clone with core.autocrlf=true holds other bytes than the commit's ($logs/clone-crlf.log)"
elif install_in "$clones/crlf" "$logs/install-crlf.log"; then
    ok "make install works in a clone made with core.autocrlf=true"
else
    bad "make install fails in a clone made with core.autocrlf=true ($logs/install-crlf.log)"
fi
if git clone -q "$root" "$clones/a path with spaces" >"$logs/install-space.log" 2>&1 &&
   install_in "$clones/a path with spaces" "$logs/install-space.log"; then
    ok "make install works in a clone whose path holds a space"
else
    bad "make install fails in a clone whose path holds a space ($logs/install-space.log)"
fi
rm -rf "$clones"

# A test that CRAN skips: it fails where NOT_CRAN is set, and make
# rtest-cran must skip it.
if ! checking rtest-cran; then
    :
elif planted_run cran || ! grep -q "$marker" "$logs/rsuite-cran.log"; then
    bad "the planted CRAN-only test does not fail where NOT_CRAN is set ($logs/rsuite-cran.log)"
elif VELMORA_PLANT_FAILURE=cran $make rtest-cran >"$logs/rtest-cran-skip.log" 2>&1 &&
     grep -q '^skipped in test-planted-cran.R: .*On CRAN' "$logs/rtest-cran-skip.log"; then
    ok "make rtest-cran skips what CRAN skips"
else
    bad "make rtest-cran runs the test that CRAN skips, or fails ($logs/rtest-cran-skip.log)"
fi

# The native main with a filter that selects nothing, and make native with
# a test that hangs, under a short time limit.
if checking native; then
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
fi

# make check with R code on which R CMD check gives a WARNING.
if checking check; then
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
