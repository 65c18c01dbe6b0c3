# velmora against two peers on 10,000 random inputs whose lengths cluster at
# multiples of 3 (the padding cases) and where the text and its terminator
# cross a 1024-byte step of the buffer (4 * ceiling(n / 3) + 1 near 1024 k).
test_that("10,000 random inputs give exactly the text of base64enc and openssl", {
  skip_if_not_installed("base64enc")
  skip_if_not_installed("openssl")
  withr::local_seed(4648)
  lengths <- c(
    3 * sample.int(700, 4000, replace = TRUE) + sample(-1:1, 4000, replace = TRUE),
    768 * sample.int(8, 4000, replace = TRUE) + sample(-4:4, 4000, replace = TRUE),
    sample(0:5000, 2000, replace = TRUE)
  )
  mismatches <- character()
  for (n in lengths) {
    x <- random_bytes(n)
    got <- b64encode(x)
    ref <- base64enc::base64encode(x)
    if (!length(ref)) ref <- ""  # base64enc gives character(0) for no bytes
    if (!identical(got, ref) || !identical(got, openssl::base64_encode(x, linebreaks = FALSE))) {
      mismatches <- c(mismatches, as.character(n))
    }
  }
  expect_length(lengths, 10000)
  expect_identical(mismatches, character(), label = "lengths where the texts differ")
})
