# Three ways for a client's C code to put the base64 text of a raw vector
# into a buffer it builds (a JSON text, {"data":"<text>"}), timed against
# each other at 1 KiB, 1 MiB and 12,582,882 bytes:
#
#   putbase64  velmoraputbase64(), straight into the buffer
#   loop       encodeblock() and bufput(), 4 characters at a time, into a
#              buffer reserved once
#   b64encode  velmora's R entry, whose string the client then copies in
#
# Run from the repository's root as `make bench-capi`, or, with velmora
# installed in scratch/lib, as `R_LIBS=scratch/lib Rscript bench/capi.R`.
# It prints the table and writes it to bench/capi-results.txt.
#
# Every round times each method once (a batch of calls at the small sizes),
# in a new random order, on inputs no call has had before, made (and R's
# heap collected) just before the round. Ratios are taken within a round,
# then summarised over the rounds as median [min-max].

library(velmora)

rounds <- as.integer(Sys.getenv("VELMORA_BENCH_ROUNDS", "15"))
sizes <- c("1 KiB" = 1024, "1 MiB" = 1048576, "12.5 MB" = 12582882)
batch <- c(2000, 10, 1)  # calls per timing, by size
methods <- c(putbase64 = 0L, loop = 1L, b64encode = 2L)

work <- tempfile("capi")
dir.create(work)
invisible(file.copy("bench/capi.c", work))
include <- system.file("include", package = "velmora")
so <- file.path(work, "capi.so")
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(work, "capi.c"))),
                  env = paste0("PKG_CPPFLAGS=-I", shQuote(include)), stdout = FALSE)
stopifnot(status == 0)
dll <- dyn.load(so)
stopifnot(is.null(.Call("bind_velmora", PACKAGE = "capi")))

# Every method's text, checked against velmora::b64encode() first.
for (size in sizes) {
  x <- .Call("make_inputs", size, 1, 0, PACKAGE = "capi")[[1]]
  want <- charToRaw(paste0('{"data":"', b64encode(x), '"}'))
  for (m in methods)
    stopifnot(identical(.Call("json_text", m, x, PACKAGE = "capi"), want))
}

results <- list()
# Each batch of inputs comes from a stream of its own, starting at a new
# place in every run.
stream <- sample.int(.Machine$integer.max, 1)
for (s in seq_along(sizes)) {
  times <- matrix(NA_real_, rounds, length(methods), dimnames = list(NULL, names(methods)))
  for (r in seq_len(rounds)) {
    inputs <- lapply(methods, function(m) {
      stream <<- stream + 1
      .Call("make_inputs", sizes[[s]], batch[[s]], stream, PACKAGE = "capi")
    })
    invisible(gc())
    for (m in sample(names(methods)))
      times[r, m] <- .Call("time_method", methods[[m]], inputs[[m]], PACKAGE = "capi") / batch[[s]]
    rm(inputs)
  }
  results[[names(sizes)[s]]] <- times
}

fmt_time <- function(t) {
  if (t < 1e-3) sprintf("%.2f us", t * 1e6) else sprintf("%.2f ms", t * 1e3)
}
spread <- function(x) sprintf("%.2f [%.2f-%.2f]", median(x), min(x), max(x))

lines <- sprintf("%-8s %-10s %10s %8s  %s", "size", "method", "median", "MB/s", "x putbase64")
for (size in names(results)) {
  times <- results[[size]]
  for (m in names(methods)) {
    t <- median(times[, m])
    lines <- c(lines, sprintf("%-8s %-10s %10s %8.0f  %s", size, m, fmt_time(t),
                              sizes[[size]] / t / 1e6, spread(times[, m] / times[, "putbase64"])))
  }
}
header <- sprintf("%s, %s, %d rounds (median [min-max] of the per-round ratios)",
                  format(Sys.Date()), R.version.string, rounds)
cat(header, lines, sep = "\n")
writeLines(c(header, lines), "bench/capi-results.txt")
