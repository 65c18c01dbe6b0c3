#!/bin/sh
# Inside a root of today's R (todays-r.sh), from the checkout's copy at
# /velmora/velmora, with /velmora/env giving NAME, CRAN and CRAN_SUGGESTS:
# - R CMD check --as-cran on the tarball, as `make check` runs it;
# - the R suite through dev/rsuite.R, built with the root's gcc
#   (R's own flags) and with its newest clang and libc++, and the tests that
#   install the client fixtures must have run, not skipped; the cpp11 and
#   Rcpp fixtures' tests then again with CRAN's current cpp11 and Rcpp,
#   built by each compiler (clang's suite takes them throughout, as a libc++
#   client cannot use Debian's Rcpp, built against libstdc++);
# - the vignette built with CRAN's current knitr beside Debian's markdown,
#   and, with CRAN_SUGGESTS set, with CRAN's current versions of every
#   suggested package and nothing of Debian's site library.
# Every step runs even when one before it failed. Writes the lines to print
# to /velmora/result, what failed to /velmora/failures, and 0 or 1 to
# /velmora/status.
set -u
. /velmora/env
src=/velmora/velmora out=/velmora
result=$out/result failures=$out/failures
: >"$result"
: >"$failures"
status=0
say() { echo "$*" | tee -a "$result"; }
# A failed step: its name, and the file that shows why.
failed() {
    status=1
    echo "-- $NAME: $1" >>"$failures"
    [ -z "${2:-}" ] || cat "$2" >>"$failures"
}

# The tests that compile with clang find the newest one first.
clang_version=$(cat /etc/velmora-clang)
PATH="/usr/lib/llvm-$clang_version/bin:$PATH"
export PATH
say "$NAME: $(R --version | head -1); $(gcc --version | head -1); $(clang --version | head -1), libc++"

# --- R CMD check ---------------------------------------------------------------
sh "$src/dev/check.sh" "$out/check" >"$out/check.log" 2>&1 || {
    tail -120 "$out/check.log" >"$out/check.tail"
    failed "R CMD check" "$out/check.tail"
}
check_status=$(sed -n 's/^check: Status:/Status:/p' "$out/check.log" | tail -1)
say "$NAME check ${check_status:-gave no Status: line (R CMD build or check stopped first)}"

# --- The R suite with each compiler ------------------------------------------
# clang builds C in the edition R's own CC compiles in (C23 on R 4.5 and
# later, where gcc 15 and later need no flag for it).
std=$(echo __STDC_VERSION__ | $(R CMD config CC) -E -P - | tr -d ' L\n')
case $std in 2020*|2023*|2024*) std=-std=gnu2x ;; 2017*|2018*) std=-std=gnu17 ;; 2011*) std=-std=gnu11 ;; *) std= ;; esac
printf '%s\n' "CC = clang $std" >"$out/Makevars-clang"
for v in CXX CXX11 CXX14 CXX17 CXX20 CXX23 CXX26; do
    echo "$v = clang++ -stdlib=libc++" >>"$out/Makevars-clang"
done
: >"$out/Makevars-gcc"
fixture_files=$(cd "$src/tests/testthat" && grep -l 'install_fixture(' test-*.R)
# CRAN's current cpp11 and Rcpp, built by the compiler given: a client of
# clang's libc++ cannot use an Rcpp built against gcc's libstdc++.
cran_frameworks() {
    R_MAKEVARS_USER="$out/Makevars-$1" Rscript "$src/dev/cran-lib.R" "$CRAN" "/opt/velmora-cran/frameworks-$1" \
        cpp11 Rcpp >"$out/cran-frameworks-$1.log" 2>&1 && echo "/opt/velmora-cran/frameworks-$1"
}
# Fails when a test failed or skipped.
framework_tests='r <- as.data.frame(testthat::test_file("tests/testthat/test-frameworks.R", package = "velmora",
    load_package = "installed", reporter = "summary"))
