# Times b64stream() on a 100 MB file written to a file, against b64encode()
# on the same number of bytes already in memory (in pieces of b64stream()'s
# size, and of 3 MiB, since one call takes at most the input limit), base64enc and xfun
# (which read the file and make one string, written to the file), and
# coreutils' base64, the native reference; unwrapped, and in lines of 76
# characters; and against itself writing to a connection on the file, in
# place, which shows what the new file and its rename cost. Then the peak
# memory of b64stream() on a 1 GB file, made for the run and removed after,
# in a child R of its own.
#
# Run from the repository's root as `make bench-stream`, or, with velmora
# installed in scratch/lib, as `R_LIBS=scratch/lib Rscript bench/stream.R`.
# It prints the table and writes it to bench/stream-results.txt.
#
# Every round times every method once, in a new random order, each on a
# file of fresh random bytes of its own (made before the round, with R's
# heap collected), so that no text is in R's string cache and the page
# cache holds every input alike. Ratios are taken within a round; the table
# gives the median time and the median [min-max] ratio over the rounds.

library(velmora)

rounds <- as.integer(Sys.getenv("VELMORA_BENCH_ROUNDS", "7"))
size <- as.numeric(Sys.getenv("VELMORA_BENCH_STREAM_MB", "100")) * 1e6
big_size <- as.numeric(Sys.getenv("VELMORA_BENCH_BIG_MB", "1000")) * 1e6
have <- function(p) requireNamespace(p, quietly = TRUE)
coreutils <- nzchar(Sys.which("base64"))

work <- tempfile("stream")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))
out <- file.path(work, "out.txt")
piece <- velmora:::piece_bytes(0)

write_string <- function(text) writeLines(text, out, sep = "", useBytes = TRUE)
in_memory <- function(pieces) for (p in pieces) b64encode(p)
big_piece <- 3 * 2^20

jobs <- list(
  "unwrapped" = list(width = 0, methods = list(
    velmora = function(f) b64stream(f, out),
    "velmora, in place" = function(f) b64stream(f, file(out)),
    "b64encode, in memory" = NULL,
    "b64encode, 3 MiB" = NULL,
    base64enc = if (have("base64enc")) function(f) write_string(base64enc::base64encode(f)),
    xfun = if (have("xfun")) function(f) write_string(xfun::base64_encode(f)),
    "coreutils base64" = if (coreutils) function(f) system2("base64", c("-w", "0", shQuote(f)), stdout = out))),
  "76 LF" = list(width = 76, methods = list(
    velmora = function(f) b64stream(f, out, linewidth = 76),
    base64enc = if (have("base64enc")) function(f) write_string(paste0(base64enc::base64encode(f, 76, "\n"), "\n")),
    "coreutils base64" = if (coreutils) function(f) system2("base64", c("-w", "76", shQuote(f)), stdout = out))))
jobs$unwrapped$methods[["b64encode, in memory"]] <- in_memory
jobs$unwrapped$methods[["b64encode, 3 MiB"]] <- in_memory
memory_methods <- c("b64encode, in memory", "b64encode, 3 MiB")
for (j in names(jobs)) jobs[[j]]$methods <- Filter(Negate(is.null), jobs[[j]]$methods)

urandom <- file("/dev/urandom", "rb", raw = TRUE)
fresh_file <- function(n) {
  path <- tempfile("in", work, ".bin")
  con <- file(path, "wb")
  left <- n
  while (left > 0) {
    writeBin(readBin(urandom, "raw", min(left, 2^24)), con)
    left <- left - 2^24
  }
  close(con)
  path
}
read_pieces <- function(path, piece) {
  con <- file(path, "rb")
  on.exit(close(con))
  pieces <- list()
  while (length(p <- readBin(con, "raw", piece))) pieces[[length(pieces) + 1L]] <- p
  pieces
}

