# Independent decoders and encoders that the tests hold velmora's text
# against: jsonlite's, which testthat brings, so that these never skip where
# testthat runs.
decode <- function(text) jsonlite::base64_dec(text)
peer_encode <- function(x) gsub("[\r\n]", "", jsonlite::base64_enc(x))

random_bytes <- function(n) as.raw(sample.int(256L, n, replace = TRUE) - 1L)

# Tests too heavy for a run under valgrind (the Makefile's valgrind target
# sets this).
skip_under_valgrind <- function() {
  skip_if(nzchar(Sys.getenv("VELMORA_UNDER_VALGRIND")), "too slow under valgrind")
}

# Installs a copy of the package in `dir` (so that its build never writes
# into the source tree) into `lib`; gives R CMD INSTALL's status and output.
install_copy <- function(dir, lib) {
  work <- tempfile("pkg")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE))
  file.copy(dir, work, recursive = TRUE)
  log <- file.path(work, "install.log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib),
                      shQuote(file.path(work, basename(dir)))),
                    stdout = log, stderr = log,
                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  list(status = status, log = paste(readLines(log), collapse = "\n"))
}

# Runs `lines` in a child Rscript, which must saveRDS() its result to
# commandArgs(TRUE)[1]; gives the exit status and that result.
run_child <- function(lines) {
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, out)))
  writeLines(lines, script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), shQuote(out)))
  list(status = status, value = if (file.exists(out)) readRDS(out))
}

# Installs into `lib` a test build of velmora whose malloc, realloc and free
# go through fixtures/allocwatch.c: `.Call("live_blocks", PACKAGE = "velmora")`
# then gives the number of heap blocks velmora's code holds, and
# VELMORA_TEST_REFUSE makes one kind of call fail. Needs the package sources
# and GNU ld's --wrap, so it runs from a checkout on Linux only.
install_counting_build <- function(lib) {
  root <- test_path("..", "..")
  work <- tempfile("velmora")
  dir.create(pkg <- file.path(work, "velmora"), recursive = TRUE)
  on.exit(unlink(work, recursive = TRUE))
  file.copy(file.path(root, c("DESCRIPTION", "NAMESPACE", "R", "src", "inst")), pkg, recursive = TRUE)
  unlink(list.files(file.path(pkg, "src"), "\\.(o|so|dll)$", full.names = TRUE))
  file.copy(test_path("fixtures", "allocwatch.c"), file.path(pkg, "src"))
  cat("PKG_LIBS = -Wl,--wrap=malloc -Wl,--wrap=realloc -Wl,--wrap=free\n",
      file = file.path(pkg, "src", "Makevars"), append = TRUE)
  install_copy(pkg, lib)
}

# Gives the path of `...` under tests/, skipping when it is not there: the
# tarball leaves out the fixtures that only a source checkout holds.
skip_without_checkout <- function(...) {
  path <- test_path("..", ...)
  skip_if_not(file.exists(path), paste0("tests/", file.path(...), " is only in the source checkout"))
  path
}

skip_without_counting_build <- function() {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not(file.exists(test_path("..", "..", "src", "buffer.cpp")), "package sources not available")
}
