# A small package kept under tests/client builds against velmora's installed
# header and calls its C API through symbols resolved at load time.
test_that("another package's C code can use the installed header and functions", {
  skip_under_valgrind()
  fixture <- test_path("..", "client")
  skip_if_not(dir.exists(fixture), "the client fixture is not shipped in the tarball")
  lib <- withr::local_tempdir()
  installed <- install_copy(fixture, lib)
  expect_identical(installed$status, 0L, info = installed$log)

  child <- run_child(c(
    sprintf("library(velmoraclient, lib.loc = %s)", deparse(lib)),
    "g <- greeting('velmora', 42L)",
    "b <- c(encode_block(charToRaw('Man'), 3L), encode_block(charToRaw('Ma'), 2L),",
    "       encode_block(charToRaw('Man'), 1L))",
    "saveRDS(list(g = g, b = b), commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_identical(res$g[[1]], "velmora #42!")
  expect_identical(res$g[[2]], 0L)                 # starts with "Hello, "
  expect_identical(res$g[[3]], utf8ToInt("l") - utf8ToInt("p"))
  expect_identical(res$g[[4]], nchar("velmora #42!") + 0)
  expect_identical(res$g[[5]] %% 8, 0)             # grew in units of 8
  expect_identical(res$b, c("TWFu", "TWE=", "TW=="))
})
