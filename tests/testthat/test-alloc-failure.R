# The counting build of velmora: its allocations can be refused, and the
# heap blocks it holds can be counted.
test_that("when the buffer cannot be allocated, b64encode warns and returns NULL", {
  skip_under_valgrind()
  skip_without_counting_build()
  lib <- withr::local_tempdir()
  installed <- install_counting_build(lib)
  expect_identical(installed$status, 0L, info = installed$log)

  child <- run_child(c(
    sprintf("library(velmora, lib.loc = %s)", deparse(lib)),
    "try_encode <- function(refuse) {",
    "  Sys.setenv(VELMORA_TEST_REFUSE = refuse)",
    "  on.exit(Sys.unsetenv('VELMORA_TEST_REFUSE'))",
    "  warning <- NULL",
    "  value <- withCallingHandlers(b64encode(charToRaw('foobar')),",
    "    warning = function(w) { warning <<- conditionMessage(w); invokeRestart('muffleWarning') })",
    "  list(value = value, warning = warning, live = .Call('live_blocks', PACKAGE = 'velmora'))",
    "}",
    "res <- list(record = try_encode('malloc'), text = try_encode('realloc'),",
    "            after = try_encode(''))",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  for (what in c("record", "text")) {
    expect_null(res[[what]]$value, label = what)
    expect_identical(res[[what]]$warning, "Out of memory!", label = what)
    expect_identical(res[[what]]$live, 0L, label = what)
  }
  expect_identical(res$after, list(value = "Zm9vYmFy", warning = NULL, live = 0L))
})