print(r[, c("test", "failed", "skipped", "error")])
quit(status = any(r$failed > 0 | r$skipped | r$error))'
for compiler in gcc clang; do
    label=$NAME-$compiler build=$out/build-$compiler log=$out/suite-$compiler.log
    export R_MAKEVARS_USER="$out/Makevars-$compiler"
    rm -f "$log.fixture"
    frameworks=$(cran_frameworks "$compiler") ||
        failed "installing CRAN's cpp11 and Rcpp with $compiler" "$out/cran-frameworks-$compiler.log"
    # Debian's Rcpp is gcc's: clang's suite takes CRAN's, built by clang.
    suite_frameworks=
    [ "$compiler" = gcc ] || suite_frameworks=$frameworks
    if ! sh "$src/dev/build.sh" "$build" >"$out/install-$compiler.log" 2>&1 ||
       ! sh "$src/dev/build.sh" --counting "$build-counting" >>"$out/install-$compiler.log" 2>&1; then
        failed "installing velmora with $compiler" "$out/install-$compiler.log"
        say "$label: not installed"
        continue
    fi
    (cd "$src" && VELMORA_FRAMEWORK_LIB=$suite_frameworks VELMORA_COUNTING_LIB=$build-counting/lib \
        R_LIBS=$build/lib Rscript dev/rsuite.R --jobs=2 \
        --label="$label" --logs="$out/rsuite-$compiler" tests/testthat) >"$log" 2>&1 || {
        grep -v '^  ok ' "$log" >"$log.failed"
        failed "the R suite with $compiler" "$log.failed"
    }
    sed -n "/^skipped in /{s/^skipped in /$label skipped in /;s/: Reason: /: /;p;}" "$log" >>"$result"
    say "$(grep "^$label: [0-9]* passed" "$log" || echo "$label: no result")"
    for f in $fixture_files; do
        grep -q "^  ok $f .* 0 skipped," "$log" || {
            grep "^FAIL $f \|^  ok $f " "$log" >"$log.fixture" || echo "$f: no result" >"$log.fixture"
            failed "$f, which installs the client fixtures, failed or skipped with $compiler" "$log.fixture"
        }
    done
    say "$label fixtures:" $fixture_files "(tests/client, tests/clientcpp, tests/clientcpp11, tests/clientrcpp): $(
        [ ! -s "$log.fixture" ] && echo "ran, none skipped" || echo "FAILED or skipped")"
    if [ -n "$frameworks" ]; then
        flog=$out/frameworks-$compiler.log
        if (cd "$src" && NOT_CRAN=true VELMORA_FRAMEWORK_LIB=$frameworks R_LIBS=$build/lib Rscript -e "$framework_tests") \
            >"$flog" 2>&1; then
            say "$label test-frameworks.R with CRAN's cpp11 and Rcpp: ran, none skipped"
        else
            failed "test-frameworks.R with CRAN's cpp11 and Rcpp and $compiler" "$flog"
            say "$label test-frameworks.R with CRAN's cpp11 and Rcpp: FAILED or skipped"
        fi
    fi
    unset R_MAKEVARS_USER
done

# --- The vignette with CRAN's packages -----------------------------------------
# Builds the tarball (and so the vignette) from a copy of the tree with the
# libraries the environment $1 names; $2 describes the set-up.
vignette() {
    versions=$(env $1 Rscript -e 'for (p in c("knitr", "markdown")) cat(if (p != "knitr") ", ",
        if (nzchar(system.file(package = p))) sprintf("%s %s from %s", p, packageVersion(p),
        dirname(system.file(package = p))) else paste("no", p), sep = "")' 2>&1)
    if env $1 sh "$src/dev/check.sh" --build-only "$out/vignette" >"$out/vignette.log" 2>&1; then
        say "$NAME vignette, $2 ($versions): built"
    else
        failed "the vignette, $2" "$out/vignette.log"
        say "$NAME vignette, $2 ($versions): FAILED"
    fi
}
empty=$out/empty
mkdir -p "$empty"
if [ -n "${CRAN_SUGGESTS:-}" ]; then
    hidden="R_LIBS_SITE=$empty R_LIBS_USER=$empty"
    # What the package imports as well: without it there is nothing to build.
    suggests=$(Rscript -e 'd <- paste(na.omit(read.dcf(commandArgs(TRUE)[1], c("Imports", "Suggests"))[1, ]), collapse = ",")' \
        -e 'cat(sub("[ (].*", "", trimws(strsplit(gsub("\n", " ", d), ",")[[1]])))' "$src/DESCRIPTION")
    if env $hidden Rscript "$src/dev/cran-lib.R" "$CRAN" /opt/velmora-cran/suggests $suggests \
        >"$out/cran-suggests.log" 2>&1; then
        vignette "R_LIBS=/opt/velmora-cran/suggests $hidden" "CRAN's suggestions alone"
    else
        failed "installing CRAN's suggestions" "$out/cran-suggests.log"
        say "$NAME vignette, CRAN's suggestions alone: FAILED, not installed from CRAN"
    fi
fi
if Rscript "$src/dev/cran-lib.R" "$CRAN" /opt/velmora-cran/knitr knitr >"$out/cran-knitr.log" 2>&1; then
    vignette "R_LIBS=/opt/velmora-cran/knitr" "CRAN's knitr beside Debian's markdown"
else
    failed "installing CRAN's knitr" "$out/cran-knitr.log"
    say "$NAME vignette, CRAN's knitr beside Debian's markdown: FAILED, not installed from CRAN"
fi

echo $status >"$out/status"
exit $status
