# `make check` runs this on the CI workflow, which cannot run here: it must
# parse, check the package on each platform of the usual R-CMD-check matrix,
# and run `make test` in a Debian 12 container.
#
#   Rscript .github/check-workflow.R [workflow file]

args <- commandArgs(TRUE)
file <- if (length(args)) args[1] else ".github/workflows/R-CMD-check.yaml"
w <- yaml::read_yaml(file)
`%||%` <- function(a, b) if (is.null(a)) b else a
fail <- function(...) stop(file, ": ", ..., call. = FALSE)

matrix <- unlist(lapply(w$jobs, function(job) {
  lapply(job$strategy$matrix$config, function(cf) paste(cf$os, cf$r))
}))
want <- c("macos-latest release", "windows-latest release",
          "ubuntu-latest devel", "ubuntu-latest release", "ubuntu-latest oldrel-1")
if (length(missing <- setdiff(want, matrix)))
  fail("no R-CMD-check runner for ", paste(missing, collapse = ", "))

in_debian <- vapply(w$jobs, function(job) {
  image <- if (is.list(job$container)) job$container$image else job$container
  runs <- vapply(job$steps, function(step) step$run %||% "", "")
  identical(image, "debian:12") && any(grepl("(^|\n)make test($|\n)", runs))
}, NA)
if (!any(in_debian)) fail("no job runs make test in a debian:12 container")

cat(file, ": parses; runners ", paste(want, collapse = ", "), "; make test in debian:12\n", sep = "")
