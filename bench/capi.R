# Three ways for a client's C code to put the base64 text of a raw vector
# into a buffer it builds (a JSON text, {"data":"<text>"}), timed against
# each other and against a copy at 1 KiB, 1 MiB and 12,582,882 bytes:
#
#   putbase64  velmoraputbase64(), straight into the buffer, through the
#              kernel the client's library picked for this machine
#   portable   the same, in a client built with VELMORA_PORTABLE (as one
#              for a machine without AVX2 or NEON has it)
#   copy       the floor: bufput() of a finished text of the same size, which
#              grows the buffer as velmoraputbase64() does and copies
#   loop       encodeblock() and bufput(), 4 characters at a time, into a
#              buffer reserved once
#   b64encode  velmora's R entry, whose string the client then copies in
#
# Run from the repository's root as `make bench-capi`, or, with velmora
# installed in scratch/lib, as `R_LIBS=scratch/lib Rscript bench/capi.R`.
# It prints the table, the speed goals of velmoraputbase64() against the
# copy, and writes both to bench/capi-results.txt.
#
# Every round times each method once (a batch of calls at the small sizes),
# in a new random order, on inputs no call has had before, made (and R's
# heap collected) just before the round. Ratios are taken within a round,
# then summarised over the rounds as median [min-max].

library(velmora)

rounds <- as.integer(Sys.getenv("VELMORA_BENCH_ROUNDS", "15"))
sizes <- c("1 KiB" = 1024, "1 MiB" = 1048576, "12.5 MB" = 12582882)
batch <- c(2000, 10, 1)  # calls per timing, by size
# The most velmoraputbase64() may take, as a multiple of the copy's time.
goals <- c("1 KiB" = 1.5, "1 MiB" = 2.3, "12.5 MB" = 1.3)
# Each method: the library it runs in and its number in capi.c.
methods <- list(putbase64 = list("capi", 0L), portable = list("capiportable", 0L),
                copy = list("capi", 3L), loop = list("capi", 1L), b64encode = list("capi", 2L))
textlength <- function(n) (n + 2) %/% 3 * 4

# capi.c built twice, each in a folder of its own: as it is, and with the
# portable kernel alone.
include <- system.file("include", package = "velmora")
for (lib in c("capi", "capiportable")) {
  work <- file.path(tempdir(), lib)
  dir.create(work)
  file.copy("bench/capi.c", file.path(work, paste0(lib, ".c")))
  flags <- paste0("-I", shQuote(include), if (lib == "capiportable") " -DVELMORA_PORTABLE")
  so <- file.path(work, paste0(lib, .Platform$dynlib.ext))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(work, paste0(lib, ".c")))),
                    env = paste0("PKG_CPPFLAGS=", shQuote(flags)), stdout = FALSE)
  stopifnot(status == 0)
  dyn.load(so)
  stopifnot(is.null(.Call("bind_velmora", PACKAGE = lib)))
}
kernels <- c(capi = .Call("kernel_name", PACKAGE = "capi"),
             capiportable = .Call("kernel_name", PACKAGE = "capiportable"))
stopifnot(kernels[["capiportable"]] == "portable")

# Every method's text, checked against velmora::b64encode() first (the
# copy's only by its length).
for (size in sizes) {
  x <- .Call("make_inputs", size, 1, 0, PACKAGE = "capi")[[1]]
  want <- charToRaw(paste0('{"data":"', b64encode(x), '"}'))
  for (m in names(methods)) {
    input <- if (m == "copy") .Call("make_inputs", textlength(size), 1, 0, PACKAGE = "capi")[[1]] else x
    got <- .Call("json_text", methods[[m]][[2]], input, PACKAGE = methods[[m]][[1]])
    stopifnot(if (m == "copy") length(got) == length(want) else identical(got, want))
  }
}

results <- list()
# Each batch of inputs comes from a stream of its own, starting at a new
# place in every run.
stream <- sample.int(.Machine$integer.max, 1)
for (s in seq_along(sizes)) {
  times <- matrix(NA_real_, rounds, length(methods), dimnames = list(NULL, names(methods)))
  for (r in seq_len(rounds)) {
    inputs <- lapply(names(methods), function(m) {
      stream <<- stream + 1
      len <- if (m == "copy") textlength(sizes[[s]]) else sizes[[s]]
      .Call("make_inputs", len, batch[[s]], stream, PACKAGE = "capi")
    })
    names(inputs) <- names(methods)
    invisible(gc())
    for (m in sample(names(methods)))
      times[r, m] <- .Call("time_method", methods[[m]][[2]], inputs[[m]],
                           PACKAGE = methods[[m]][[1]]) / batch[[s]]
    rm(inputs)
  }
  results[[names(sizes)[s]]] <- times
}

fmt_time <- function(t) {
  if (t < 1e-3) sprintf("%.2f us", t * 1e6) else sprintf("%.2f ms", t * 1e3)
}
spread <- function(x) sprintf("%.2f [%.2f-%.2f]", median(x), min(x), max(x))

lines <- sprintf("%-8s %-10s %10s %8s  %-18s %s", "size", "method", "median", "MB/s", "x copy",
                 "x putbase64")
verdicts <- character()
for (size in names(results)) {
  times <- results[[size]]
  for (m in names(methods)) {
    t <- median(times[, m])
    lines <- c(lines, sprintf("%-8s %-10s %10s %8.0f  %-18s %s", size, m, fmt_time(t),
                              sizes[[size]] / t / 1e6, spread(times[, m] / times[, "copy"]),
                              spread(times[, m] / times[, "putbase64"])))
  }
  ratio <- median(times[, "putbase64"] / times[, "copy"])
  verdicts <- c(verdicts, sprintf("%-8s putbase64 %.2f x copy, goal at most %.1f: %s", size, ratio,
                                  goals[[size]], if (ratio <= goals[[size]]) "met" else "NOT MET"))
}
header <- c(sprintf("%s, %s, %d rounds (median [min-max] of the per-round ratios)",
                    format(Sys.Date()), R.version.string, rounds),
            sprintf("kernel: %s (putbase64), %s (portable)", kernels[["capi"]], kernels[["capiportable"]]))
cat(header, lines, "", verdicts, sep = "\n")
writeLines(c(header, lines, "", verdicts), "bench/capi-results.txt")
