# Times velmora::b64encode, velmora built with only its portable kernels, and
# the R base64 packages against the floor (R's own cost of making the string
# from a finished text); prints the table, writes it to results.txt and to
# bench/README.md, draws the plot, and measures the peak memory of one call at
# the largest input.
#
#   Rscript bench/bench.R [output directory, default bench/]
#
# VELMORA_BENCH_REPEATS (default 5) is how many times the whole run is
# repeated; VELMORA_BENCH_SCALE (default 1) scales the rounds per size, e.g.
# 0.2 for a quick trial. VELMORA_BENCH_README=false leaves bench/README.md
# alone.
#
# What makes the figures honest:
# - every round calls every method once (a batch of calls at the small
#   sizes), in a new random order, all in this one process;
# - every call gets an input that no method has seen, so no result is
#   already in R's string cache, where making it would cost only a compare;
# - the floor is reached through an R closure whose body is a .Call on a
#   NativeSymbolInfo, exactly like velmora::b64encode.

options(width = 200, warn = 1)
args <- commandArgs(TRUE)
outdir <- if (length(args)) args[1] else "bench"
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
root <- dirname(here)
repeats <- max(1L, as.integer(Sys.getenv("VELMORA_BENCH_REPEATS", "5")))
scale <- as.numeric(Sys.getenv("VELMORA_BENCH_SCALE", "1"))
write_readme <- !identical(tolower(Sys.getenv("VELMORA_BENCH_README")), "false")

# batch: calls timed together (one clock reading covers them), so that the
# clock is a small part of a 16-byte call; rounds: batches per method.
# The largest size is the input limit.
limit <- velmora:::max_input_bytes
limit_label <- paste(format(limit, big.mark = ","), "B")
plan <- data.frame(
  bytes  = c(16, 1024, 65536, 1048576, limit),
  label  = c("16 B", "1 KiB", "64 KiB", "1 MiB", limit_label),
  batch  = c(50, 20, 1, 1, 1),
  rounds = c(1000, 400, 400, 160, 24))
plan$rounds <- pmax(5L, as.integer(round(plan$rounds * scale)))

report <- character()
say <- function(...) {
  lines <- unlist(strsplit(paste0(...), "\n", fixed = TRUE))
  cat(lines, sep = "\n")
  report <<- c(report, lines)
}

rcmd <- function(args, log, env = character()) {
  status <- system2(file.path(R.home("bin"), "R"), c("CMD", args), stdout = log, stderr = log, env = env)
  if (status != 0) {
    cat(readLines(log), sep = "\n")
    stop("R CMD ", args[1], " failed")
  }
}

# The helpers: the floor and the timing loop.
work <- tempfile("velmora-bench")
dir.create(work)
invisible(file.copy(file.path(here, "floor.c"), work))
rcmd(c("SHLIB", "-o", shQuote(file.path(work, "floor.so")), shQuote(file.path(work, "floor.c"))),
     file.path(work, "floor.log"))
helpers <- dyn.load(file.path(work, "floor.so"))
time_calls <- getNativeSymbolInfo("time_calls", helpers)
make_inputs <- getNativeSymbolInfo("make_inputs", helpers)

# velmora as .libPaths() finds it, and a second build of the same sources with
# only the portable kernels (dev/build.sh: from a copy, so no object file
# lands in the source tree), loaded under another name beside the first.
velmora_lib <- dirname(find.package("velmora"))
makevars <- file.path(work, "Makevars-portable")
writeLines("CPPFLAGS += -DVELMORA_PORTABLE", makevars)
portable <- file.path(work, "portable")
if (system2("sh", c(shQuote(file.path(root, "dev", "build.sh")), paste0("--makevars=", shQuote(makevars)),
                    shQuote(portable))) != 0)
  stop("the portable build failed")
portable_lib <- file.path(portable, "lib")
flag_used <- any(grepl("-DVELMORA_PORTABLE", readLines(file.path(portable, "install.log")), fixed = TRUE))
portable_so <- file.path(work, paste0("velmora_portable", .Platform$dynlib.ext))
invisible(file.copy(file.path(portable_lib, "velmora", "libs", paste0("velmora", .Platform$dynlib.ext)), portable_so))
portable_dll <- dyn.load(portable_so)

# Every method is a function of one argument, called the same way by the
# timing loop; the closures made here are compiled, as a package's are.
closure <- function(sym) compiler::cmpfun(local({ s <- sym; function(x) .Call(s, x) }))
methods <- list(
  floor = closure(getNativeSymbolInfo("make_string", helpers)),
  velmora = velmora::b64encode,
  "velmora portable" = closure(getNativeSymbolInfo("b64encode", portable_dll)))
