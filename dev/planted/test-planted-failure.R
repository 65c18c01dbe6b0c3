# Added to the suite only when VELMORA_PLANT_FAILURE is set: the harness
# must report this failure and fail the run.
test_that("the failure planted by the harness switch is reported", {
  fail("planted by VELMORA_PLANT_FAILURE")
})
