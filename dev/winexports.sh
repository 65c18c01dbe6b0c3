#!/bin/sh
# Builds velmora.dll from src/ with mingw-w64 as R for Windows links a
# package (-shared, the package's velmora-win.def, against R.dll's import
# library, here a stand-in made from R.def) and checks that its export table
# holds the names of the C API and nothing else.
#
#   dev/winexports.sh BUILD_DIR
#
# For comparison it also links the DLL as R does for a package without a
# .def file (every global symbol of the objects exported) and says which
# names that would add. And it compiles a client's C99 bufprintf() formats
# with mingw-w64's gcc, where a format warning is an error.
set -eu

here=$(cd "$(dirname "$0")/../tests/native/cross" && pwd)
root=$(cd "$here/../../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)

host=x86_64-w64-mingw32
cxx=$host-g++
rinclude=$(R RHOME 2>/dev/null)/include
[ -f "$rinclude/Rinternals.h" ] || rinclude=/usr/share/R/include
[ -f "$rinclude/Rinternals.h" ] || { echo "winexports: R's headers not found" >&2; exit 1; }

# The C API's names, from the .def's EXPORTS section as configure reads it
# (the native suite checks that list against binding.h's VELMORA_API).
expected=$(cd "$root" && sh ./configure --exports)
[ -n "$expected" ] || { echo "winexports: src/velmora-win.def lists no names" >&2; exit 1; }

# The flags R for Windows builds a package's C++ with, and the package's
# own from src/Makevars.win (R for Windows runs no configure script), read
# by make with CXX_VISIBILITY empty, as R for Windows has no visibility flag.
# They are relative to src/, where R compiles.
grep -q '^CXX_STD = CXX17$' "$root/src/Makevars.win" ||
    { echo "winexports: src/Makevars.win no longer asks for C++17" >&2; exit 1; }
makevar() {
    printf 'print:\n\t@echo $(%s)\n' "$1" | MAKEFLAGS= make -s --no-print-directory -C "$root/src" -f Makevars.win -f - print
}
pkgflags="$(makevar PKG_CPPFLAGS) $(makevar PKG_CXXFLAGS)"
pkglibs=$(makevar PKG_LIBS)
rm -f "$out"/*.o
for f in "$root"/src/*.cpp; do
    (cd "$root/src" && $cxx -std=gnu++17 -O2 -Wall -DNDEBUG -I"$rinclude" $pkgflags \
        -c "$f" -o "$out/$(basename "$f" .cpp).o")
done
$host-dlltool --input-def "$here/R.def" --dllname R.dll --output-lib "$out/libR.dll.a"

link() {
    $cxx -shared -s -static-libgcc -static-libstdc++ -o "$1" "$2" "$out"/*.o $pkglibs -L"$out" -lR
}

exports() {
    $host-objdump -p "$1" |
        sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort
}

link "$out/velmora.dll" "$root/src/velmora-win.def"
got=$(exports "$out/velmora.dll")
want=$(echo $expected | tr ' ' '\n' | sort)

# What R writes into tmp.def when a package has no .def of its own.
{ echo EXPORTS; $host-nm "$out"/*.o | sed -n 's/^.* [BCDRT] / /p'; } >"$out/nodef.def"
link "$out/velmora-nodef.dll" "$out/nodef.def"
extra=$(exports "$out/velmora-nodef.dll" | grep -vxF "$want" | tr '\n' ' ')
echo "winexports: without velmora-win.def the DLL would export $(exports "$out/velmora-nodef.dll" | wc -l) names, adding: ${extra:-none}"

if [ "$got" != "$want" ]; then
    echo "winexports: velmora.dll exports other names than the C API's:" >&2
    printf '%s\n' "$want" >"$out/want.txt"
    printf '%s\n' "$got" >"$out/got.txt"
    diff "$out/want.txt" "$out/got.txt" >&2 || true
    exit 1
fi
echo "winexports: velmora.dll exports exactly the $(echo "$got" | wc -l) names of the C API"

printf '#include <velmora/buffer.h>\nvoid f(bytebuf *b, size_t n, bufprintffn *print) { print(b, "%%zu %%lld", n, (long long)n); }\n' >"$out/client.c"
$host-gcc -std=c99 -Wall -Werror=format -I"$root/inst/include" -c "$out/client.c" -o "$out/client.o" ||
    { echo "winexports: a client's C99 bufprintf() format gets a warning on Windows" >&2; exit 1; }
echo "winexports: print(b, \"%zu %lld\", ...) through a bufprintffn pointer compiles without a format warning"
