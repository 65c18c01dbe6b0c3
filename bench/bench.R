# Times velmora::b64encode against the R base64 packages and against the
# floor (R's own cost of making the string), prints a table, writes a plot,
# and measures the peak memory of one call at the largest input.
#
#   Rscript bench/bench.R [output directory, default bench/]

args <- commandArgs(TRUE)
outdir <- if (length(args)) args[1] else "bench"
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))

sizes <- c(16, 1024, 65536, 1048576, 12582909)
size_label <- c("16 B", "1 KiB", "64 KiB", "1 MiB", "12,582,909 B")

# The floor helper, compiled outside the package.
floor_dir <- tempfile("floor")
dir.create(floor_dir)
invisible(file.copy(file.path(here, "floor.c"), floor_dir))
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", "-o", shQuote(file.path(floor_dir, "floor.so")),
                    shQuote(file.path(floor_dir, "floor.c"))), stdout = FALSE)
stopifnot(status == 0)
floor_dll <- dyn.load(file.path(floor_dir, "floor.so"))
make_string <- getNativeSymbolInfo("make_string", floor_dll)

# Peers are bound to plain names so that every call costs the same to reach.
vel <- velmora::b64encode
peers <- list(
  base64enc = if (requireNamespace("base64enc", quietly = TRUE)) base64enc::base64encode,
  openssl   = if (requireNamespace("openssl", quietly = TRUE))
    local({ f <- openssl::base64_encode; function(x) f(x, linebreaks = FALSE) }),
  jsonlite  = if (requireNamespace("jsonlite", quietly = TRUE)) jsonlite::base64_enc,
  b64       = if (requireNamespace("b64", quietly = TRUE)) b64::encode
)
peers <- Filter(Negate(is.null), peers)
b64e <- peers$base64enc; ossl <- peers$openssl; json <- peers$jsonlite; b64p <- peers$b64
calls <- list(
  floor     = quote(.Call(make_string, text)),
  velmora   = quote(vel(x)),
  base64enc = quote(b64e(x)),
  openssl   = quote(ossl(x)),
  jsonlite  = quote(json(x)),
  b64       = quote(b64p(x))
)
calls <- calls[c("floor", "velmora", names(peers))]

cat("velmora benchmark\n")
cat(sprintf("machine: %s, %d cores; %s\n",
            trimws(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
            parallel::detectCores(), R.version.string))
cat("peers:", paste(vapply(names(peers), function(p) paste(p, packageVersion(p)), ""),
                    collapse = ", "), "\n")
if (!"b64" %in% names(peers)) cat("b64 is not installed: left out\n")
cat("jsonlite::base64_enc inserts line breaks; they are removed before comparing texts\n\n")

rows <- list()
for (i in seq_along(sizes)) {
  n <- sizes[i]
  x <- as.raw(sample.int(256L, n, replace = TRUE) - 1L)
  want <- vel(x)
  text <- charToRaw(want)
  for (p in names(peers)) {
    got <- gsub("[\r\n]", "", peers[[p]](x))
    if (!identical(got, want)) stop(p, " gives a different text at ", n, " bytes")
  }
  stopifnot(identical(.Call(make_string, text), want))
  res <- bench::mark(exprs = calls, check = FALSE, min_time = 1,
                     min_iterations = 20, filter_gc = TRUE, memory = FALSE)
  med <- as.numeric(res$median)
  names(med) <- names(calls)
  fastest_peer <- min(med[names(peers)])
  rows[[i]] <- data.frame(
    size = size_label[i], bytes = n, method = names(calls), median_s = med,
    mb_s = n / med / 1e6, x_floor = med / med[["floor"]],
    x_fastest_peer = med / fastest_peer, row.names = NULL)
}
table <- do.call(rbind, rows)

fmt_time <- function(s) ifelse(s < 1e-3, sprintf("%.2f us", s * 1e6), sprintf("%.3f ms", s * 1e3))
shown <- data.frame(
  size = table$size, method = table$method, median = fmt_time(table$median_s),
  "MB/s" = sprintf("%.0f", table$mb_s), "x floor" = sprintf("%.2f", table$x_floor),
  "x fastest peer" = sprintf("%.2f", table$x_fastest_peer), check.names = FALSE)
print(shown, row.names = FALSE, right = FALSE)

vs <- table[table$method == "velmora", ]
cat(sprintf("\nvelmora vs floor: %s\n", paste(sprintf("%s %.2fx", vs$size, vs$x_floor), collapse = ", ")))
cat(sprintf("velmora vs fastest peer: %s\n", paste(sprintf("%s %.2fx", vs$size, vs$x_fastest_peer), collapse = ", ")))

png(file.path(outdir, "throughput.png"), width = 900, height = 560, res = 110)
methods <- unique(table$method)
cols <- c(floor = "grey40", velmora = "firebrick", base64enc = "steelblue",
          openssl = "darkgreen", jsonlite = "darkorange", b64 = "purple")[methods]
plot(NA, xlim = range(sizes), ylim = range(table$mb_s), log = "xy", xaxt = "n",
     xlab = "input size", ylab = "MB of input per second (median)",
     main = "base64 encoding of random bytes in R")
axis(1, at = sizes, labels = size_label)
for (m in methods) {
  t <- table[table$method == m, ]
  lines(t$bytes, t$mb_s, type = "b", pch = 19, col = cols[[m]], lwd = 2,
        lty = if (m == "floor") 2 else 1)
}
legend("bottomright", legend = methods, col = cols, lwd = 2, pch = 19,
       lty = ifelse(methods == "floor", 2, 1), bty = "n")
invisible(dev.off())
cat("plot:", file.path(outdir, "throughput.png"), "\n")

# Peak heap of one call at the largest input, from valgrind's massif: at the
# moment the process's heap peaks, the bytes held by blocks allocated inside
# b64encode() (the result, the buffer and its record), summed over the
# allocation tree of that snapshot.
if (nzchar(Sys.which("valgrind"))) {
  n <- max(sizes)
  script <- tempfile(fileext = ".R")
  out <- tempfile()
  writeLines(c(sprintf("x <- raw(%d)", n), "invisible(gc())", "invisible(velmora::b64encode(x))"), script)
  system2(file.path(R.home("bin"), "R"),
          c("-d", shQuote(paste0("valgrind --tool=massif --peak-inaccuracy=0 --threshold=0 ",
                                 "--massif-out-file=", out)),
            "--vanilla", "--slave", "-f", shQuote(script)), stdout = FALSE, stderr = FALSE)
  lines <- readLines(out)
  first <- grep("^heap_tree=peak", lines)
  last <- c(grep("^snapshot=", lines), length(lines) + 1)
  tree <- lines[(first + 1):(min(last[last > first]) - 1)]
  held <- sum(as.numeric(sub("^ *n[0-9]+: ([0-9]+) .*", "\\1", grep(" b64encode \\(", tree, value = TRUE))))
  heap <- max(as.numeric(sub(".*=", "", grep("^mem_heap_B=", lines, value = TRUE))))
  textlen <- 4 * ceiling(n / 3)
  buffer <- ceiling((textlen + 1) / 1024) * 1024
  cat(sprintf(paste0("\npeak memory of one call at %d bytes (valgrind massif, process heap peak %.1f MB):\n",
                     "  held by b64encode() %.0f bytes = result string %d + buffer %d + %.0f bytes\n"),
              n, heap / 1e6, held, textlen, buffer, held - textlen - buffer))
} else {
  cat("\nvalgrind is not installed: peak memory not measured\n")
}
