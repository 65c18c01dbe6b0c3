#!/bin/sh
# The documentation site that make site built, every page opened in
# headless Chromium (dev/site-check.R): a link to a missing file, an image
# that does not load, an example or the vignette's code whose output shows
# an error, a help page without its page and a home page without the
# README's image each fail. With VELMORA_PLANT_FAILURE set, make site adds
# a help page with one of each but the last two (dev/planted/planted-site.Rd).
#
#   dev/site-check.sh DEST    (make site's: DEST/site, DEST/velmora/man)
. "$(dirname "$0")/env.sh"
"$RSCRIPT" dev/site-check.R "$1/site" "$1/velmora/man"
