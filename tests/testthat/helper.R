# Independent decoders and encoders that the tests hold velmora's text
# against: jsonlite's, which testthat brings, so that these never skip where
# testthat runs.
decode <- function(text) jsonlite::base64_dec(text)
peer_encode <- function(x) gsub("[\r\n]", "", jsonlite::base64_enc(x))

# The input limit, and the length of its text.
input_limit <- velmora:::max_input_bytes
limit_chars <- as.integer(4 * input_limit / 3)
limit_text <- format(input_limit, big.mark = ",")
past_text <- format(input_limit + 1, big.mark = ",")

random_bytes <- function(n) as.raw(sample.int(256L, n, replace = TRUE) - 1L)

# Tests too heavy for a run under valgrind (the Makefile's valgrind target
# sets this).
skip_under_valgrind <- function() {
  skip_if(nzchar(Sys.getenv("VELMORA_UNDER_VALGRIND")), "too slow under valgrind")
}

# Installs a copy of the package in `dir` (so that its build never writes
# into the source tree) into `lib`, with the environment variables `env`
# ("NAME=value") set; gives R CMD INSTALL's status and output.
install_copy <- function(dir, lib, env = character()) {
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
                    env = c(paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))), env))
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

# Puts into `lib` the test build of velmora whose malloc, calloc, realloc
# and free go through fixtures/allocwatch.c (dev/build.sh --counting):
# `.Call("live_blocks", PACKAGE = "velmora")` then gives the number of heap
# blocks velmora's code holds, and VELMORA_TEST_REFUSE makes one kind of
# call fail (R's string allocation among them). The suites' scripts build it
# once per run and name its library in VELMORA_COUNTING_LIB; without that,
# it is built here, once per R process. Gives a status and a log, as
# install_copy() does. Needs the checkout and GNU ld's --wrap: Linux only.
install_counting_build <- function(lib) {
  built <- counting_build()
  if (built$status != 0L) return(built)
  linked <- file.symlink(file.path(built$lib, "velmora"), file.path(lib, "velmora"))
  list(status = if (linked) 0L else 1L, log = paste("linked the counting build from", built$lib))
}

counting_builds <- new.env()
counting_build <- function() {
  prebuilt <- Sys.getenv("VELMORA_COUNTING_LIB")
  if (nzchar(prebuilt)) return(list(status = 0L, lib = prebuilt))
  if (is.null(counting_builds$built)) {
    dest <- tempfile("counting")
    output <- suppressWarnings(system2("sh", c(shQuote(test_path("..", "..", "dev", "build.sh")), "--counting",
                                               shQuote(dest)), stdout = TRUE, stderr = TRUE))
    counting_builds$built <- list(status = attr(output, "status") %||% 0L, lib = file.path(dest, "lib"),
                                  log = paste(output, collapse = "\n"))
  }
  counting_builds$built
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Gives the path of `...` under tests/, skipping when it is not there: the
# tarball leaves out the fixtures that only a source checkout holds.
skip_without_checkout <- function(...) {
  path <- test_path("..", ...)
  skip_if_not(file.exists(path), paste0("tests/", file.path(...), " is only in the source checkout"))
  path
}

skip_without_counting_build <- function() {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not(file.exists(test_path("..", "..", "dev", "build.sh")), "the checkout is not available")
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

# The vignette's code blocks in `lang` ("c", "cpp", "cpp11", "rcpp"), put
# together in order: each language's blocks are one client source file, the
# text a reader copies from the page the browser shows.
vignette_code <- function(lang) {
  vignette <- c(test_path("..", "..", "vignettes", "capi.Rhtml"),
                system.file("doc", "capi.Rhtml", package = "velmora"))
  vignette <- vignette[file.exists(vignette)][1]
  skip_if(is.na(vignette), "the vignette source is not available")
  lines <- readLines(vignette)
  opens <- grep(sprintf("^<pre><code class=\"language-%s\">", lang), lines)
  closes <- grep("^</code></pre>$", lines)
  code <- unlist(lapply(opens, function(open) {
    block <- lines[open:(min(closes[closes > open]) - 1)]
    block[1] <- sub("^<pre><code[^>]*>", "", block[1])
    block
  }))
  gsub("&amp;", "&", gsub("&gt;", ">", gsub("&lt;", "<", code)), fixed = TRUE)
}
