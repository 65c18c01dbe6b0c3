# Sourced by each suite's script: runs it from the checkout's root, with the
# R, Rscript and scratch folder the Makefile passes (R, RSCRIPT, BUILD; LIB,
# the private library that `make install` fills, is BUILD/lib).
set -eu
cd "$(dirname "$0")/.."
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
mkdir -p "${BUILD:-scratch}"
BUILD=$(cd "${BUILD:-scratch}" && pwd)
LIB=$BUILD/lib
export R RSCRIPT BUILD LIB

# The R runner, RSUITE_JOBS test files at a time (4 by default).
rsuite() {
    "$RSCRIPT" dev/rsuite.R --jobs="${RSUITE_JOBS:-4}" "$@"
}
# Runs "$@" with the library $1 first on R's library path.
with_lib() {
    lib=$1
    shift
    R_LIBS="$lib${R_LIBS:+:$R_LIBS}" "$@"
}
