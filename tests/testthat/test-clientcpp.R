# A C++ package kept under tests/clientcpp owns velmora's buffers through
# <velmora/buffer.hpp>: velmora::buffer, its appends, unwindprotect() and
# entry(). It builds in R's default C++ edition; that the layer is also
# C++11-clean is test-header.R's to show.

test_that("the C++ layer owns, appends, encodes and reports drops", {
  lib <- install_fixture("clientcpp")
  bytes <- random_bytes(30001)
  saveRDS(bytes, bytes_file <- withr::local_tempfile(fileext = ".rds"))
  child <- run_child(c(
    sprintf("library(velmoraclientcpp, lib.loc = %s)", deparse(lib)),
    sprintf("bytes <- readRDS(%s)", deparse(bytes_file)),
    "res <- list(behaviour = behaviour(), held = hold('ok', 'velmora'),",
    "  encoded = lapply(list(raw(0), bytes[1], bytes[1:2], bytes), encode, unit = 7),",
    "  fits = nchar(encode(raw(12582912), 1024)),  # exactly 16 MiB of text",
    "  toolong = tryCatch({ encode(raw(12582913), 1024); 'encoded' }, error = conditionMessage))",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_true(all(res$behaviour), label = paste(names(which(!res$behaviour)), collapse = ", "))
  expect_length(res$behaviour, 6)
  expect_identical(res$held, paste0("<velmora>", peer_encode(charToRaw("velmora"))))
  expect_identical(unlist(res$encoded),
                   vapply(list(raw(0), bytes[1], bytes[1:2], bytes), peer_encode, ""))
  expect_identical(res$fits, 16777216L)
  expect_identical(res$toolong, "the text does not fit velmora's buffer")
})

# On the counting build, a buffer that a jump strands stays live; and the
# client's sentinel shows that the C++ frame holding the buffers unwound.
test_that("an R error and a C++ exception raised while buffers are held leak nothing", {
  lib <- install_fixture("clientcpp", counting = TRUE)
  child <- run_child(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "library(velmoraclientcpp)",
    "live <- function() .Call('live_blocks', PACKAGE = 'velmora')",
    "held <- NA",
    "failing <- function() { held <<- live(); stop(errorCondition('callback failed', class = 'custom')) }",
    "after <- function(expr) {",
    "  before <- destroyed()",
    "  error <- tryCatch({ expr; '' }, custom = function(e) paste('custom:', conditionMessage(e)),",
    "                    error = conditionMessage)",
    "  list(error = error, live = live(), unwound = destroyed() - before)",
    "}",
    "res <- list(start = live(),",
    "  r = after(hold('r', 'x')),",
    "  callback = after(hold('callback', 'x', failing)),",
    "  held = held,",
    "  cpp = after(hold('cpp', 'x')),",
    "  done = after(hold('ok', 'x')))",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_identical(res$start, 0L)
  expect_identical(res$held, 4L)  # two records and their storage, while the callback ran
  errors <- c(r = "an R error with 2 buffers held", callback = "custom: callback failed",
              cpp = "a C++ exception with 2 buffers held", done = "")
  for (case in names(errors)) {
    expect_identical(res[[case]]$error, errors[[case]], label = case)
    expect_identical(res[[case]]$live, 0L, label = case)
    expect_identical(res[[case]]$unwound, 1L, label = case)
  }
})
