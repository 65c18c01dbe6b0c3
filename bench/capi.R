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
#   <kernel>   velmoraputbase64()'s growth and write through each kernel of
#              the table that this machine runs, one method each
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
# The most each kernel may take, as a multiple of the copy's time.
goals <- list(avx512vbmi = c("1 KiB" = 1.1, "1 MiB" = 1.1, "12.5 MB" = 1.05),
              avx2 = c("1 KiB" = 1.5, "1 MiB" = 2.3, "12.5 MB" = 1.3))
# Each method: the library it runs in, its number in capi.c, and for
# method 4 the kernel it writes through (added below, once capi is built).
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
rows <- .Call("kernel_rows", PACKAGE = "capi")
for (row in rows) methods[[row]] <- list("capi", 4L, row)
run <- function(m, fun, ...) {
  if (length(methods[[m]]) == 3) .Call("force_row", methods[[m]][[3]], PACKAGE = "capi")
  .Call(fun, methods[[m]][[2]], ..., PACKAGE = methods[[m]][[1]])
}

# Every method's text, checked against velmora::b64encode() first (the
# copy's only by its length).
for (size in sizes) {
  x <- .Call("make_inputs", size, 1, 0, PACKAGE = "capi")[[1]]
  want <- charToRaw(paste0('{"data":"', b64encode(x), '"}'))
  for (m in names(methods)) {
    input <- if (m == "copy") .Call("make_inputs", textlength(size), 1, 0, PACKAGE = "capi")[[1]] else x
    got <- run(m, "json_text", input)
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
      times[r, m] <- run(m, "time_method", inputs[[m]]) / batch[[s]]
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
  for (k in intersect(names(goals), rows)) {
    ratio <- median(times[, k] / times[, "copy"])
    verdicts <- c(verdicts, sprintf("%-8s %-10s %.2f x copy, goal at most %.2f: %s", size, k, ratio,
                                    goals[[k]][[size]], if (ratio <= goals[[k]][[size]]) "met" else "NOT MET"))
  }
}
header <- c(sprintf("%s, %s, %d rounds (median [min-max] of the per-round ratios)",
                    format(Sys.Date()), R.version.string, rounds),
            sprintf("kernel: %s (putbase64), %s (portable)", kernels[["capi"]], kernels[["capiportable"]]))
# The page of the vignette's page() with images of 7 MB, 200 B and 6 MB,
# 17.3 MB of text, built in a velmora::text (capipage.cpp), against a copy
# of its pieces, the images' texts made beforehand, into one block.
work <- file.path(tempdir(), "capipage")
dir.create(work)
file.copy("bench/capipage.cpp", work)
so <- file.path(work, paste0("capipage", .Platform$dynlib.ext))
status <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(work, "capipage.cpp"))),
                  env = paste0("PKG_CPPFLAGS=", shQuote(paste0("-I", shQuote(include)))), stdout = FALSE)
stopifnot(status == 0)
dyn.load(so)
stopifnot(is.null(.Call("bind_page", PACKAGE = "capipage")))
pieces <- function(images) {
  img <- function(x, i) c("<img src=\"data:image/png;base64,", b64encode(x), sprintf("\" alt=\"image %d\">\n", i))
  c("<html><body>\n", unlist(mapply(img, images, seq_along(images), SIMPLIFY = FALSE)), "</body></html>\n")
}
images <- function() {
  stream <<- stream + 1
  lapply(c(7e6, 200, 6e6), function(n) .Call("make_inputs", n, 1, stream, PACKAGE = "capi")[[1]])
}
first <- images()
stopifnot(identical(.Call("time_text", first, TRUE, PACKAGE = "capipage"), paste(pieces(first), collapse = "")))
page <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("text", "copy")))
for (r in seq_len(rounds)) {
  forpage <- images()
  forcopy <- pieces(images())
  invisible(gc())
  for (m in sample(colnames(page)))
    page[r, m] <- if (m == "text") .Call("time_text", forpage, FALSE, PACKAGE = "capipage")
                  else .Call("time_copy", forcopy, PACKAGE = "capipage")
}
pageratio <- page[, "text"] / page[, "copy"]
lines <- c(lines, "", sprintf("page of %.1f MB in a velmora::text: %s, copy of its pieces %s, %s x copy",
                              sum(nchar(pieces(first), "bytes")) / 1e6, fmt_time(median(page[, "text"])),
                              fmt_time(median(page[, "copy"])), spread(pageratio)))
verdicts <- c(verdicts, sprintf("page     %.2f x copy, goal at most 1.20: %s", median(pageratio),
                                if (median(pageratio) <= 1.2) "met" else "NOT MET"))
cat(header, lines, "", verdicts, sep = "\n")
writeLines(c(header, lines, "", verdicts), "bench/capi-results.txt")
