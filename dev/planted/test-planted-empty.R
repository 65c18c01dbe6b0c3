# Added to the suite when VELMORA_PLANT_FAILURE is "empty": a test with no
# expectation and one that only raises a warning, which testthat reports as
# skipped; the runner must fail the file and name both tests.
test_that("planted by VELMORA_PLANT_FAILURE: a test without an expectation", {
  invisible(1 + 1)
})

test_that("planted by VELMORA_PLANT_FAILURE: a test that only warns", {
  warning("planted by VELMORA_PLANT_FAILURE: only a warning")
})

test_that("a test that passes beside them", expect_true(TRUE))
