# Added to the suite when VELMORA_PLANT_FAILURE is "skip": a test that skips.
# A run of this file alone, in which every test skipped, must fail; the
# file skipping as a whole, in a run where other tests pass, must not.
skip("planted by VELMORA_PLANT_FAILURE: this file skips as a whole")

test_that("a skipped file runs nothing", {
  fail("planted by VELMORA_PLANT_FAILURE: ran after the file's skip")
})
