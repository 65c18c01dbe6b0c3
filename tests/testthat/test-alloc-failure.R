# A build of velmora whose buffer allocations go through a shim that can
# refuse them: the record (malloc in bufnew) or the text (realloc in the
# growth). Needs the package sources, so it runs from a checkout only.
test_that("when the buffer cannot be allocated, b64encode warns and returns NULL", {
  skip_under_valgrind()
  skip_on_os(c("windows", "mac"))
  root <- test_path("..", "..")
  skip_if_not(file.exists(file.path(root, "src", "buffer.cpp")), "package sources not available")

  work <- withr::local_tempdir()
  pkg <- file.path(work, "velmora")
  dir.create(pkg)
  file.copy(file.path(root, c("DESCRIPTION", "NAMESPACE", "R", "src", "inst")), pkg, recursive = TRUE)
  unlink(list.files(file.path(pkg, "src"), "\\.(o|so)$", full.names = TRUE))
  file.copy(test_path("fixtures", "failalloc.c"), file.path(pkg, "src"))
  cat("PKG_LIBS = -Wl,--wrap=malloc -Wl,--wrap=realloc\n", file = file.path(pkg, "src", "Makevars"),
      append = TRUE)
  lib <- file.path(work, "lib")
  dir.create(lib)
  installed <- install_copy(pkg, lib)
  expect_identical(installed$status, 0L, info = installed$log)

  child <- run_child(c(
    sprintf("library(velmora, lib.loc = %s)", deparse(lib)),
    "try_encode <- function(refuse) {",
    "  Sys.setenv(VELMORA_TEST_REFUSE = refuse)",
    "  on.exit(Sys.unsetenv('VELMORA_TEST_REFUSE'))",
    "  warning <- NULL",
    "  value <- withCallingHandlers(b64encode(charToRaw('foobar')),",
    "    warning = function(w) { warning <<- conditionMessage(w); invokeRestart('muffleWarning') })",
    "  list(value = value, warning = warning)",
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
  }
  expect_identical(res$after, list(value = "Zm9vYmFy", warning = NULL))
})
