# The client packages kept under tests/ (not in the tarball): each installs
# into a new library, after the counting build of velmora if asked, which
# lives until the calling file's tests are done. The tests only read it, so
# a file installs each fixture once (a C++ build takes minutes under qemu).
fixture_libs <- new.env()
install_fixture <- function(name, counting = FALSE) {
  skip_on_cran()
  skip_under_valgrind()
  fixture <- skip_without_checkout(name)
  key <- paste(name, counting)
  if (!is.null(fixture_libs[[key]]) && dir.exists(fixture_libs[[key]])) return(fixture_libs[[key]])
  lib <- withr::local_tempdir(.local_envir = testthat::teardown_env())
  if (counting) {
    skip_without_counting_build()
    installed <- install_counting_build(lib)
    expect_identical(installed$status, 0L, info = installed$log)
  }
  withr::local_libpaths(lib, action = "prefix")
  installed <- install_copy(fixture, lib)
  expect_identical(installed$status, 0L, info = installed$log)
  if (installed$status == 0L) fixture_libs[[key]] <- lib
  lib
}

# The shared library of package `pkg` installed in `lib`.
fixture_dll <- function(lib, pkg) {
  list.files(file.path(lib, pkg, "libs"), full.names = TRUE, recursive = TRUE,
             pattern = paste0("^", pkg, "\\", .Platform$dynlib.ext, "$"))[1]
}

# Input lengths that end in every tail of every kernel: each length up to
# 100 and 48 in a row past 100,000, so every remainder of the AVX2 step (24
# bytes, 4 held back), the NEON step (48) and the portable kernel's (6, then
# groups of 3) after many whole steps and after none.
kernel_tail_sizes <- c(0:100, 100000 + 0:47)

# The kernel a client library compiled on this machine must pick, where R
# can tell: on x86_64 Linux AVX2 exactly when the kernel lists it among the
# CPU's flags (which it does only when it saves the YMM registers), NEON on
# every aarch64, the portable kernel on other Linux machines; NA elsewhere.
expected_kernel <- function() {
  arch <- R.version$arch
  if (arch %in% c("aarch64", "arm64")) return("neon")
  if (!file.exists("/proc/cpuinfo")) return(NA_character_)
  if (arch != "x86_64") return("portable")
  flags <- grep("^flags", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
  if (length(flags) && grepl("\\bavx2\\b", flags[1])) "avx2" else "portable"
}

# Runs, in a child R with the fixture `package` from `lib` attached, its
# function `encode` (R code: a function of a raw vector giving its text) on
# random bytes at kernel_tail_sizes, and its kernel_choice(); checks the
# texts against b64encode()'s and the choice against expected_kernel().
# `strip` characters of each text come before the base64.
expect_kernel_tails <- function(lib, package, encode, strip = 0) {
  bytes <- random_bytes(max(kernel_tail_sizes))
  saveRDS(bytes, bytes_file <- withr::local_tempfile(fileext = ".rds"))
  child <- run_child(c(
    sprintf("library(%s, lib.loc = %s)", package, deparse(lib)),
    sprintf("bytes <- readRDS(%s)", deparse(bytes_file)),
    sprintf("sizes <- %s", deparse(kernel_tail_sizes)),
    "choice <- setNames(kernel_choice(), c('name', 'kept'))",
    sprintf("encodeone <- %s", encode),
    "texts <- vapply(sizes, function(n) encodeone(bytes[seq_len(n)]), '')",
    "saveRDS(list(texts = texts, choice = choice), commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  texts <- substring(child$value$texts, strip + 1)
  want <- vapply(kernel_tail_sizes, function(n) velmora::b64encode(bytes[seq_len(n)]), "")
  bad <- which(texts != want)
  expect_identical(length(bad), 0L, label = paste("sizes whose text differs:",
                                                  paste(kernel_tail_sizes[bad], collapse = " ")))
  choice <- child$value$choice
  expect_true(choice$kept, label = "the kept choice is the picked kernel")
  expected <- expected_kernel()
  if (is.na(expected)) expect_true(choice$name %in% c("avx2", "neon", "portable"))
  else expect_identical(choice$name, expected)
  invisible(child$value$texts)
}
