# The cpp11 and Rcpp client fixtures (tests/clientcpp11, tests/clientrcpp):
# an R error, a refused allocation and an interrupt that pass through
# velmora's C++ layer reach R as they were under each framework's own
# wrapper, and the framework's own jumps do so through velmora::entry().
# VELMORA_FRAMEWORK_LIB names a library whose cpp11 and Rcpp (CRAN's
# current ones, in the today's-R roots) come before the site's.

framework_fixtures <- c(cpp11 = "clientcpp11", Rcpp = "clientrcpp")
framework_lib <- Sys.getenv("VELMORA_FRAMEWORK_LIB")

# Puts the framework library first until the calling test ends; skips
# without `framework`.
local_framework <- function(framework, envir = parent.frame()) {
  if (nzchar(framework_lib)) withr::local_libpaths(framework_lib, action = "prefix", .local_envir = envir)
  skip_if_not_installed(framework)
  skip_if(framework == "Rcpp" && other_runtime(), "Rcpp's library is built against the other C++ runtime")
}

# Whether clients are built against libc++ and Rcpp's library against
# libstdc++, or the other way round: such a client crashes on Rcpp::stop()
# with no velmora in it, as Rcpp's library and it pass C++ strings.
other_runtime <- function() {
  makevars <- Sys.getenv("R_MAKEVARS_USER")
  client <- nzchar(makevars) && file.exists(makevars) && any(grepl("stdlib=libc\\+\\+", readLines(makevars)))
  built <- rcpp_libcxx()
  !is.na(built) && client != built
}

# Whether the Rcpp that `libs` give links libc++; NA when that cannot be told.
rcpp_libcxx <- function(libs = .libPaths()) {
  library <- list.files(system.file("libs", package = "Rcpp", lib.loc = libs), "^Rcpp[.]so$", full.names = TRUE)
  if (!length(library) || !nzchar(Sys.which("ldd"))) return(NA)
  needs <- suppressWarnings(system2("ldd", shQuote(library), stdout = TRUE, stderr = TRUE))
  any(grepl("libc\\+\\+[.]so", needs))
}

# The fixture of `framework` installed; gives the libraries a child puts first.
framework_fixture <- function(framework, envir = parent.frame()) {
  local_framework(framework, envir)
  c(install_fixture(framework_fixtures[[framework]]), if (nzchar(framework_lib)) framework_lib)
}

# A child's first lines: the fixture attached from `libs`; outcome(expr),
# the value of expr or its condition's class and message; custom(), an R
# error of a class of its own.
fixture_lines <- function(framework, libs) c(
  sprintf(".libPaths(c(%s, .libPaths()))", paste(deparse(libs), collapse = "")),
  sprintf("library(velmoraclient%s)", tolower(framework)),
  "outcome <- function(expr) tryCatch(list(value = expr),",
  "  condition = function(e) list(class = class(e), message = conditionMessage(e)))",
  "custom <- function() stop(errorCondition('a custom failure', class = 'custom'))")

simple_error <- c("simpleError", "error", "condition")
custom_error <- list(class = c("custom", "error", "condition"), message = "a custom failure")

