# Added to the suite when VELMORA_PLANT_FAILURE is "flood": a file that
# writes one 100 MB line and then dies, whose log the runner must echo cut.
test_that("a crashing file's huge output reaches the runner's report cut", {
  message("planted by VELMORA_PLANT_FAILURE: writing 100 MB, then dying")
  cat(strrep("x", 1e8), "\n")
  tools::pskill(Sys.getpid(), tools::SIGKILL)
})
