# Runs the testthat suite one file per child R process, so that a file
# whose code crashes R fails alone and the files after it still run.
#
#   Rscript dev/rsuite.R [--r=COMMAND] [--jobs=N] [--timeout=SECONDS] [--logs=DIR]
#                                  [--label=NAME] TESTDIR
#
# COMMAND starts a child R and is given --file= and --args after it (the
# default runs this R without the echo: `R --no-echo --no-restore`); under
# valgrind it is `R -d "valgrind ..." --vanilla --slave`. Each child tests
# the installed velmora with the helpers of TESTDIR, and its output goes to
# DIR/<file>.out and .err. N children run at a time (1 by default), each
# stopped after SECONDS (600 by default; 0 for no limit), so that a file
# that hangs fails instead of stopping the suite; when a child ends, every
# process it started and left running is killed (the ps package finds
# those that left its process group).
#
# One line per file, the details of what failed, then the closing line
# "NAME: N passed, N failed, N skipped" (expectations; an error counts as a
# failure, and so does a test that asserted nothing, and a file whose child
# died, ran past the time limit or ran no test; a file that skips as a whole
# ran its tests). The exit status is 1 if any expectation failed, a test
# asserted nothing, a child exited abnormally (crash, signal, valgrind's
# error status) or ran too long, a file ran no test, or no test passed or
# failed at all (a run in which every test skipped).
#
# VELMORA_PLANT_FAILURE set adds, before the suite's files, one of the
# harness's planted cases (dev/planted/test-planted-KIND.R): set to a
# KIND there (crash, error, exit, hang, skip, cran, empty, ...), that one;
# to anything else, the failing test.

# The expectations of `kind` (a class) in testthat's results, each given to f.
expectations <- function(results, kind, f) {
  unlist(lapply(results, function(test) {
    lapply(Filter(function(e) inherits(e, kind), test$results), f, test)
  }))
}

describe_failure <- function(e, test) {
  where <- if (inherits(e$srcref, "srcref"))
    sprintf(" (%s:%d)", basename(attr(e$srcref, "srcfile")$filename), e$srcref[1]) else ""
  sprintf("-- %s%s: %s\n%s", if (inherits(e, "expectation_error")) "Error" else "Failure", where,
          if (is.na(test$test)) "code outside test_that()" else test$test, conditionMessage(e))
}

child <- function(file, out) {
  suppressPackageStartupMessages(library(testthat))
  started <- proc.time()[["elapsed"]]
  # The summary reporter writes nothing into the test folder (the check
  # reporter leaves testthat-problems.rds there).
  reporter <- SummaryReporter$new(show_praise = FALSE)
  results <- test_file(file, reporter = reporter, package = "velmora", load_package = "installed",
                       stop_on_failure = FALSE, stop_on_warning = FALSE)
  kinds <- c(passed = "expectation_success", failed = "expectation_failure",
             errors = "expectation_error", skipped = "expectation_skip",
             warnings = "expectation_warning")
  counts <- vapply(kinds, function(kind) length(expectations(results, kind, function(e, test) 1)), 0)
  # testthat closes a test that asserted nothing (no expectation, or only a
  # warning) with this skip; such a test is a defect, not a skip.
  empty_test <- function(e) inherits(e, "expectation_skip") && identical(conditionMessage(e), "Reason: empty test")
  empty <- unlist(lapply(Filter(function(test) any(vapply(test$results, empty_test, NA)), results), `[[`, "test"))
  counts[["skipped"]] <- counts[["skipped"]] - length(empty)
  skips <- expectations(results, "expectation_skip", function(e, test) if (!empty_test(e)) conditionMessage(e))
  # A skip outside test_that() (skip_on_cran() at the top of a file) is not
  # among the results; the reporter saw it.
  seen <- if (!is.null(reporter$skips)) Filter(Negate(empty_test), reporter$skips$as_list())
  if (length(seen) > length(skips)) {
    skips <- vapply(seen, conditionMessage, "")
    counts[["skipped"]] <- length(skips)
  }
  saveRDS(list(counts = counts, seconds = proc.time()[["elapsed"]] - started, skips = skips, empty = empty,
               failures = expectations(results, c("expectation_failure", "expectation_error"), describe_failure)),
          out)
}

