#!/bin/sh
# The R suite against the private install (make install), each test file in
# a child R of its own (dev/rsuite.R). The allocation-counting build that
# several files load is made once, here, for all of them.
. "$(dirname "$0")/env.sh"
dev/build.sh --counting "$BUILD/counting"
VELMORA_COUNTING_LIB=$BUILD/counting/lib with_lib "$LIB" rsuite --logs="$BUILD/rtest" tests/testthat
