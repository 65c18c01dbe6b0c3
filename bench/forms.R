# Times b64datauri(), b64url() and b64wrap() at 1 KiB, 64 KiB and 1 MiB, each
# against the same job done by hand with b64encode() and the least R string
# work the job needs ("by hand"), and against the peers that do the job.
#
# Run from the repository's root as `make bench-forms`, or, with velmora
# installed in scratch/lib, as `R_LIBS=scratch/lib Rscript bench/forms.R`.
# It prints the table and writes it to bench/forms-results.txt; then it
# times b64stream() past the input limit against the peers.
#
# Every round calls every method of a job once (a batch of calls at 1 KiB),
# in a new random order, on inputs no call has had before (fresh random
# bytes, or fresh files of them), made just before the round with R's heap
# collected, so that no text is already in R's string cache. Ratios are
# taken within a round; a repeat's figure is the median over its rounds, and
# the table gives the median [min-max] over the repeats.

library(velmora)

repeats <- as.integer(Sys.getenv("VELMORA_BENCH_REPEATS", "5"))
scale <- as.numeric(Sys.getenv("VELMORA_BENCH_SCALE", "1"))
sizes <- c("1 KiB" = 1024, "64 KiB" = 65536, "1 MiB" = 1048576)
batch <- c(20, 2, 1)
rounds <- pmax(5L, as.integer(round(c(200, 80, 40) * scale)))

source("bench/helpers.R")

cmp <- compiler::cmpfun
unwrapped <- function(s) gsub("\n", "", s, fixed = TRUE)

# A job: its methods (one-argument functions; the first is velmora's, the
# second the job by hand), whether they take a file's path, and how a
# peer's text is made comparable with velmora's where it differs by design.
lines_of <- function(n, width) (4 * ceiling(n / 3) - 1) %/% width + 1
url_map <- as.raw(1:255)
url_map[c(0x2b, 0x2f)] <- charToRaw("-_")
# The text cut into lines as b64wrap() did in R, a matrix of one line per
# column, with no checks.
wrap_by_hand <- function(x, width, end) {
  chars <- 4 * ((length(x) + 2) %/% 3)
  lines <- (chars - 1L) %/% width + 1L
  bytes <- charToRaw(b64encode(x))
  length(bytes) <- lines * width
  dim(bytes) <- c(width, lines)
  ends <- matrix(end, length(end), lines)
  ends[, lines] <- as.raw(0L)
  rawToChar(rbind(bytes, ends))
}
jobs <- list(
  "data URI, bytes" = list(methods = list(
    velmora = cmp(function(x) b64datauri(x, mime = "image/png")),
    "by hand" = cmp(function(x) paste0("data:image/png;base64,", b64encode(x))),
    base64enc = if (have("base64enc")) cmp(function(x) base64enc::dataURI(x, mime = "image/png")))),
  "data URI, file" = list(file = TRUE, methods = list(
    velmora = cmp(function(f) b64datauri(file = f)),
    "by hand" = cmp(function(f) paste0("data:image/png;base64,", b64encode(readBin(f, "raw", file.size(f))))),
    base64enc = if (have("base64enc")) cmp(function(f) base64enc::dataURI(file = f, mime = "image/png")),
    xfun = if (have("xfun")) cmp(function(f) xfun::base64_uri(f)))),
  "URL-safe" = list(same = unwrapped, methods = list(
    velmora = cmp(function(x) b64url(x)),
    "by hand" = cmp(function(x) {
      bytes <- charToRaw(b64encode(x))
      length(bytes) <- (4 * length(x) + 2) %/% 3
      rawToChar(url_map[as.integer(bytes)])
    }),
    chartr = cmp(function(x) substr(chartr("+/", "-_", b64encode(x)), 1L, (4 * length(x) + 2) %/% 3)),
    jsonlite = if (have("jsonlite")) jsonlite::base64url_enc)),
  "wrapped 76 CRLF" = list(methods = list(
    velmora = cmp(function(x) b64wrap(x)),
    "by hand" = cmp(function(x) wrap_by_hand(x, 76L, as.raw(c(13, 10)))),
    # A lower bound, not a way to wrap: the string of the wrapped text's
    # length made from the text's bytes and the line ends, all in one piece.
    bound = cmp(function(x) {
      ends <- rep_len(as.raw(c(13, 10)), 2 * (lines_of(length(x), 76) - 1))
      rawToChar(c(charToRaw(b64encode(x)), ends))
    }),
    base64enc = if (have("base64enc")) cmp(function(x) base64enc::base64encode(x, 76, "\r\n")))),
  "wrapped 64 LF" = list(same = function(s) sub("\n$", "", s), methods = list(
    velmora = cmp(function(x) b64wrap(x, 64, "\n")),
    "by hand" = cmp(function(x) wrap_by_hand(x, 64L, as.raw(10))),
    bound = cmp(function(x) {
      ends <- rep_len(as.raw(10), lines_of(length(x), 64) - 1)
      rawToChar(c(charToRaw(b64encode(x)), ends))
    }),
    openssl = if (have("openssl")) cmp(function(x) openssl::base64_encode(x, linebreaks = TRUE)))))
