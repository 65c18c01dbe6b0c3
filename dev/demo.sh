#!/bin/sh
# The README's first command, after the install: R's logo as a data URI,
# decoded again by jsonlite to prove the text.
. "$(dirname "$0")/env.sh"
with_lib "$LIB" "$RSCRIPT" -e 'logo <- file.path(R.home("doc"), "html", "logo.jpg")' \
    -e 'x <- readBin(logo, "raw", file.size(logo))' \
    -e 'uri <- paste0("data:image/jpeg;base64,", velmora::b64encode(x))' \
    -e 'cat(sprintf("%s: %d bytes -> %d characters\n%s...\n", logo, length(x), nchar(uri), substr(uri, 1, 72)))' \
    -e 'stopifnot(identical(jsonlite::base64_dec(sub("^.*,", "", uri)), x))'
