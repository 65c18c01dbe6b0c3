# What bench/forms.R and bench/lists.R share, sourced from the repository's
# root: a temporary folder `work`, floor.c compiled there and loaded as
# `helpers`, its time_calls() and make_inputs(), and have(), whether a peer
# package is installed.
work <- tempfile("bench")
dir.create(work)
invisible(file.copy("bench/floor.c", work))
so <- file.path(work, paste0("floor", .Platform$dynlib.ext))
stopifnot(system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(work, "floor.c"))),
                  stdout = FALSE) == 0)
helpers <- dyn.load(so)
time_calls <- getNativeSymbolInfo("time_calls", helpers)
make_inputs <- getNativeSymbolInfo("make_inputs", helpers)
have <- function(p) requireNamespace(p, quietly = TRUE)
