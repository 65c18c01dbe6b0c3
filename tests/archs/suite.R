# The R suite against the installed velmora, run inside an architecture's
# root by run.sh: testthat's own runner, in this one R. Prints every skip with
# its reason, every failure, and last one line
#   suite: <N> passed, <F> failed, <S> skipped
# with N and F counting expectations (an error counts as a failure) and S
# counting skipped tests.
#
#   Rscript suite.R TESTDIR
args <- commandArgs(TRUE)
# With the harness switch on, the suite runs from a copy of the test folder
# that holds the harness's planted failing test too.
if (nzchar(Sys.getenv("VELMORA_PLANT_FAILURE"))) {
  copy <- tempfile("tests")
  dir.create(copy)
  file.copy(list.files(args[1], full.names = TRUE, all.files = TRUE, no.. = TRUE), copy, recursive = TRUE)
  file.copy(file.path(args[1], "..", "harness", "planted", "test-planted-failure.R"), copy)
  args[1] <- copy
}
results <- testthat::test_dir(args[1], package = "velmora", load_package = "installed",
                              reporter = testthat::SummaryReporter$new(max_reports = Inf),
                              stop_on_failure = FALSE)

is_kind <- function(kind) function(e) inherits(e, paste0("expectation_", kind))
passed <- failed <- skipped <- 0L
for (t in results) {
  outcomes <- t$results
  where <- sprintf("%s: %s", t$file, t$test)
  passed <- passed + sum(vapply(outcomes, is_kind("success"), TRUE))
  bad <- Filter(function(e) is_kind("failure")(e) || is_kind("error")(e), outcomes)
  failed <- failed + length(bad)
  for (e in bad) cat(sprintf("FAILED %s: %s\n", where, conditionMessage(e)))
  skips <- Filter(is_kind("skip"), outcomes)
  if (length(skips)) {
    skipped <- skipped + 1L
    cat(sprintf("skipped %s: %s\n", where, sub("^Reason: ", "", conditionMessage(skips[[1]]))))
  }
}
if (passed + failed == 0L) {
  cat("no expectation ran\n")
  failed <- 1L
}
cat(sprintf("suite: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
