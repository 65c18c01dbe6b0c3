# Raw vectors whose bytes are made by R code when they are read (ALTREP):
# that code may end the call with an R error or a condition, or claim a length
# no real vector has. Run in a child R on the counting build, so that any
# block velmora leaves behind shows, and a crash fails only the child.
test_that("R errors, conditions and false lengths from an ALTREP input leak nothing", {
  skip_under_valgrind()
  skip_without_counting_build()
  skip_without_checkout("altrep")
  lib <- withr::local_tempdir()
  installed <- install_copy(test_path("..", "altrep"), lib)
  expect_identical(installed$status, 0L, info = installed$log)
  installed <- install_counting_build(lib)
  expect_identical(installed$status, 0L, info = installed$log)

  child <- run_child(c(
    sprintf("lib <- %s", deparse(lib)),
    "library(velmora, lib.loc = lib)",
    "library(velmoraaltrep, lib.loc = lib)",
    "live <- function() .Call('live_blocks', PACKAGE = 'velmora')",
    "big <- raw(12582909)",
    "repeated <- function(x, f) { for (i in 1:30) out <- f(x); list(out = out, live = live()) }",
    "quiet <- function(expr) {",
    "  warning <- NULL",
    "  value <- withCallingHandlers(expr,",
    "    warning = function(w) { warning <<- c(warning, conditionMessage(w)); invokeRestart('muffleWarning') })",
    "  list(value = value, warning = warning)",
    "}",
    "res <- list(",
    "  error = repeated(altraw(big, 'error'), function(x) tryCatch(b64encode(x), error = conditionMessage)),",
    "  caught = repeated(altraw(big, 'warning'), function(x) tryCatch(b64encode(x), warning = conditionMessage)),",
    "  warn2 = local({ old <- options(warn = 2); on.exit(options(old))",
    "    repeated(altraw(big, 'warning'), function(x) tryCatch(b64encode(x), error = conditionMessage)) }),",
    "  warned = quiet(b64encode(altraw(charToRaw('foobar'), 'warning'))),",
    "  lengths = lapply(c(-1, -3, -2^40, -2^62, 12582910, 2^40), function(n)",
    "    quiet(b64encode(altraw(charToRaw('foobar'), 'length', n)))),",
    "  honest = quiet(b64encode(altraw(charToRaw('foobar'), 'length', 3))),",
    "  live = live())",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_identical(res$error, list(out = "these bytes cannot be read", live = 0L))
  expect_identical(res$caught, list(out = "these bytes were read", live = 0L))
  expect_match(res$warn2$out, "these bytes were read")
  expect_identical(res$warn2$live, 0L)
  expect_identical(res$warned, list(value = "Zm9vYmFy", warning = "these bytes were read"))
  for (r in res$lengths) {
    expect_identical(r, list(value = NULL, warning = "Out of memory!"))
  }
  expect_identical(res$honest, list(value = "Zm9v", warning = NULL))
  expect_identical(res$live, 0L)
})
