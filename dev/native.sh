#!/bin/sh
# The GoogleTest suite of the buffer, the kernels and the binding, in one of
# three builds:
#   dev/native.sh native     RelWithDebInfo
#   dev/native.sh sanitize   under AddressSanitizer, UndefinedBehaviorSanitizer
#                            and LeakSanitizer: any report fails its test
#   dev/native.sh tsan       the thread test under ThreadSanitizer
# ctest stops a test that runs past CTEST_TIMEOUT seconds (300) and fails it.
. "$(dirname "$0")/env.sh"
case ${1:-} in
    native) options= env= ;;
    sanitize) options=-DSANITIZE=ON env=ASAN_OPTIONS=detect_leaks=1 ;;
    tsan) options=-DTSAN=ON env=TSAN_OPTIONS=halt_on_error=1 ;;
    *) echo "usage: $0 native|sanitize|tsan" >&2; exit 2 ;;
esac
build=$BUILD/$1
# shellcheck disable=SC2086
cmake -S tests/native -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo $options >/dev/null
cmake --build "$build" -j 4
cd "$build"
# shellcheck disable=SC2086
env $env ctest --output-on-failure --no-tests=error --timeout "${CTEST_TIMEOUT:-300}" -j 4
