# Builds the documentation site from a copy of the sources, with the
# velmora installed on the library path (make install's):
#
#   Rscript dev/site.R SOURCE_COPY DEST
#
# pkgdown makes the pages, every help page's examples run; the home page is
# the README with the image its first example makes shown after that
# example, and the vignette, which is HTML, is built as R CMD build would
# build it, into DEST/articles. VELMORA_PLANT_FAILURE set adds a help page
# with a broken link, two broken images and an example that fails
# (dev/planted/planted-site.Rd).
args <- commandArgs(TRUE)
stopifnot(length(args) == 2)
src <- args[[1]]
dest <- args[[2]]
if (nzchar(Sys.getenv("VELMORA_PLANT_FAILURE")))
  stopifnot(file.copy(file.path(src, "dev", "planted", "planted-site.Rd"), file.path(src, "man")))

# pkgdown leaves the limits' macros (man/macros), \Sexpr[stage=build], out
# of the pages and their examples: each help page is given to it as R CMD
# build would see it, with those expanded.
macros <- tools::loadPkgRdMacros(src)
for (rd_file in list.files(file.path(src, "man"), "\\.Rd$", full.names = TRUE)) {
  rd <- tools:::processRdSexprs(tools::parse_Rd(rd_file, macros = macros), "build", macros = macros)
  writeLines(paste(as.character(rd, deparse = TRUE), collapse = ""), rd_file, useBytes = TRUE)
}

readme <- readLines(file.path(src, "README.md"), encoding = "UTF-8")
made <- c(grep("^logo <- ", readme)[1], grep("^img <- ", readme)[1])
if (anyNA(made)) stop("the README's first example no longer makes `img` from `logo`")
library(velmora)
eval(parse(text = readme[made]))
block_end <- made[2] + which(readme[-seq_len(made[2])] == "```")[1]
home <- append(readme, c("", img), block_end)
# Of the README's links to files of the repository, the vignette's is to its
# page here; the others are not pages of the site, and become their text.
home <- gsub("](vignettes/capi.Rhtml)", "](articles/capi.html)", home, fixed = TRUE)
home <- gsub("\\[([^]]*)\\]\\((?!https?:|#|articles/)[^)]*\\)", "\\1", home, perl = TRUE)
writeLines(home, file.path(src, "index.md"), useBytes = TRUE)

# The build fetches nothing: no look-up of the package on CRAN for a link.
options(pkgdown.internet = FALSE)
pkgdown::build_site(src, override = list(destination = dest), preview = FALSE, devel = FALSE,
                    new_process = FALSE, install = FALSE)
# pkgdown 2.0.7 gives a package without a logo an empty image on each page.
for (page in list.files(dest, "\\.html$", recursive = TRUE, full.names = TRUE)) {
  html <- readLines(page, warn = FALSE, encoding = "UTF-8")
  writeLines(gsub('<img src="" class="logo" alt="">', "", html, fixed = TRUE), page, useBytes = TRUE)
}
articles <- file.path(dest, "articles")
dir.create(articles, showWarnings = FALSE)
tools::buildVignette(file.path(src, "vignettes", "capi.Rhtml"), dir = articles, tangle = FALSE, quiet = TRUE)
unlink(file.path(articles, "capi.Rhtml"))
