# Independent decoders and encoders that the tests hold velmora's text against.

decode <- function(text) jsonlite::base64_dec(text)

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