# Every method's text against coreutils' before timing (base64enc's with
# its final line end added, as above).
check <- fresh_file(1e6 + 1)
for (j in names(jobs)) for (m in setdiff(names(jobs[[j]]$methods), memory_methods)) {
  jobs[[j]]$methods[[m]](check)
  want <- system2("base64", c("-w", jobs[[j]]$width, shQuote(check)), stdout = TRUE)
  got <- readLines(out, warn = FALSE)
  if (coreutils && !identical(got, want)) stop(j, ": ", m, " writes another text")
}

rows <- list()
for (j in names(jobs)) {
  ms <- names(jobs[[j]]$methods)
  times <- matrix(NA_real_, rounds, length(ms), dimnames = list(NULL, ms))
  for (r in seq_len(rounds)) {
    inputs <- lapply(ms, function(m) fresh_file(size))
    names(inputs) <- ms
    for (m in intersect(memory_methods, ms))
      inputs[[m]] <- read_pieces(inputs[[m]], if (m == "b64encode, 3 MiB") big_piece else piece)
    invisible(gc())
    for (m in sample(ms)) {
      times[r, m] <- system.time(jobs[[j]]$methods[[m]](inputs[[m]]), gcFirst = FALSE)[["elapsed"]]
      invisible(gc())
    }
    unlink(unlist(Filter(is.character, inputs)))
  }
  rows[[j]] <- times
}

spread <- function(x) sprintf("%.2f [%.2f-%.2f]", median(x), min(x), max(x))
header <- c(sprintf("%s, %s, %s, %s MB file to a file, %d rounds", format(Sys.Date()),
                    trimws(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
                    R.version.string, format(size / 1e6), rounds),
            sprintf("%-10s %-22s %9s %9s  %s", "job", "method", "median", "MB/s", "velmora's time / this method's"))
table <- character()
for (j in names(rows)) for (m in colnames(rows[[j]])) {
  t <- rows[[j]][, m]
  table <- c(table, sprintf("%-10s %-22s %7.3f s %9.0f  %s", j, m, median(t), size / 1e6 / median(t),
                            if (m == "velmora") "" else spread(rows[[j]][, "velmora"] / t)))
}

# The peak memory of b64stream() on a 1 GB file: the growth of the child's
# VmHWM (peak resident set) over the call, from a child that has loaded
# velmora and made nothing else.
big <- file.path(work, "big.bin")
stopifnot(system2("head", c("-c", format(big_size, scientific = FALSE), "/dev/urandom"), stdout = big) == 0)
script <- file.path(work, "peak.R")
writeLines(c("library(velmora)",
             "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
             "args <- commandArgs(TRUE)",
             "invisible(gc()); before <- hwm()",
             "t <- system.time(n <- b64stream(args[1], args[2], linewidth = as.numeric(args[3])))[['elapsed']]",
             "cat(sprintf('%.1f %.1f %.0f %.2f\\n', before, hwm(), n, t))"), script)
# R collects the pieces it has made only when its vector heap reaches its
# trigger (R_VSIZE, 64 MB by default): the last run sets it to 16 MB.
peak <- character()
for (run in list(list(0, NULL), list(76, NULL), list(0, "R_VSIZE=16M"))) {
  res <- as.numeric(strsplit(system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), shQuote(big), shQuote(out), run[[1]]),
                                     stdout = TRUE, env = run[[2]]), " ")[[1]])
  peak <- c(peak, sprintf("%s MB file, linewidth %-3d%-12s peak RSS %6.1f MB before, %6.1f MB after: growth %5.1f MB; %.0f characters in %.2f s",
                          format(big_size / 1e6), run[[1]], if (is.null(run[[2]])) "" else paste0(", ", run[[2]]),
                          res[1], res[2], res[2] - res[1], res[3], res[4]))
}
unlink(c(big, out))
cat(header, table, "", peak, sep = "\n")
writeLines(c(header, table, "", peak), "bench/stream-results.txt")