no_counts <- c(passed = 0, failed = 0, errors = 0, skipped = 0, warnings = 0)

# The start of a log (the first report of a crash or of valgrind) and its
# end: n lines of each, read from at most 64 KiB at either end and each cut
# to 500 characters, however large the log or long its lines.
ends_of <- function(path, n = 20, chunk = 65536, width = 500) {
  size <- file.size(path)
  if (is.na(size) || size == 0) return(character())
  # The lines of `length` bytes from `from`, each cut as raw bytes, so that
  # no line's encoding matters.
  lines_at <- function(from, length) {
    con <- file(path, "rb")
    on.exit(close(con))
    seek(con, from)
    bytes <- readBin(con, "raw", length)
    bytes[bytes == as.raw(0)] <- as.raw(0x3f)
    ends <- c(which(bytes == as.raw(10)), length(bytes) + 1)
    starts <- c(1, utils::head(ends, -1) + 1)
    keep <- starts < ends | ends <= length(bytes)
    mapply(function(a, b) {
      long <- b - a > width
      line <- rawToChar(bytes[seq_len(min(b - a, width)) + a - 1])
      if (long) sprintf("%s [... %d bytes cut]", line, b - a - width) else line
    }, starts[keep], ends[keep], USE.NAMES = FALSE)
  }
  if (size <= 2 * chunk) {
    lines <- lines_at(0, size)
    if (length(lines) <= 2 * n) return(lines)
    return(c(utils::head(lines, n), "[...]", utils::tail(lines, n)))
  }
  c(utils::head(lines_at(0, chunk), n), "[...]", utils::tail(lines_at(size - chunk, chunk), n))
}

# Runs one file in its child; gives its counts and what went wrong, if anything.
run_file <- function(file, options) {
  base <- file.path(options$logs, basename(file))
  paths <- paste0(base, c(".rds", ".out", ".err", ".pid"))
  unlink(paths)
  # What the child leaves running when it ends, passing or not, is killed:
  # its process group (it leads a session of its own), and the processes
  # that left the group but kept the variable ps_mark_tree() sets, which
  # every process the child starts inherits.
  marker <- if (requireNamespace("ps", quietly = TRUE) && ps::ps_is_supported()) ps::ps_mark_tree()
  on.exit(if (!is.null(marker)) Sys.unsetenv(marker))
  child <- paste(options$r, paste0("--file=", shQuote(options$self)), "--args --child",
                 shQuote(file), shQuote(paths[1]), ">", shQuote(paths[2]), "2>", shQuote(paths[3]))
  command <- paste("setsid -w sh -c", shQuote(paste("echo $$ >", shQuote(paths[4]), "&& exec", child)))
  # system() gives 124, and a warning, for a child it stopped at the limit.
  status <- suppressWarnings(system(command, timeout = options$timeout))
  group <- if (file.exists(paths[4])) suppressWarnings(as.integer(readLines(paths[4], warn = FALSE)[1]))
  if (isTRUE(group > 0L)) system(sprintf("kill -s KILL -- -%d 2>/dev/null", group))
  if (!is.null(marker)) suppressWarnings(ps::ps_kill_tree(marker))  # a process ending during the scan warns
  result <- if (file.exists(paths[1])) tryCatch(readRDS(paths[1]), error = function(e) NULL)
  counts <- if (is.null(result)) no_counts else result$counts
  # A child that died, ran too long, or ran no test, counts as one failure,
  # and so does each test that asserted nothing, so that the closing line
  # never reads "0 failed" for a run that failed.
  problem <- if (options$timeout > 0 && status == 124 && is.null(result)) {
    sprintf("the child R ran past the time limit of %d seconds and was stopped", options$timeout)
  } else if (is.null(result)) {
    sprintf("the child R died (status %d) before it gave its results", status)
  } else if (status != 0) {
    sprintf("the child R exited with status %d", status)
  } else if (counts[["failed"]] + counts[["errors"]] > 0) {
    "expectations failed"
  } else if (length(result$empty)) {
    paste("a test asserted nothing (no expectation, or only a warning):",
          paste0('"', result$empty, '"', collapse = ", "))
  } else if (sum(counts[c("passed", "failed", "errors", "skipped")]) == 0) {
    "the file ran no test"
  }
  if (!is.null(problem) && problem != "expectations failed")
    counts[["failed"]] <- counts[["failed"]] + max(1, length(result$empty))
  line <- sprintf("%s %-28s %4d passed, %d failed, %d skipped, %d warnings%s",
                  if (is.null(problem)) "  ok" else "FAIL", basename(file), counts[["passed"]],
                  counts[["failed"]] + counts[["errors"]], counts[["skipped"]], counts[["warnings"]],
                  if (is.null(result)) "" else sprintf(" [%.1fs]", result$seconds))
  cat(line, "\n", sep = "")
  list(file = file, counts = counts, problem = problem, skips = result$skips, failures = result$failures,
       out = paths[2], err = paths[3], empty = result$empty)
}

