# Times b64encode() of a list of 100,000 raw vectors (a BLOB column) of 16 B
# and of 256 B each, against the loops and the vectorised peer a user would
# write instead, and against the floor: R making the 100,000 strings from
# finished texts (make_strings() in floor.c), through a .Call as velmora's;
# then b64url(), b64wrap() and b64datauri() of the same lists against a
# loop of each over the elements and the peers' loops.
#
# Run from the repository's root as `make bench-lists`, or, with velmora
# installed in scratch/lib, as `R_LIBS=scratch/lib Rscript bench/lists.R`.
# It prints the table, writes it to bench/lists-results.txt and between the
# lists markers of bench/README.md (VELMORA_BENCH_README=false leaves that
# alone). VELMORA_BENCH_ROUNDS (default 21) is the number of rounds.
#
# Every round times every method once, in a new random order, each on a
# list of its own made just before the round: fresh random bytes, so that
# no text is in R's string cache. R's heap is collected before every call,
# so that no method pays for another's garbage. Ratios are velmora's time
# over the method's within a round; the table gives their median [min-max]
# over the rounds, and the median time. A job's ratios are its first
# method's time over the others'.

library(velmora)

rounds <- max(3L, as.integer(Sys.getenv("VELMORA_BENCH_ROUNDS", "21")))
write_readme <- !identical(tolower(Sys.getenv("VELMORA_BENCH_README")), "false")
count <- 100000
sizes <- c("16 B" = 16, "256 B" = 256)

source("bench/helpers.R")

# b64 is no suggestion of the package: it goes into velmora's library, as
# make bench installs it (it needs a Rust toolchain, and is left out
# without one).
for (p in c("base64enc", "b64")) if (!have(p))
  try(utils::install.packages(p, lib = dirname(find.package("velmora")), quiet = TRUE), silent = TRUE)

cmp <- compiler::cmpfun
unwrapped <- function(s) gsub("\n", "", s, fixed = TRUE)
# A job: its methods, the first velmora's list call, and how a peer's text
# is made comparable with velmora's where it differs by design.
jobs <- list(
  text = list(methods = list(
    "b64encode(xs)" = velmora::b64encode,
    "vapply(xs, b64encode, \"\")" = cmp(function(xs) vapply(xs, velmora::b64encode, "")),
    "vapply(xs, base64enc::base64encode, \"\")" =
      if (have("base64enc")) cmp(function(xs) vapply(xs, base64enc::base64encode, "")),
    "b64::encode(xs)" = if (have("b64")) b64::encode,
    "floor: R making the strings" = cmp(local({ s <- getNativeSymbolInfo("make_strings", helpers)
                                                function(xs) .Call(s, xs) })))),
  "URL-safe" = list(same = unwrapped, methods = list(
    "b64url(xs)" = cmp(function(xs) velmora::b64url(xs)),
    "vapply(xs, b64url, \"\")" = cmp(function(xs) vapply(xs, velmora::b64url, "")),
    "vapply(xs, jsonlite::base64url_enc, \"\")" =
      if (have("jsonlite")) cmp(function(xs) vapply(xs, jsonlite::base64url_enc, "")))),
  "wrapped 76 CRLF" = list(methods = list(
    "b64wrap(xs)" = cmp(function(xs) velmora::b64wrap(xs)),
    "vapply(xs, b64wrap, \"\")" = cmp(function(xs) vapply(xs, velmora::b64wrap, "")),
    "vapply(xs, base64enc::base64encode, \"\", 76, \"\\r\\n\")" =
      if (have("base64enc")) cmp(function(xs) vapply(xs, base64enc::base64encode, "", 76, "\r\n")))),
  "data URI" = list(methods = list(
    "b64datauri(xs, mime = \"image/png\")" = cmp(function(xs) velmora::b64datauri(xs, mime = "image/png")),
    "vapply(xs, b64datauri, \"\", mime = \"image/png\")" =
      cmp(function(xs) vapply(xs, velmora::b64datauri, "", mime = "image/png")),
    "vapply(xs, base64enc::dataURI, \"\", mime = \"image/png\")" =
      if (have("base64enc")) cmp(function(xs) vapply(xs, base64enc::dataURI, "", mime = "image/png")))))
