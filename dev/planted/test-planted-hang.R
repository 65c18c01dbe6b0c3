# Added to the suite when VELMORA_PLANT_FAILURE is "hang": a test that never
# ends, which the runner's time limit must stop and fail.
test_that("a test that hangs fails the run instead of stopping it", {
  message("planted by VELMORA_PLANT_FAILURE: looping forever")
  repeat {}
})
