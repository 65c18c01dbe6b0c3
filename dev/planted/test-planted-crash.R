# Added to the suite when VELMORA_PLANT_FAILURE is "crash": a .Call that
# writes through a null pointer kills this file's R, and the suite must
# report it and run the files after it.
test_that("a crash planted by the harness switch ends only this file", {
  dir <- withr::local_tempdir()
  src <- file.path(dir, "crash.c")
  writeLines(c("#include <Rinternals.h>",
               "SEXP crash(void) { volatile int *p = 0; *p = 1; return R_NilValue; }"), src)
  expect_identical(system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", shQuote(src)),
                           stdout = FALSE, stderr = FALSE), 0L)
  dll <- dyn.load(sub("\\.c$", .Platform$dynlib.ext, src))
  message("planted by VELMORA_PLANT_FAILURE: crashing now")
  .Call(getNativeSymbolInfo("crash", dll))
  expect_true(FALSE, "R survived the planted crash")
})
