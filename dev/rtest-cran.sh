#!/bin/sh
# The R suite as CRAN runs it without the suggested packages: NOT_CRAN
# unset, and a site library that lacks those testthat does not bring (the
# rest of DESCRIPTION's Suggests: testthat, and withr and jsonlite, which it
# imports).
. "$(dirname "$0")/env.sh"
hidden="base64enc openssl xfun knitr velmora"
site=$BUILD/cran-site
rm -rf "$site" && mkdir -p "$site"
base=$("$RSCRIPT" -e 'cat(.Library)')
for d in $("$RSCRIPT" -e 'cat(.libPaths(), sep = "\n")'); do
    [ "$d" != "$base" ] || continue
    for p in "$d"/*; do
        [ -e "$p" ] || continue
        name=$(basename "$p")
        case " $hidden " in *" $name "*) continue ;; esac
        [ -e "$site/$name" ] || ln -s "$p" "$site/$name"
    done
done
unset NOT_CRAN
export R_LIBS="$LIB" R_LIBS_USER="$site" R_LIBS_SITE="$site"
"$RSCRIPT" -e 'stopifnot(!requireNamespace("base64enc", quietly = TRUE))'
rsuite --label=rtest-cran --logs="$BUILD/rtest-cran" tests/testthat
