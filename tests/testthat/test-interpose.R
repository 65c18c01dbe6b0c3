# Another library loaded earlier with global symbols, defining functions with
# the generic names of velmora's buffer: velmora's own calls must still reach
# velmora's functions.
test_that("a library loaded globally before velmora cannot take over its own calls", {
  skip_on_cran()
  skip_on_os(c("windows", "solaris"))
  skip_under_valgrind()
  work <- withr::local_tempdir()
  file.copy(test_path("fixtures", "interpose.c"), work)
  stub <- file.path(work, paste0("interpose", .Platform$dynlib.ext))
  log <- file.path(work, "build.log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "SHLIB", "-o", shQuote(stub), shQuote(file.path(work, "interpose.c"))),
                    stdout = log, stderr = log)
  expect_identical(status, 0L, info = paste(readLines(log), collapse = "\n"))

  child <- run_child(c(
    sprintf("dyn.load(%s, local = FALSE)", deparse(stub)),
    sprintf("library(velmora, lib.loc = %s)", deparse(dirname(system.file(package = "velmora")))),
    "warned <- NULL",
    "text <- withCallingHandlers(b64encode(charToRaw('foobar')),",
    "  warning = function(w) { warned <<- conditionMessage(w); invokeRestart('muffleWarning') })",
    "res <- list(global = .Call('stubs_are_global', PACKAGE = 'interpose'),",
    "            text = text, warned = warned,",
    "            puts = .Call('velmora_bufputs', 'abc', PACKAGE = 'interpose'))",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  expect_identical(child$value, list(global = TRUE, text = "Zm9vYmFy", warned = NULL, puts = "abc"))
})