for (j in names(jobs)) jobs[[j]]$methods <- Filter(Negate(is.null), jobs[[j]]$methods)

urandom <- file("/dev/urandom", "rb", raw = TRUE)
# count inputs of n random bytes for a method: raw vectors, or the paths of
# new .png files holding them.
inputs_for <- function(n, count, file) {
  bytes <- .Call(make_inputs, readBin(urandom, "raw", n * count), n, count, NULL)
  if (!file) return(bytes)
  lapply(bytes, function(b) {
    path <- tempfile("in", work, ".png")
    writeBin(b, path)
    path
  })
}

# Every peer's text against velmora's before timing; "by hand" is only
# checked where it does the job.
for (j in names(jobs)) for (n in c(sizes, 0, 1, 2, 57, 58)) {
  job <- jobs[[j]]
  x <- inputs_for(n, 1, isTRUE(job$file))[[1]]
  want <- job$methods$velmora(x)
  same <- if (is.null(job$same)) identity else job$same
  for (m in setdiff(names(job$methods), c("velmora", "bound")))
    if (n > 0 && !identical(same(job$methods[[m]](x)), want)) stop(j, ": ", m, " gives another text at ", n, " bytes")
}

rows <- list()
for (rep in seq_len(repeats)) for (s in seq_along(sizes)) for (j in names(jobs)) {
  job <- jobs[[j]]
  ms <- names(job$methods)
  times <- matrix(NA_real_, rounds[s], length(ms), dimnames = list(NULL, ms))
  for (r in seq_len(rounds[s])) {
    inputs <- lapply(ms, function(m) inputs_for(sizes[[s]], batch[s], isTRUE(job$file)))
    names(inputs) <- ms
    invisible(gc())
    for (m in sample(ms))
      times[r, m] <- .Call(time_calls, job$methods[[m]], inputs[[m]], 1, batch[s])[1] / batch[s]
    if (isTRUE(job$file)) unlink(unlist(inputs))
  }
  for (m in ms)
    rows[[length(rows) + 1]] <- data.frame(rep = rep, size = names(sizes)[s], job = j, method = m,
                                           time = median(times[, m]),
                                           ratio = median(times[, "velmora"] / times[, m]))
}
runs <- do.call(rbind, rows)

fmt_time <- function(t) if (t < 1e-3) sprintf("%.2f us", t * 1e6) else sprintf("%.2f ms", t * 1e3)
spread <- function(x) sprintf("%.2f [%.2f-%.2f]", median(x), min(x), max(x))
out <- sprintf("%-6s %-16s %-9s %10s  %s", "size", "job", "method", "median", "velmora's time / this method's")
for (s in names(sizes)) for (j in names(jobs)) for (m in names(jobs[[j]]$methods)) {
  d <- runs[runs$size == s & runs$job == j & runs$method == m, ]
  out <- c(out, sprintf("%-6s %-16s %-9s %10s  %s", s, j, m, fmt_time(median(d$time)),
                        if (m == "velmora") "" else spread(d$ratio)))
}
header <- c(sprintf("%s, %s, %s, %d repeats of %s rounds", format(Sys.Date()),
                    trimws(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
                    R.version.string, repeats, paste(sprintf("%d (%s)", rounds, names(sizes)), collapse = " and ")),
            "ratio: median [min-max] over the repeats of the median per-round ratio")
cat(header, out, sep = "\n")
writeLines(c(header, out), "bench/forms-results.txt")

# Past the input limit: a 30 MB input's text written to a file by
# b64stream(), in pieces, against the peers' one string written whole; 7
# rounds, each on fresh bytes for every method.
long <- list(velmora = function(x, path) b64stream(x, path),
             base64enc = if (have("base64enc")) function(x, path) writeChar(base64enc::base64encode(x), path, eos = NULL),
             xfun = if (have("xfun")) function(x, path) writeChar(xfun::base64_encode(x), path, eos = NULL))
long <- Filter(Negate(is.null), long)
path <- file.path(work, "long.txt")
long_rounds <- max(3L, as.integer(round(7 * scale)))
elapsed <- matrix(NA_real_, long_rounds, length(long), dimnames = list(NULL, names(long)))
for (r in seq_len(long_rounds)) for (m in sample(names(long))) {
  x <- readBin(urandom, "raw", 30e6)
  invisible(gc())
  elapsed[r, m] <- system.time(long[[m]](x, path))[["elapsed"]]
  if (r == 1 && have("base64enc") && !identical(readChar(path, file.size(path), useBytes = TRUE), base64enc::base64encode(x)))
    stop(m, " writes another text of 30 MB")
}
long_out <- c("", sprintf("30 MB to a file, %d rounds: %-9s %6s  %s", long_rounds, "method", "median", "velmora's time / this method's"),
              vapply(names(long), function(m) sprintf("%-29s %-9s %5.3f s  %s", "", m, median(elapsed[, m]),
                     if (m == "velmora") "" else spread(elapsed[, "velmora"] / elapsed[, m])), ""))
cat(long_out, sep = "\n")
write(long_out, "bench/forms-results.txt", append = TRUE)
