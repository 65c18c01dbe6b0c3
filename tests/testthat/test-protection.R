# Under gctorture every allocation collects garbage, so an unprotected result
# would be lost or overwritten. The expected texts are made only afterwards:
# were they alive already, R's string cache would hand them back without the
# allocation that exposes the fault. Small inputs only: each call is slow here.
test_that("results, warnings and errors are right under gctorture", {
  inputs <- lapply(c(0:7, 100, 192, 193, 1000, 3072, 3073), function(n) as.raw((seq_len(n) * 7 + 3) %% 256))
  too_big <- raw(input_limit + 1)

  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  got <- lapply(inputs, b64encode)
  warned <- tryCatch(b64encode(too_big), warning = conditionMessage)
  failed <- tryCatch(b64encode(1:3), error = conditionMessage)
  gctorture(FALSE)

  want <- vapply(inputs, peer_encode, "")
  expect_identical(unlist(got), want)
  expect_identical(warned, "Out of memory!")
  expect_match(failed, "needs a raw vector")
})

# A .Call that returns with more or fewer protections than it began with
# makes R print "Warning: stack imbalance ..." and nothing else: no condition
# a test could catch. The child diverts R's messages into a file while it
# leaves the entry by every way there is, and hands back what was printed.
test_that("every way out of b64encode leaves R's protect stack as it found it", {
  child <- run_counting_child(c(
    "refused <- function(what, x) {",
    "  Sys.setenv(VELMORA_TEST_REFUSE = what)",
    "  on.exit(Sys.unsetenv('VELMORA_TEST_REFUSE'))",
    "  tryCatch(b64encode(x), error = function(e) 'error')",
    "}",
    "log <- tempfile()",
    "messages <- file(log, open = 'w')",
    "sink(messages, type = 'message')",
    "values <- suppressWarnings(list(",
    "  short = b64encode(as.raw(1:10)), long = b64encode(raw(1000)),",
    "  malloc = refused('malloc', as.raw(1:10)), realloc = refused('realloc', raw(1000)),",
    "  toolong = b64encode(raw(velmora:::max_input_bytes + 1)),",
    "  error = tryCatch(b64encode(1:3), error = function(e) 'error'),",
    "  list = b64encode(list(a = as.raw(1:10), b = NULL, c = raw(1000))),",
    "  list_malloc = refused('malloc', list(as.raw(1:10))), list_realloc = refused('realloc', list(raw(1000))),",
    "  list_mkchar = refused('mkchar', list(as.raw(1:10))), list_toolong = b64encode(list(as.raw(1), raw(velmora:::max_input_bytes + 1))),",
    "  list_error = tryCatch(b64encode(list(as.raw(1), 1:3)), error = function(e) 'error')))",
    "sink(type = 'message')",
    "close(messages)",
    "saveRDS(list(values = values, printed = readLines(log), live = live()), commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_identical(res$printed, character(0))
  expect_identical(res$values, list(short = peer_encode(as.raw(1:10)), long = peer_encode(raw(1000)),
                                    malloc = NULL, realloc = NULL, toolong = NULL, error = "error",
                                    list = c(a = peer_encode(as.raw(1:10)), b = NA, c = peer_encode(raw(1000))),
                                    list_malloc = NULL, list_realloc = NULL, list_mkchar = "error",
                                    list_toolong = NULL, list_error = "error"))
  expect_identical(res$live, 0L)
})
