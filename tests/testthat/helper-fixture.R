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
# 100 and 64 in a row past 100,000, so every remainder of each kernel's
# step (at most 48 bytes, and what it holds back) after many whole steps
# and after none.
kernel_tail_sizes <- c(0:100, 100000 + 0:63)

# Whether this machine has all the CPU features of each row of a kernel
# table (`needs`, as Linux names them, separated by spaces), where R can
# tell: Linux lists a feature among the CPU's flags only when it also saves
# the registers the feature needs. NA without /proc/cpuinfo.
machine_runs <- function(needs) {
  if (!file.exists("/proc/cpuinfo")) return(rep(NA, length(needs)))
  flags <- grep("^flags", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
  flags <- if (length(flags)) strsplit(trimws(sub("^[^:]*:", "", flags[1])), " +")[[1]] else character()
  vapply(strsplit(needs, " +"), function(want) all(want[nzchar(want)] %in% flags), NA)
}

# A fixture's kernel_choice(), named: its table's names, needs and canrun,
# the name of the row it picks, and whether its kept choice is that row's.
kernel_choice_names <- c("names", "needs", "canrun", "name", "kept")

# Checks a fixture's kernel_choice(): the table's answers against what the
# machine has, the pick the first row that runs, and the kept choice it.
expect_kernel_choice <- function(choice) {
  runs <- machine_runs(choice$needs)
  known <- !is.na(runs)
  expect_identical(choice$canrun[known], runs[known], label = paste("canrun() of", paste(choice$names, collapse = ", ")))
  expect_true(choice$canrun[length(choice$canrun)], label = "the last row runs everywhere")
  expect_identical(choice$name, choice$names[which(choice$canrun)[1]])
  expect_true(choice$kept, label = "the kept choice is the picked kernel")
}

# Runs, in a child R with the fixture `package` from `lib` attached, its
# function `encode` (R code: a function of a raw vector giving its text) on
# random bytes at kernel_tail_sizes, and its kernel_choice(); checks the
# texts against b64encode()'s and the choice with expect_kernel_choice().
# `strip` characters of each text come before the base64.
expect_kernel_tails <- function(lib, package, encode, strip = 0) {
  bytes <- random_bytes(max(kernel_tail_sizes))
  saveRDS(bytes, bytes_file <- withr::local_tempfile(fileext = ".rds"))
  child <- run_child(c(
    sprintf("library(%s, lib.loc = %s)", package, deparse(lib)),
    sprintf("bytes <- readRDS(%s)", deparse(bytes_file)),
    sprintf("sizes <- %s", deparse(kernel_tail_sizes)),
    sprintf("choice <- setNames(kernel_choice(), %s)", deparse(kernel_choice_names)),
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
  expect_kernel_choice(child$value$choice)
  invisible(child$value$texts)
}