parse_options <- function(args) {
  value <- function(name, default) {
    hit <- grep(paste0("^--", name, "="), args, value = TRUE)
    if (length(hit)) sub("^--[a-z]+=", "", hit[length(hit)]) else default
  }
  self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
  list(r = value("r", paste(shQuote(file.path(R.home("bin"), "R")), "--no-echo --no-restore")),
       jobs = as.integer(value("jobs", "1")), timeout = as.integer(value("timeout", "600")),
       logs = value("logs", tempfile("rsuite")),
       label = value("label", "rtest"), self = normalizePath(self),
       dir = grep("^--", args, value = TRUE, invert = TRUE))
}

main <- function(args) {
  if (length(args) == 3 && args[1] == "--child")
    return(invisible(child(args[2], args[3])))
  options <- parse_options(args)
  if (length(options$dir) != 1 || !dir.exists(options$dir))
    stop("usage: rsuite.R [--r=COMMAND] [--jobs=N] [--timeout=SECONDS] [--logs=DIR] [--label=NAME] TESTDIR")
  dir.create(options$logs, recursive = TRUE, showWarnings = FALSE)
  files <- normalizePath(list.files(options$dir, "^test.*\\.[rR]$", full.names = TRUE))
  plant <- Sys.getenv("VELMORA_PLANT_FAILURE")
  if (nzchar(plant)) {
    planted <- file.path(dirname(options$self), "planted", paste0("test-planted-", plant, ".R"))
    if (!file.exists(planted))
      planted <- file.path(dirname(options$self), "planted", "test-planted-failure.R")
    files <- c(planted, files)
  }
  runs <- if (options$jobs > 1) {
    parallel::mclapply(files, run_file, options, mc.cores = options$jobs, mc.preschedule = FALSE)
  } else {
    lapply(files, run_file, options)
  }
  lost <- !vapply(runs, function(run) is.list(run) && is.character(run$file), NA)
  if (any(lost))
    stop("the runner lost the results of ", paste(basename(files[lost]), collapse = ", "))
  for (run in runs) {
    for (reason in unique(run$skips))
      cat(sprintf("skipped in %s: %s (%d)\n", basename(run$file), reason, sum(run$skips == reason)))
  }
  for (run in runs) {
    if (is.null(run$problem)) next
    cat(sprintf("\n== %s: %s\n", basename(run$file), run$problem))
    if (run$problem == "expectations failed") {
      cat(run$failures, sep = "\n\n")
    } else if (!length(run$empty)) {
      cat(sprintf("-- %s:", run$err), ends_of(run$err), sep = "\n")
      cat(sprintf("-- %s:", run$out), ends_of(run$out, 5), sep = "\n")
    }
  }
  total <- Reduce(`+`, lapply(runs, `[[`, "counts"), no_counts)
  cat(sprintf("\n%s: %d passed, %d failed, %d skipped\n", options$label, total[["passed"]],
              total[["failed"]] + total[["errors"]], total[["skipped"]]))
  bad <- Filter(function(run) !is.null(run$problem), runs)
  if (length(files) == 0 || total[["passed"]] + total[["failed"]] + total[["errors"]] == 0) {
    cat(options$label, ": no test ran\n", sep = "")
    quit(status = 1)
  }
  if (length(bad)) {
    cat(options$label, ": failed in ", paste(basename(vapply(bad, `[[`, "", "file")), collapse = ", "), "\n", sep = "")
    quit(status = 1)
  }
}

main(commandArgs(TRUE))
