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
  # Objects an earlier build left in the folder would be linked as they are.
  unlink(list.files(file.path(work, basename(dir), "src"), "\\.(o|so|dll)$", full.names = TRUE))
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

# Installs into `lib` a test build of velmora whose malloc, calloc, realloc
# and free go through fixtures/allocwatch.c: `.Call("live_blocks", PACKAGE =
# "velmora")` then gives the number of heap blocks velmora's code holds, and
# VELMORA_TEST_REFUSE makes one kind of call fail. The build takes
# -fno-builtin, so that no optimisation (realloc(NULL, n) made malloc(n),
# malloc and memset made calloc) changes which call the code makes. Needs the
# package sources and GNU ld's --wrap, so it runs from a checkout on Linux
# only.
install_counting_build <- function(lib) {
  root <- test_path("..", "..")
  work <- tempfile("velmora")
  dir.create(pkg <- file.path(work, "velmora"), recursive = TRUE)
  on.exit(unlink(work, recursive = TRUE))
  file.copy(file.path(root, c("DESCRIPTION", "NAMESPACE", "configure", "R", "src", "inst")), pkg,
            recursive = TRUE)
  src <- file.path(pkg, "src")
  unlink(c(list.files(src, "\\.(o|so|dll)$", full.names = TRUE),
           file.path(src, c("Makevars", "velmora.ver"))))
  file.copy(test_path("fixtures", "allocwatch.c"), src)
  # live_blocks joins the export list, which configure turns into the
  # library's version script.
  cat(" live_blocks\n", file = file.path(src, "velmora-win.def"), append = TRUE)
  cat("PKG_CFLAGS = -fno-builtin",
      "PKG_CXXFLAGS += -fno-builtin",
      "PKG_LIBS += -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free",
      file = file.path(src, "Makevars.in"), sep = "\n", append = TRUE)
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

# Runs `lines` as run_child() does, in a child R whose library path starts
# with `lib` and which has the counting build installed there, attached, and
# live() giving its count of heap blocks. Install other packages into `lib`
# first for the child to load them too.
run_counting_child <- function(lines, lib = withr::local_tempdir(.local_envir = parent.frame())) {
  skip_under_valgrind()
  skip_without_counting_build()
  installed <- install_counting_build(lib)
  expect_identical(installed$status, 0L, info = installed$log)
  run_child(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
              "library(velmora)",
              "live <- function() .Call('live_blocks', PACKAGE = 'velmora')",
              lines))
}
