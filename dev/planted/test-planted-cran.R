# Added to the suite when VELMORA_PLANT_FAILURE is "cran": a test that CRAN
# skips and that fails anywhere else, so that a run that should be CRAN's
# (NOT_CRAN unset) fails when NOT_CRAN is still set.
test_that("a test that only runs off CRAN", {
  skip_on_cran()
  fail("planted by VELMORA_PLANT_FAILURE: ran with NOT_CRAN set")
})