missing <- unlist(lapply(jobs, function(job) names(job$methods)[vapply(job$methods, is.null, NA)]))
for (j in names(jobs)) jobs[[j]]$methods <- Filter(Negate(is.null), jobs[[j]]$methods)
floor_name <- "floor: R making the strings"

urandom <- file("/dev/urandom", "rb", raw = TRUE)
alphabet <- charToRaw("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
# A method's list: random bytes for an encoder; for the floor, texts of the
# length of n bytes' base64, of alphabet characters, as raw vectors, so
# that no string of them exists before the floor makes one.
inputs_for <- function(method, n) {
  len <- if (method == floor_name) 4 * ceiling(n / 3) else n
  .Call(make_inputs, readBin(urandom, "raw", len * count), len, count, if (method == floor_name) alphabet)
}

# Every method's texts against the loop of velmora's form (the second
# method), on a list that is never timed.
for (job in jobs) for (n in sizes) {
  xs <- inputs_for("check", n)
  want <- unname(job$methods[[2]](xs))
  same <- if (is.null(job$same)) identity else job$same
  for (m in setdiff(names(job$methods), floor_name))
    if (!identical(same(unname(job$methods[[m]](xs))), want)) stop(m, " gives other texts at ", n, " bytes")
}
rm(xs, want)

methods <- unlist(lapply(jobs, `[[`, "methods"), recursive = FALSE)
job_of <- rep(names(jobs), lengths(lapply(jobs, `[[`, "methods")))
names(methods) <- unlist(lapply(jobs, function(job) names(job$methods)))
times <- array(NA_real_, c(rounds, length(methods), length(sizes)),
               list(NULL, names(methods), names(sizes)))
for (r in seq_len(rounds)) {
  for (s in names(sizes)) {
    # A job's methods run one after another in a new order, each on fresh
    # inputs made just before the job.
    for (job in sample(names(jobs))) {
      js <- which(job_of == job)
      inputs <- lapply(names(methods)[js], inputs_for, sizes[[s]])
      for (k in sample.int(length(js))) {
        invisible(gc())
        times[r, js[k], s] <- .Call(time_calls, methods[[js[k]]], inputs[k], 1, 1)[1]
      }
      rm(inputs)
    }
  }
}

fmt_ratio <- function(x) sprintf("%.2f [%.2f-%.2f]", median(x), min(x), max(x))
first <- match(job_of, job_of)
cells <- lapply(names(sizes), function(s) {
  t <- times[, , s]
  data.frame(median = sprintf("%.3f s", apply(t, 2, median)),
             ratio = apply(t[, first] / t, 2, fmt_ratio), check.names = FALSE)
})
shown <- data.frame(job = job_of, method = paste0("`", names(methods), "`"), cells[[1]], cells[[2]], check.names = FALSE)
shown$method <- sub("`floor: (.*)`", "the floor (\\1)", shown$method)
header <- c(sprintf("%s, %s, %s, %d rounds, %s inputs a list", format(Sys.Date()),
                    trimws(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])),
                    R.version.string, rounds, format(count, big.mark = ",", scientific = FALSE)),
            if (length(missing)) paste("not installed, left out:", paste(missing, collapse = ", ")),
            "ratio: the job's first method's time (velmora's list call) over the method's in a round, median [min-max] over the rounds",
            "")
columns <- c("job", "method", as.vector(t(outer(names(sizes), c("median", "list call / this"), paste))))
table <- c(paste("|", paste(columns, collapse = " | "), "|"), paste0(strrep("|---", length(columns)), "|"),
           paste("|", do.call(paste, c(unname(shown), sep = " | ")), "|"))
report <- c(header, table)
cat(report, sep = "\n")
writeLines(report, "bench/lists-results.txt")

readme <- "bench/README.md"
if (write_readme) {
  text <- readLines(readme)
  start <- grep("^<!-- lists:start -->$", text)
  end <- grep("^<!-- lists:end -->$", text)
  if (length(start) != 1 || length(end) != 1 || start > end) stop(readme, " has no single pair of lists markers")
  writeLines(c(text[seq_len(start)], "`bench/lists-results.txt`, one run of `make bench-lists`:", "",
               report, text[end:length(text)]), readme)
}
