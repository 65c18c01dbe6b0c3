# Added to the suite when VELMORA_PLANT_FAILURE is "exit": its test passes
# and its child saves its results, then exits with status 3, as R under
# valgrind does when memcheck found errors; the runner must fail the run.
test_that("a child that exits non-zero after its results fails the run", {
  keep <- new.env()
  reg.finalizer(keep, function(e) {
    message("planted by VELMORA_PLANT_FAILURE: exiting with status 3")
    quit(save = "no", status = 3)
  }, onexit = TRUE)
  assign(".velmora_planted_exit", keep, envir = globalenv())
  expect_true(TRUE)
})
