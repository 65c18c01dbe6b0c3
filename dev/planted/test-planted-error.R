# Added to the suite when VELMORA_PLANT_FAILURE is "error": a test whose
# code raises an R error, which the runner must count as a failure.
test_that("an R error planted by the harness switch fails the run", {
  stop("planted by VELMORA_PLANT_FAILURE: an R error")
})
