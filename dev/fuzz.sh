#!/bin/sh
# The libFuzzer targets, FUZZ_SECONDS (60) each, from the committed corpus;
# new inputs and any crash go under BUILD/fuzz. Each target runs even when
# one before it failed; a target that ran no input fails.
. "$(dirname "$0")/env.sh"
build=$BUILD/fuzz
CXX=clang++ cmake -S tests/native -B "$build" -DFUZZ=ON -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4
status=0
for t in buffer encode; do
    mkdir -p "$build/corpus-$t"
    log=$build/$t.log
    if ! "$build/fuzz_$t" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$build/" "$build/corpus-$t" "tests/native/corpus/$t" >"$log" 2>&1; then
        tail -60 "$log"; echo "fuzz_$t: failed"; status=1
    elif [ "$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")" -gt 0 ] 2>/dev/null; then
        echo "fuzz_$t: $(grep -o 'Done [0-9]* runs in [0-9]* second' "$log"), no failure"
    else
        tail -40 "$log"; echo "fuzz_$t: ran no input"; status=1
    fi
done
exit $status
