#!/bin/sh
# memcheck on the native suite's build (make native; death tests fork and
# abort by design, so they are left out) and on the R suite against the
# private install. Any error, definite or indirect leak fails, and only
# those leaks are reported (R and the peers' libraries keep many blocks
# that only look lost). Both halves run, and either failing fails it; the
# native half stops after an hour, each R file after 30 minutes.
. "$(dirname "$0")/env.sh"
# The suppressions from a path without spaces: R's -d splits the command.
supp=$(mktemp)
trap 'rm -f "$supp"' EXIT
cp dev/valgrind.supp "$supp"
valgrind="valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect
    --show-leak-kinds=definite,indirect --suppressions=$supp"
status=0
# shellcheck disable=SC2086
timeout 3600 $valgrind "$BUILD/native/native_tests" --gtest_filter='-*DeathTest*' --gtest_brief=1 ||
    { echo "valgrind: the native suite failed"; status=1; }
VELMORA_UNDER_VALGRIND=1 with_lib "$LIB" rsuite --timeout=1800 \
    --r="$R -d \"$(echo $valgrind)\" --vanilla --slave" \
    --label=valgrind --logs="$BUILD/valgrind" tests/testthat || status=1
exit $status
