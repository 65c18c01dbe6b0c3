# Added to the suite when VELMORA_PLANT_FAILURE is "hang": a test that starts
# a process in the background, in a session of its own, and then never ends;
# the runner's time limit must stop and fail it, and the process must not
# outlive it (the harness checks the pid this prints).
test_that("a test that hangs fails the run instead of stopping it", {
  pid <- system("setsid sleep 3600 </dev/null >/dev/null 2>&1 & echo $!", intern = TRUE)
  message("planted by VELMORA_PLANT_FAILURE: background pid ", pid, ", looping forever")
  repeat {}
})
