# nm, configure and child processes find nothing that memcheck would: the
# file is left out under valgrind.
skip_under_valgrind()

library_path <- function() {
  file.path(system.file("libs", package = "velmora"),
            paste0("velmora", .Platform$dynlib.ext))
}

# The C compiler R builds packages with, as a command and its arguments.
r_cc <- function() {
  cc <- trimws(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"), stdout = TRUE))
  strsplit(cc, " ")[[1]]
}

# The names of the C API as the installed binding.h lists them in
# VELMORA_API, expanded by the compiler.
api_names <- function() {
  cc <- r_cc()
  skip_if(length(cc) == 0, "no C compiler")
  src <- withr::local_tempfile(fileext = ".c")
  writeLines(c("#include <velmora/binding.h>",
               "#define VELMORA_NAME(name, attributes) velmoraname:name",
               "VELMORA_API(VELMORA_NAME)"), src)
  out <- system2(cc[1], c(cc[-1], "-E", paste0("-I", shQuote(system.file("include", package = "velmora"))),
                          paste0("-I", shQuote(R.home("include"))), shQuote(src)), stdout = TRUE)
  expect_null(attr(out, "status"))
  names <- regmatches(out, gregexpr("velmoraname:[A-Za-z0-9_]+", out))
  names <- sub("velmoraname:", "", unlist(names), fixed = TRUE)
  expect_gt(length(names), 0)
  names
}

# On ELF the version script that configure writes keeps everything else out,
# whatever a C++ runtime brings in (libc++ adds __bss_start, _edata and
# _end); on macOS hidden visibility does. Windows builds take their exports
# from src/velmora-win.def; `make cross` checks a DLL built that way.
test_that("the library exports exactly the functions of binding.h's VELMORA_API", {
  skip_on_cran()
  skip_on_os(c("windows", "solaris"))
  skip_if(Sys.which("nm") == "", "nm is not available")
  mac <- Sys.info()[["sysname"]] == "Darwin"
  flags <- if (mac) c("-g", "-U") else c("-D", "--defined-only")
  out <- system2("nm", c(flags, shQuote(library_path())), stdout = TRUE)
  symbols <- sort(sub(if (mac) "^.* _" else "^.* ", "", out))
  expect_identical(symbols, sort(api_names()))
})

# A checkout or tarball made on Windows may hold src/velmora-win.def with
# CRLF line endings: configure must write the same names into the version
# script as `./configure --exports` gives for the checkout's own file.
test_that("configure reads the export list whatever its line endings", {
  skip_on_cran()
  skip_on_os(c("windows", "solaris"))
  root <- test_path("..", "..")
  skip_if_not(file.exists(file.path(root, "configure")), "configure is only in the package sources")
  def <- readLines(file.path(root, "src", "velmora-win.def"))
  exports <- withr::with_dir(root, system2("sh", c("configure", "--exports"), stdout = TRUE))
  expect_gt(length(exports), 0)
  endings <- c(lf = "\n", crlf = "\r\n")
  for (name in names(endings)) {
    ending <- endings[[name]]
    work <- withr::local_tempdir()
    dir.create(file.path(work, "src"))
    file.copy(file.path(root, "configure"), work)
    file.copy(file.path(root, "src", "Makevars.in"), file.path(work, "src"))
    writeBin(charToRaw(paste0(def, ending, collapse = "")), file.path(work, "src", "velmora-win.def"))
    status <- withr::with_dir(work, system2("sh", "configure", stdout = FALSE, stderr = FALSE,
                                            env = paste0("R_HOME=", shQuote(R.home()))))
    expect_identical(status, 0L, label = name)
    ver <- file.path(work, "src", "velmora.ver")
    skip_if_not(file.exists(ver), "the linker takes no version script")
    listed <- sub("^    ([A-Za-z0-9_]+);$", "\\1", grep("^    [A-Za-z0-9_]+;$", readLines(ver), value = TRUE))
    expect_identical(sort(listed), sort(exports), label = name)
    expect_false(any(grepl("\r", readLines(ver), fixed = TRUE)), label = name)
  }
})

# A child process that loads the installed library and breaks the buffer
# precondition: the package is compiled with -DNDEBUG, yet the check must hold.
test_that("a NULL buffer or a zero unit ends the process with the assertion", {
  skip_on_cran()
  skip_on_os(c("windows", "mac"))
  cc <- r_cc()
  skip_if(length(cc) == 0, "no C compiler")
  src <- tempfile(fileext = ".c")
  exe <- tempfile()
  writeLines(c(
    "#include <dlfcn.h>",
    "#include <stdio.h>",
    "#include <string.h>",
    "typedef struct { void *s; size_t fill, capacity, unit; } rec;",
    "int main(int argc, char **argv) {",
    "  void *lib = dlopen(argv[1], RTLD_NOW);",
    "  if (!lib) { fprintf(stderr, \"%s\\n\", dlerror()); return 3; }",
    "  rec zero = {0, 0, 0, 0};",
    "  rec *buf = strcmp(argv[3], \"null\") == 0 ? NULL : &zero;",
    "  void *f = dlsym(lib, argv[2]);",
    "  if (strcmp(argv[2], \"bufputc\") == 0) ((void (*)(rec *, int)) f)(buf, 'x');",
    "  if (strcmp(argv[2], \"bufgrow\") == 0) ((int (*)(rec *, size_t)) f)(buf, 1);",
    "  if (strcmp(argv[2], \"bufcstr\") == 0) ((char *(*)(rec *)) f)(buf);",
    "  return 0;",
    "}"
  ), src)
  status <- system2(cc[1], c(cc[-1], "-o", exe, src, "-ldl"))
  skip_if(status != 0, "could not build the child program")

  for (fun in c("bufputc", "bufgrow", "bufcstr")) {
    for (how in c("null", "zero")) {
      err <- tempfile()
      status <- suppressWarnings(system2(exe, c(shQuote(library_path()), fun, how),
                                         stdout = FALSE, stderr = err))
      report <- paste(readLines(err), collapse = "\n")
      expect_true(status != 0, label = paste(fun, how))
      expect_match(report, "buf && buf->unit", fixed = TRUE, label = paste(fun, how))
      expect_match(report, "buffer", label = paste(fun, how))
    }
  }
})