have <- function(p) requireNamespace(p, quietly = TRUE)
# The peers that only the benchmark compares against are not among the
# package's suggestions: they go into velmora's library where they install
# (b64 needs a Rust toolchain, and is left out without one).
for (p in c("xfun", "b64")) if (!have(p))
  try(utils::install.packages(p, lib = velmora_lib, quiet = TRUE), silent = TRUE)
peers <- list(
  base64enc = if (have("base64enc")) base64enc::base64encode,
  openssl   = if (have("openssl")) compiler::cmpfun(function(x) openssl::base64_encode(x, linebreaks = FALSE)),
  jsonlite  = if (have("jsonlite")) jsonlite::base64_enc,
  b64       = if (have("b64")) b64::encode,
  xfun      = if (have("xfun")) xfun::base64_encode)
peers <- Filter(Negate(is.null), peers)
if (!length(peers)) stop("no peer package is installed")
methods <- c(methods, peers)
encoders <- setdiff(names(methods), "floor")

say("velmora benchmark, ", format(Sys.time(), "%Y-%m-%d %H:%M %Z"))
say(sprintf("machine: %s, %d cores; %s",
            trimws(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
            parallel::detectCores(), R.version.string))
# The features velmora's kernel table chooses by, so that a table says which
# kernel its velmora row ran (the first row the machine runs).
flags <- strsplit(sub(".*: ", "", grep("^flags", readLines("/proc/cpuinfo"), value = TRUE)[1]), " ")[[1]]
say("CPU features of the kernel table: ",
    paste(intersect(c("avx512f", "avx512bw", "avx512vbmi", "avx2", "asimd"), flags), collapse = ", "))
say("velmora ", packageVersion("velmora"), " from ", velmora_lib)
say("peers: ", paste(vapply(names(peers), function(p) paste(p, packageVersion(p)), ""), collapse = ", "))
for (p in setdiff(c("base64enc", "openssl", "jsonlite", "b64", "xfun"), names(peers)))
  say(p, " is not installed: left out")
if (!flag_used) stop("-DVELMORA_PORTABLE did not reach the portable build's compiler")
say("velmora portable: the same sources built with -DVELMORA_PORTABLE")
say("openssl is called with linebreaks = FALSE; jsonlite's line breaks are removed before comparing texts")
say(sprintf("%d repeats of the whole run; rounds per size: %s", repeats,
            paste(sprintf("%s %d x %d call%s", plan$label, plan$rounds, plan$batch,
                          ifelse(plan$batch > 1, "s", "")), collapse = ", ")))

urandom <- if (file.exists("/dev/urandom")) file("/dev/urandom", "rb", raw = TRUE)
random_bytes <- function(n) {
  if (is.null(urandom)) as.raw(sample.int(256L, n, replace = TRUE) - 1L) else readBin(urandom, "raw", n)
}
alphabet <- charToRaw("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
# count inputs for a method at n bytes: random bytes for an encoder; for the
# floor, texts of the length of n bytes' base64, of alphabet characters (the
# padding characters would cost R the same), made as raw vectors so that no
# string of them exists before the floor makes one.
inputs_for <- function(method, n, count) {
  len <- if (method == "floor") 4 * ceiling(n / 3) else n
  .Call(make_inputs, random_bytes(len * count), len, count, if (method == "floor") alphabet)
}
one_line <- function(s) gsub("[\r\n]", "", s)

# Every method's text, on inputs of its own that are never timed.
check_texts <- function(n) {
  for (x in c(inputs_for("velmora", n, 1), list(as.raw(rep(c(0, 255), length.out = n))))) {
    want <- methods$velmora(x)
    if (!is.character(want) || length(want) != 1 || nchar(want) != 4 * ceiling(n / 3))
      stop("velmora gives no text of the right length at ", n, " bytes")
    for (m in setdiff(encoders, "velmora"))
      if (!identical(one_line(methods[[m]](x)), want)) stop(m, " gives a different text at ", n, " bytes")
  }
  text <- inputs_for("floor", n, 1)[[1]]
  if (!identical(methods$floor(text), rawToChar(text))) stop("the floor gives a different text at ", n, " bytes")
}

# One repeat at one size: seconds and page faults per call, a row per round,
# a column per method. The inputs of a few rounds at a time are made
# beforehand, and R's heap collected, so that the large sizes need no more
# than about 1 GB. Whether a call gets fresh pages from the system depends
# on where the heap's free space lies, which the other methods' calls shape;
# making the inputs anew every few hundred MB lays the heap out anew, so
# that no one layout decides a whole repeat.
time_size <- function(n, rounds, batch) {
  per_round <- length(methods) * batch * (4 * ceiling(n / 3) + 64)
  chunk <- max(min(rounds, 8), min(rounds, floor(3e8 / per_round)))
  times <- faults <- matrix(NA_real_, rounds, length(methods), dimnames = list(NULL, names(methods)))
  for (first in seq(1, rounds, by = chunk)) {
    these <- first:min(rounds, first + chunk - 1)
    inputs <- lapply(names(methods), function(m) inputs_for(m, n, length(these) * batch))
    invisible(gc())
    for (k in seq_along(these)) {
      for (j in sample.int(length(methods))) {
        got <- .Call(time_calls, methods[[j]], inputs[[j]], (k - 1) * batch + 1, batch) / batch
        times[these[k], j] <- got[1]
        faults[these[k], j] <- got[2]
      }
    }
    rm(inputs)
    invisible(gc())
  }
  list(times = times, faults = faults)
}

for (i in seq_len(nrow(plan))) check_texts(plan$bytes[i])
invisible(gc())
say("every method's text checked at every size\n")

per_repeat <- list()
for (repeat_no in seq_len(repeats)) {
  for (i in seq_len(nrow(plan))) {
    timed <- time_size(plan$bytes[i], plan$rounds[i], plan$batch[i])
    times <- timed$times
    med <- apply(times, 2, median)
    fastest <- names(peers)[which.min(med[names(peers)])]
    per_repeat[[length(per_repeat) + 1]] <- data.frame(
      repeat_no = repeat_no, size = i, method = names(methods), median_s = med,
      x_floor = apply(times / times[, "floor"], 2, median),
      x_peer = apply(times / times[, fastest], 2, median),
      fastest = fastest, faults = apply(timed$faults, 2, median), row.names = NULL)
    rm(timed, times)
  }
  cat(sprintf("repeat %d of %d done\n", repeat_no, repeats))
}
runs <- do.call(rbind, per_repeat)

# Over the repeats: the median of the per-repeat medians, and their range.
summ <- do.call(rbind, lapply(split(runs, list(runs$method, runs$size), drop = TRUE), function(d) {
  data.frame(size = d$size[1], method = d$method[1], median_s = median(d$median_s),
             x_floor = median(d$x_floor), x_floor_lo = min(d$x_floor), x_floor_hi = max(d$x_floor),
             x_peer = median(d$x_peer), x_peer_lo = min(d$x_peer), x_peer_hi = max(d$x_peer),
             fastest = names(which.max(table(d$fastest))), faults = median(d$faults))
}))
summ <- summ[order(summ$size, match(summ$method, names(methods))), ]
summ$bytes <- plan$bytes[summ$size]
summ$mb_s <- summ$bytes / summ$median_s / 1e6

fmt_time <- function(s) ifelse(s < 1e-3, sprintf("%.2f us", s * 1e6), sprintf("%.3f ms", s * 1e3))
fmt_ratio <- function(m, lo, hi) sprintf("%.2f [%.2f-%.2f]", m, lo, hi)
shown <- data.frame(
  size = plan$label[summ$size], method = summ$method, median = fmt_time(summ$median_s),
  "MB/s" = sprintf("%.0f", summ$mb_s),
  "x floor" = fmt_ratio(summ$x_floor, summ$x_floor_lo, summ$x_floor_hi),
  "x fastest peer" = fmt_ratio(summ$x_peer, summ$x_peer_lo, summ$x_peer_hi),
  "faults/call" = sprintf("%.0f", summ$faults), check.names = FALSE)
table_lines <- capture.output(print(shown, row.names = FALSE, right = FALSE))
table_lines <- sub(" +$", "", table_lines)
say(paste(table_lines, collapse = "\n"))

summary_lines <- vapply(seq_len(nrow(plan)), function(i) {
  s <- summ[summ$size == i, ]
  v <- s[s$method == "velmora", ]
  p <- s[s$method == "velmora portable", ]
  sprintf("%-12s velmora %s x floor, portable %s x floor, velmora %s x fastest peer (%s)",
          plan$label[i], fmt_ratio(v$x_floor, v$x_floor_lo, v$x_floor_hi),
          fmt_ratio(p$x_floor, p$x_floor_lo, p$x_floor_hi),
          fmt_ratio(v$x_peer, v$x_peer_lo, v$x_peer_hi), v$fastest)
}, "")
say("\nmedian [min-max] over ", repeats, " repeats of the per-repeat median ratio:")
say(paste(summary_lines, collapse = "\n"))

# The plot: throughput of each method, and its time against the floor's,
# each with the range over the repeats.
png(file.path(outdir, "throughput.png"), width = 1400, height = 620, res = 110)
par(mfrow = c(1, 2), mar = c(4.5, 4.5, 3, 1))
cols <- c(floor = "grey40", velmora = "firebrick", "velmora portable" = "salmon",
          base64enc = "steelblue", openssl = "darkgreen", jsonlite = "darkorange",
          b64 = "purple", xfun = "goldenrod")[names(methods)]
panel <- function(y, lo, hi, log, ylab, main, ylim) {
  plot(NA, xlim = range(plan$bytes) * c(0.7, 1.6), ylim = ylim, log = log, xaxt = "n",
       xlab = "input size", ylab = ylab, main = main)
  axis(1, at = plan$bytes, labels = sub(limit_label, sprintf("%.2f MB", limit / 1e6), plan$label, fixed = TRUE))
  for (m in names(methods)) {
    t <- summ[summ$method == m, ]
    lines(t$bytes, y(t), type = "b", pch = 19, col = cols[[m]], lwd = 2, lty = if (m == "floor") 2 else 1)
    segments(t$bytes, lo(t), t$bytes, hi(t), col = cols[[m]])
  }
}
panel(function(t) t$mb_s,
      function(t) t$bytes / vapply(t$size, function(i) max(runs$median_s[runs$method == t$method[1] & runs$size == i]), 0) / 1e6,
      function(t) t$bytes / vapply(t$size, function(i) min(runs$median_s[runs$method == t$method[1] & runs$size == i]), 0) / 1e6,
      "xy", "MB of input per second (median)", "Throughput of one call", range(summ$mb_s) * c(0.8, 1.25))
panel(function(t) t$x_floor, function(t) t$x_floor_lo, function(t) t$x_floor_hi,
      "x", "time of a call / the floor's (median)", "Against the floor",
      c(0.9, min(3, max(summ$x_floor_hi))))
abline(h = c(1.15, 1.30), col = "grey70", lty = 3)
legend("topright", legend = names(methods), col = cols, lwd = 2, pch = 19,
       lty = ifelse(names(methods) == "floor", 2, 1), bg = "white", cex = 0.85)
invisible(dev.off())
say("\nplot: ", file.path(outdir, "throughput.png"))

# Peak heap of one call at the largest input, from valgrind's massif: at the
# moment the process's heap peaks, the bytes held by blocks allocated inside
# b64encode() (the result, the buffer and its record), summed over the
# allocation tree of that snapshot.
memory_line <- "valgrind is not installed: peak memory not measured"
if (nzchar(Sys.which("valgrind"))) {
  n <- max(plan$bytes)
  script <- file.path(work, "peak.R")
  massif <- file.path(work, "massif.out")
  writeLines(c(sprintf("library(velmora, lib.loc = %s)", deparse(velmora_lib)),
               sprintf("x <- raw(%d)", n), "invisible(gc())", "invisible(b64encode(x))"), script)
  system2(file.path(R.home("bin"), "R"),
          c("-d", shQuote(paste0("valgrind --tool=massif --peak-inaccuracy=0 --threshold=0 ",
                                 "--massif-out-file=", massif)),
            "--vanilla", "--slave", "-f", shQuote(script)), stdout = FALSE, stderr = FALSE)
  lines <- readLines(massif)
  first <- grep("^heap_tree=peak", lines)
  last <- c(grep("^snapshot=", lines), length(lines) + 1)
  tree <- lines[(first + 1):(min(last[last > first]) - 1)]
  held <- sum(as.numeric(sub("^ *n[0-9]+: ([0-9]+) .*", "\\1", grep(" b64encode \\(", tree, value = TRUE))))
  heap <- max(as.numeric(sub(".*=", "", grep("^mem_heap_B=", lines, value = TRUE))))
  textlen <- 4 * ceiling(n / 3)
  buffer <- ceiling((textlen + 1) / 1024) * 1024
  memory_line <- sprintf(paste0("Peak memory of one call at %d bytes (valgrind massif, process heap peak %.1f MB):\n",
                                "  held by b64encode() %.0f bytes = result string %d + buffer %d + %.0f bytes"),
                         n, heap / 1e6, held, textlen, buffer, held - textlen - buffer)
}
say("\n", memory_line)

# The table in bench/README.md, between its two markers, from this run.
readme <- file.path(here, "README.md")
if (write_readme && file.exists(readme)) {
  text <- readLines(readme)
  start <- grep("^<!-- bench:start -->$", text)
  end <- grep("^<!-- bench:end -->$", text)
  if (length(start) == 1 && length(end) == 1 && start < end) {
    block <- c(sprintf("One run of `make bench` (%s), %s, %s, %d repeats:",
                       format(Sys.Date()), sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
                       R.version.string, repeats),
               "", "```", table_lines, "```", "",
               "Median [min-max] over the repeats of the per-repeat median ratio:", "",
               "```", summary_lines, "```", "", "```", strsplit(memory_line, "\n")[[1]], "```")
    writeLines(c(text[seq_len(start)], block, text[end:length(text)]), readme)
    say(readme, ": table written between its markers")
  } else {
    say(readme, " has no single pair of bench markers: table not written")
  }
}

writeLines(report, file.path(outdir, "results.txt"))
