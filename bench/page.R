# A report builder's page: 200 images of random bytes (about 30 MB in all,
# of varied sizes) in one HTML page of about 40 MB, made by capipage.cpp as
#
#   A  a velmora::text, written to a file with text.write(path)
#   B  a velmora::text, made one R string with rstring(std::move(text))
#   C  a std::string and a plain scalar base64 loop, fwrite() to a file
#
# Run from the repository's root as `make bench-page`, or, with velmora
# installed in scratch/lib, as `R_LIBS=scratch/lib Rscript bench/page.R`.
# It prints the figures and writes them to bench/page-results.txt.
#
# Every round times each method once, in a new random order, each on
# images of its own made just before the round, with R's heap collected
# before each call; the files go to a folder of tempdir(), removed before
# each round. Ratios are taken within a round.
#
# Then the peak memory: each of the page's ways to an R string or a file
# runs alone in a child Rscript under /usr/bin/time -v, after making the
# images; its maximum resident set less that of a child that makes the
# images alone, as a multiple of the page's size.

library(velmora)

sizes <- withr::with_seed(1, rlnorm(200))
sizes <- round(sizes / sum(sizes) * 30e6)
args <- commandArgs(TRUE)

if (length(args) == 2) {
  dyn.load(args[[2]])
  stopifnot(is.null(.Call("bind_page")))
  images <- .Call("make_images", sizes, 1)
  invisible(gc())
  if (args[[1]] != "images")
    invisible(.Call("make_page", args[[1]], images, tempfile()))
  quit(save = "no")
}

rounds <- as.integer(Sys.getenv("VELMORA_BENCH_ROUNDS", "21"))
children <- as.integer(Sys.getenv("VELMORA_BENCH_CHILDREN", "3"))
work <- tempfile("page")
dir.create(work)
invisible(file.copy("bench/capipage.cpp", work))
so <- file.path(work, paste0("capipage", .Platform$dynlib.ext))
flags <- paste0("-I", shQuote(system.file("include", package = "velmora")))
stopifnot(system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(work, "capipage.cpp"))),
                  env = paste0("PKG_CPPFLAGS=", shQuote(flags)), stdout = FALSE) == 0)
dyn.load(so)
stopifnot(is.null(.Call("bind_page")))

paths <- file.path(work, c(write = "a.html", move = "", fwrite = "c.html"))
names(paths) <- c("write", "move", "fwrite")
make_page <- function(method, images) .Call("make_page", method, images, paths[[method]])

# Every way's page, checked against one of velmora::b64encode()'s texts.
images <- .Call("make_images", sizes, 0)
want <- paste0("<html><body>\n",
               paste0('<img src="data:image/png;base64,', vapply(images, b64encode, ""),
                      '" alt="image ', seq_along(images), '">\n', collapse = ""),
               "</body></html>\n")
pagesize <- nchar(want, "bytes")
for (m in c("move", "copy", "string"))
  stopifnot(identical(.Call("make_page", m, images, "")[[2]], want))
for (m in c("write", "fwrite")) {
  make_page(m, images)
  stopifnot(identical(readChar(paths[[m]], pagesize + 1, useBytes = TRUE), want))
}
rm(images, want)

methods <- names(paths)
times <- matrix(NA_real_, rounds, length(methods), dimnames = list(NULL, methods))
stream <- sample.int(1e6, 1)
for (r in seq_len(rounds)) {
  inputs <- lapply(methods, function(m) .Call("make_images", sizes, stream <<- stream + 1))
  names(inputs) <- methods
  unlink(paths[c("write", "fwrite")])
  for (m in sample(methods)) {
    invisible(gc())
    times[r, m] <- make_page(m, inputs[[m]])[[1]]
  }
  rm(inputs)
}

child <- function(mode) {
  report <- system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"), "bench/page.R", mode, shQuote(so)),
                    stdout = TRUE, stderr = TRUE)
  stopifnot(is.null(attr(report, "status")))
  1024 * as.numeric(sub(".*: ", "", grep("Maximum resident set size", report, value = TRUE)))
}
modes <- c(images = "the images alone", move = "(i) rstring(std::move(text))",
           copy = "(ii) rstring(text), the text kept", string = "(iii) std::string made an R string",
           write = "(iv) text.write(path)")
peaks <- matrix(NA_real_, children, length(modes), dimnames = list(NULL, names(modes)))
for (k in seq_len(children))
  for (mode in sample(names(modes))) peaks[k, mode] <- child(mode)

labels <- c(write = "A velmora::text, text.write(path)", move = "B velmora::text, rstring(std::move(text))",
            fwrite = "C std::string, scalar loop, fwrite()")
quartiles <- function(x) {
  q <- quantile(x, c(0.25, 0.5, 0.75), names = FALSE)
  sprintf("%.2f [%.2f-%.2f] (min-max %.2f-%.2f)", q[2], q[1], q[3], min(x), max(x))
}
fstype <- system2("df", c("--output=fstype", shQuote(work)), stdout = TRUE)[2]
goal <- function(what, ratio, most) sprintf("%s: %.2f, goal at most %.2f: %s", what, ratio, most,
                                            if (ratio <= most) "met" else "NOT MET")
baseline <- median(peaks[, "images"])
growth <- (peaks[, names(modes)[-1], drop = FALSE] - baseline) / pagesize
out <- c(sprintf("%s, %s, %s, kernel %s", format(Sys.Date()),
                 trimws(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
                 R.version.string, .Call("kernel_name")),
         sprintf("page of %.1f MB (%d images, %.1f MB of bytes, %.0f B to %.1f MB each); files to %s on %s",
                 pagesize / 1e6, length(sizes), sum(sizes) / 1e6, min(sizes), max(sizes) / 1e6, tempdir(), fstype),
         "", sprintf("%d rounds   median   MB/s of page", rounds),
         sprintf("%-44s %6.1f ms %6.0f", labels, 1e3 * apply(times, 2, median), pagesize / 1e6 / apply(times, 2, median)),
         "", "per-round ratio, median [quartiles] (min-max):",
         sprintf("A / B  %s", quartiles(times[, "write"] / times[, "move"])),
         sprintf("A / C  %s", quartiles(times[, "write"] / times[, "fwrite"])),
         "", sprintf("peak resident set of a child Rscript, %d children each (median [min-max] of the peak less the", children),
         sprintf("median of the images alone, %.1f MB, as a multiple of the page):", baseline / 1e6),
         sprintf("%-40s %7.1f MB  %.2f [%.2f-%.2f] x page", modes[-1], apply(peaks[, -1, drop = FALSE], 2, median) / 1e6,
                 apply(growth, 2, median), apply(growth, 2, min), apply(growth, 2, max)),
         "",
         goal("A / B", median(times[, "write"] / times[, "move"]), 0.3),
         goal("A / C", median(times[, "write"] / times[, "fwrite"]), 0.8),
         goal("(i) peak growth / page", median(growth[, "move"]), 2.05))
cat(out, sep = "\n")
writeLines(out, "bench/page-results.txt")
