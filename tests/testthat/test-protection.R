# Under gctorture every allocation collects garbage, so an unprotected result
# would be lost or overwritten. The expected texts are made only afterwards:
# were they alive already, R's string cache would hand them back without the
# allocation that exposes the fault. Small inputs only: each call is slow here.
test_that("results, warnings and errors are right under gctorture", {
  inputs <- lapply(c(0:7, 100, 192, 193, 1000, 3072, 3073), function(n) as.raw((seq_len(n) * 7 + 3) %% 256))
  too_big <- raw(12582910)

  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  got <- lapply(inputs, b64encode)
  warned <- tryCatch(b64encode(too_big), warning = conditionMessage)
  failed <- tryCatch(b64encode(1:3), error = conditionMessage)
  gctorture(FALSE)

  want <- vapply(inputs, peer_encode, "")
  expect_identical(unlist(got), want)
  expect_identical(warned, "Out of memory!")
  expect_match(failed, "needs a raw vector")
})