for (framework in names(framework_fixtures)) {

  test_that(paste0(framework, ": an R error through its wrapper or through velmora::entry() reaches R as raised"), {
    libs <- framework_fixture(framework)
    child <- run_child(c(fixture_lines(framework, libs),
      "res <- list(nul = outcome(nul_string()), r = outcome(rawToChar(as.raw(c(97, 0, 98)))),",
      "  callback = outcome(call_back(custom)), returned = outcome(call_back(function() NULL)),",
      "  stop = outcome(plain('stop')), plain_callback = outcome(plain('callback', custom)),",
      "  held = outcome(plain('held')), live = live())",
      "saveRDS(res, commandArgs(TRUE)[1])"))
    expect_identical(child$status, 0L)
    res <- child$value
    expect_identical(res$nul, res$r)
    expect_identical(res$nul$class, simple_error)
    expect_identical(res$callback, custom_error)
    expect_identical(res$returned, list(value = "returned"))
    expect_identical(res$stop, list(class = simple_error, message = paste0(framework, "::stop() with 1 held")))
    expect_identical(res$plain_callback, custom_error)
    expect_identical(res$held, list(value = "held"))
    expect_identical(res$live, 0L)
  })

  # The address space is capped (ulimit -v's limit, set from inside the
  # child) once the text is held, with room for it and not for its copy.
  test_that(paste0(framework, ": R's refused allocation of a text's string is R's error"), {
    skip_on_os(c("windows", "mac", "solaris"))
    skip_if_not(nzchar(Sys.which("prlimit")), "no prlimit to cap the child's address space")
    libs <- framework_fixture(framework)
    child <- run_child(c(fixture_lines(framework, libs),
      "mapped <- function() 1024 * as.numeric(gsub('[^0-9]', '', grep('^VmSize', readLines('/proc/self/status'), value = TRUE)))",
      "cap <- function(bytes) system2('prlimit', c('--pid', Sys.getpid(), paste0('--as=', bytes, ':')))",
      "n <- 16e6",
      "refused <- outcome(big_string(n, function() cap(sprintf('%.0f', mapped() + n / 2))))",
      "cap('unlimited')",
      "res <- list(refused = refused, live = live(), after = nchar(big_string(n, function() NULL)))",
      "saveRDS(res, commandArgs(TRUE)[1])"))
    expect_identical(child$status, 0L)
    res <- child$value
    expect_identical(res$refused$class, simple_error)
    expect_match(res$refused$message, "^cannot allocate vector of size")
    expect_identical(res$live, 0L)
    expect_identical(res$after, 16000000L)
  })

  # Each of `rounds` builds in one child is interrupted once it has started:
  # the interrupt may come in any of the R calls the layer makes for it.
  test_that(paste0(framework, ": SIGINT mid-build is an interrupt and leaves nothing behind"), {
    skip_on_os("windows")
    skip_under_valgrind()
    skip_if_not(nzchar(Sys.which("perl")), "no perl to give the child R its SIGINT")
    libs <- framework_fixture(framework)
    rounds <- 20
    for (call in c("spin(started)", "plain('interrupt', started)")) {
      dir <- withr::local_tempdir()
      started <- file.path(dir, paste0("started", seq_len(rounds)))
      result_file <- file.path(dir, "result.rds")
      pid_file <- file.path(dir, "pid")
      script <- file.path(dir, "child.R")
      writeLines(c(fixture_lines(framework, libs),
        sprintf("res <- lapply(%s, function(path) {", paste(deparse(started), collapse = "")),
        "  started <- function() writeLines('started', path)",
        sprintf("  list(caught = tryCatch(%s, interrupt = function(i) class(i)), live = live())", call),
        "})",
        "res <- list(caught = unique(lapply(res, `[[`, 'caught')), live = sapply(res, `[[`, 'live'),",
        "  after = outcome(call_back(function() NULL)))",
        saving("res", result_file)), script)
      start_interruptible(script, pid_file)
      for (path in started) {
        for (i in 1:600) if (!file.exists(path)) Sys.sleep(0.05)
        if (!file.exists(path)) break
        tools::pskill(as.integer(readLines(pid_file)), tools::SIGINT)
      }
      for (i in 1:600) if (!file.exists(result_file)) Sys.sleep(0.1)
      if (!file.exists(result_file)) tools::pskill(as.integer(readLines(pid_file)))
      expect_true(file.exists(result_file), label = call)
      res <- readRDS(result_file)
      expect_identical(res$caught, list(c("interrupt", "condition")), label = call)
      expect_identical(res$live, rep(0L, rounds), label = paste(call, ": sentinels alive after each round"))
      expect_identical(res$after, list(value = "returned"), label = call)
    }
  })

  # A continuation kept from the collector per failing call would be a cons
  # cell each, and a token's value about 75 vector cells.
  test_that(paste0(framework, ": 20,000 failing calls leave the R heap as it was"), {
    skip_under_valgrind()
    libs <- framework_fixture(framework)
    child <- run_child(c(fixture_lines(framework, libs),
      "grown <- function(f) {",
      "  try(f(), silent = TRUE); gc(); before <- gc()[, 1]",
      "  for (i in 1:20000) try(f(), silent = TRUE)",
      "  gc(); gc()[, 1] - before",
      "}",
      "alone <- grown(function() stop('again'))",
      "failing <- list(nul = nul_string, callback = function() call_back(custom),",
      "  stop = function() plain('stop'), plain_callback = function() plain('callback', custom))",
      "saveRDS(lapply(failing, function(f) grown(f) - alone), commandArgs(TRUE)[1])"))
    expect_identical(child$status, 0L)
    for (case in names(child$value)) {
      expect_lt(child$value[[case]][["Ncells"]], 5000, label = paste(case, "cons cells"))
      expect_lt(child$value[[case]][["Vcells"]], 20000, label = paste(case, "vector cells"))
    }
  })

  # The fixture's two files include velmora's header and the framework's in
  # opposite orders; with link-time optimisation gcc compares their classes,
  # and it does see the split that different include paths would make.
  test_that(paste0(framework, ": velmora's headers make one choice in any include order and warn of nothing"), {
    skip_on_cran()
    skip_under_valgrind()
    skip_on_os(c("windows", "mac", "solaris"))
    is_gcc <- function(command) nzchar(Sys.which(command)) &&
      any(grepl("Free Software Foundation", suppressWarnings(system2(command, "--version", stdout = TRUE, stderr = TRUE))))
    cxx <- strsplit(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"), stdout = TRUE), " +")[[1]]
    # Where R builds C++ with another compiler, this build is gcc's alone.
    editions <- c("", 11, 14, 17, 20, 23)
    compilers <- if (is_gcc(cxx[1])) character() else sprintf("CXX%s = g++", editions)
    if (length(compilers)) cxx <- "g++"
    skip_if_not(is_gcc(cxx[1]), "link-time ODR checks need gcc")
    fixture <- skip_without_checkout(framework_fixtures[[framework]])
    # g++ builds against libstdc++: a framework library built by clang with
    # libc++ is not for it, and the site's is.
    libs <- framework_lib[nzchar(framework_lib) && !(framework == "Rcpp" && isTRUE(rcpp_libcxx(framework_lib)))]
    if (length(libs)) withr::local_libpaths(libs, action = "prefix")
    skip_if_not_installed(framework)
    skip_if(framework == "Rcpp" && isTRUE(rcpp_libcxx()), "Rcpp's library is built against libc++, which g++ does not use")
    lib <- withr::local_tempdir()
    makevars <- withr::local_tempfile()
    flags <- "-flto=2 -Wodr -Wall -Wextra"
    writeLines(c(compilers, sprintf("CXX%sFLAGS += %s", editions, flags), "LDFLAGS += -flto=2 -Wodr"), makevars)
    installed <- install_copy(fixture, lib, env = paste0("R_MAKEVARS_USER=", shQuote(makevars)))
    expect_identical(installed$status, 0L, info = installed$log)
    log <- strsplit(installed$log, "\n")[[1]]
    expect_true(any(grepl(flags, log, fixed = TRUE)), label = "the fixture built with the flags")
    expect_identical(grep("warning: .*(Wodr|lto-type-mismatch)|One Definition Rule", log, value = TRUE), character())
    expect_identical(grep("velmora/include/velmora/[^:]*:[0-9]+:[0-9]+: warning", log, value = TRUE), character())
    child <- run_child(c(fixture_lines(framework, c(lib, libs)),
                         "saveRDS(list(nul = outcome(nul_string())$class, stop = outcome(plain('stop'))$message), commandArgs(TRUE)[1])"))
    expect_identical(child$value, list(nul = simple_error, stop = paste0(framework, "::stop() with 1 held")))

    # The control: the framework's include path for one file only.
    dir <- withr::local_tempdir()
    source <- "#include <velmora/unwind.hpp>\nextern \"C\" SEXP f%s() { return velmora::entry([&] { return velmora::unwindprotect([&] { return R_NilValue; }); }); }"
    includes <- paste0("-I", c(R.home("include"), system.file("include", package = "velmora"),
                               system.file("include", package = framework)))
    for (part in 1:2) {
      writeLines(sprintf(source, part), file.path(dir, sprintf("%d.cpp", part)))
      system2(cxx[1], c(cxx[-1], "-fpic -O2 -flto=2", includes[if (part == 1) 1:3 else 1:2], "-c",
                        shQuote(file.path(dir, sprintf("%d.cpp", part))), "-o", shQuote(file.path(dir, sprintf("%d.o", part)))))
    }
    linked <- suppressWarnings(system2(cxx[1], c(cxx[-1], "-shared -flto=2 -Wodr", shQuote(file.path(dir, c("1.o", "2.o"))),
                                                 "-o", shQuote(file.path(dir, "split.so"))), stdout = TRUE, stderr = TRUE))
    expect_true(any(grepl("One Definition Rule", linked)), label = paste(linked, collapse = "\n"))
  })
}

# The vignette's cpp11 and Rcpp clients, each made a package as its reader
# would: the framework writes the registration, and the page is exact, and
# the label's own error reaches R.
test_that("the vignette's cpp11 and Rcpp clients run inside their frameworks", {
  skip_on_cran()
  skip_under_valgrind()
  for (lang in c("cpp11", "rcpp")) {
    framework <- c(cpp11 = "cpp11", rcpp = "Rcpp")[[lang]]
    local_framework(framework)
    if (lang == "cpp11") skip_if_not_installed("decor")
    name <- paste0("vignette", lang)
    pkg <- file.path(withr::local_tempdir(), name)
    dir.create(file.path(pkg, "src"), recursive = TRUE)
    dir.create(file.path(pkg, "R"))
    rcpp <- lang == "rcpp"
    writeLines(c(paste("Package:", name), "Version: 0.0.1", "Title: The Vignette's Client",
                 "Description: The vignette's client.", "License: MIT",
                 paste0("Imports: ", if (rcpp) "Rcpp, ", "velmora"),
                 paste0("LinkingTo: ", framework, ", velmora"), "NeedsCompilation: yes"),
               file.path(pkg, "DESCRIPTION"))
    writeLines(c(sprintf("useDynLib(%s, .registration = TRUE)", name), "importFrom(velmora, b64encode)",
                 if (rcpp) "importFrom(Rcpp, evalCpp)"),
               file.path(pkg, "NAMESPACE"))
    writeLines(vignette_code(lang), file.path(pkg, "src", "page.cpp"))
    if (lang == "cpp11") cpp11::cpp_register(pkg, quiet = TRUE) else Rcpp::compileAttributes(pkg)
    lib <- withr::local_tempdir()
    installed <- install_copy(pkg, lib)
    expect_identical(installed$status, 0L, info = installed$log)
    child <- run_child(c(
      sprintf(".libPaths(c(%s, .libPaths()))", paste(deparse(c(lib, framework_lib[nzchar(framework_lib)])), collapse = "")),
      sprintf("page <- get('page_%s', asNamespace('%s'))", lang, name),
      "images <- withr::with_seed(36, lapply(c(3e6, 10, 9e6, 7e6), function(n) as.raw(sample.int(256L, n, TRUE) - 1L)))",
      "res <- list(images = images, page = page(images, function(i) paste('image', i)),",
      "  failed = tryCatch(page(images, function(i) stop(errorCondition('no label', class = 'custom'))),",
      "                    custom = function(e) conditionMessage(e)))",
      "saveRDS(res, commandArgs(TRUE)[1])"))
    expect_identical(child$status, 0L, label = lang)
    res <- child$value
    img <- function(x, i) sprintf("<img src=\"data:image/png;base64,%s\" alt=\"image %d\">\n", peer_encode(x), i)
    want <- paste0("<html><body>\n", paste(mapply(img, res$images, seq_along(res$images)), collapse = ""),
                   "</body></html>\n")
    expect_gt(nchar(want), velmora:::buffer_limit)
    expect_identical(res$page, want, label = lang)
    expect_identical(res$failed, "no label", label = lang)
  }
})
