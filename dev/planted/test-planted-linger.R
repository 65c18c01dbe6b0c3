# Added to the suite when VELMORA_PLANT_FAILURE is "linger": a test that
# passes and leaves two processes in the background, one with the child's
# environment and one started with an empty one; neither may outlive the
# runner (the harness checks the pids this prints).
test_that("a passing test's background processes do not outlive its file", {
  pids <- c(system("sleep 300 </dev/null >/dev/null 2>&1 & echo $!", intern = TRUE),
            system("env -i sleep 300 </dev/null >/dev/null 2>&1 & echo $!", intern = TRUE))
  message("planted by VELMORA_PLANT_FAILURE: background pids ", paste(pids, collapse = " "))
  expect_true(all(tools::pskill(as.integer(pids), 0L)))
})
