# A small package kept under tests/client builds against velmora's installed
# header and calls its C API through symbols resolved at load time.
test_that("another package's C code can use the installed header and functions", {
  skip_under_valgrind()
  fixture <- test_path("..", "client")
  skip_if_not(dir.exists(fixture), "the client fixture is not shipped in the tarball")
  lib <- withr::local_tempdir()
  log <- file.path(lib, "install.log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(fixture)),
                    stdout = log, stderr = log,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(status, 0L, info = paste(readLines(log), collapse = "\n"))

  script <- c(
    sprintf("library(velmoraclient, lib.loc = %s)", deparse(lib)),
    "g <- greeting('velmora', 42L)",
    "b <- c(encode_block(charToRaw('Man'), 3L), encode_block(charToRaw('Ma'), 2L),",
    "       encode_block(charToRaw('Man'), 1L))",
    "saveRDS(list(g = g, b = b), commandArgs(TRUE)[1])"
  )
  rfile <- file.path(lib, "use.R")
  out <- file.path(lib, "out.rds")
  writeLines(script, rfile)
  status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(rfile), shQuote(out)))
  expect_identical(status, 0L)
  res <- readRDS(out)

  expect_identical(res$g[[1]], "velmora #42!")
  expect_identical(res$g[[2]], 0L)                 # starts with "Hello, "
  expect_identical(res$g[[3]], utf8ToInt("l") - utf8ToInt("p"))
  expect_identical(res$g[[4]], nchar("velmora #42!") + 0)
  expect_identical(res$g[[5]] %% 8, 0)             # grew in units of 8
  expect_identical(res$b, c("TWFu", "TWE=", "TW=="))
})
