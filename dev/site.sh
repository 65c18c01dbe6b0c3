#!/bin/sh
# The documentation site (make site), from a fresh copy of the sources,
# built by dev/site.R into DEST/site; pkgdown's output in DEST/site.log,
# printed if it fails.
#
#   dev/site.sh DEST
. "$(dirname "$0")/env.sh"
rm -rf "$1"
mkdir -p "$1"
dest=$(cd "$1" && pwd)
dev/build.sh --copy-only "$dest"
with_lib "$LIB" "$RSCRIPT" dev/site.R "$dest/velmora" "$dest/site" >"$dest/site.log" 2>&1 || {
    cat "$dest/site.log"
    echo "site: the build failed"
    exit 1
}
echo "site: $dest/site/index.html"
