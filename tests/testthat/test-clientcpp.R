# A C++ package kept under tests/clientcpp owns velmora's buffers through
# <velmora/buffer.hpp>: velmora::buffer, its appends, unwindprotect() and
# entry(). It builds in R's default C++ edition; that the layer is also
# C++11-clean is test-header.R's to show.

test_that("the C++ layer owns, appends, encodes and reports drops", {
  lib <- install_fixture("clientcpp")
  bytes <- random_bytes(30001)
  # The room left in a text's first buffer when a base64 append reaches it:
  # none, less than one group's text, one group's and more, not a multiple of 4.
  split_rooms <- c(0, 3, 4, 7, 402)
  saveRDS(bytes, bytes_file <- withr::local_tempfile(fileext = ".rds"))
  child <- run_child(c(
    sprintf("library(velmoraclientcpp, lib.loc = %s)", deparse(lib)),
    sprintf("bytes <- readRDS(%s)", deparse(bytes_file)),
    "res <- list(behaviour = behaviour(), text = textbehaviour(), held = hold('ok', 'velmora'),",
    "  encoded = lapply(list(raw(0), bytes[1], bytes[1:2], bytes), encode, unit = 7),",
    "  fits = nchar(encode(raw(velmora:::buffer_limit / 4 * 3), 1024)),  # exactly the buffer's limit of text",
    "  toolong = tryCatch({ encode(raw(velmora:::buffer_limit / 4 * 3 + 1), 1024); 'encoded' }, error = conditionMessage),",
    sprintf("  split = lapply(%s, textsplit, x = bytes[1:1000]))", deparse(split_rooms)),
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_true(all(res$behaviour), label = paste(names(which(!res$behaviour)), collapse = ", "))
  expect_length(res$behaviour, 12)
  # A text past one buffer: every case but the refused one, which needs
  # the counting build (below).
  expect_true(all(res$text[names(res$text) != "refused"]), label = paste(names(which(!res$text)), collapse = ", "))
  expect_length(res$text, 11)
  expect_identical(res$held, paste0("<velmora>", peer_encode(charToRaw("velmora"))))
  expect_identical(unlist(res$encoded),
                   vapply(list(raw(0), bytes[1], bytes[1:2], bytes), peer_encode, ""))
  expect_identical(res$fits, as.integer(velmora:::buffer_limit))
  expect_identical(res$toolong, "the text does not fit velmora's buffer")
  # Split between two buffers, the text goes in whole groups: each buffer's
  # holds as many as fit, and decodes to bytes that end on a group.
  for (i in seq_along(split_rooms)) {
    parts <- res$split[[i]]
    room <- split_rooms[i]
    label <- paste("room", room)
    expect_length(parts, 2)
    if (length(parts) != 2) next
    expect_identical(nchar(parts[1]), as.integer(room %/% 4 * 4), label = label)
    expect_identical(nchar(parts) %% 4L, c(0L, 0L), label = label)
    expect_identical(decode(parts[1]), bytes[seq_len(room %/% 4 * 3)], label = label)
    expect_identical(paste0(parts, collapse = ""), peer_encode(bytes[1:1000]), label = label)
  }
})

# A dropped append sticks, so that a page checked once, at its end, cannot
# pass with an image missing; room() names the image that does not fit.
test_that("a page with a dropped image reports failure at its end", {
  lib <- install_fixture("clientcpp")
  child <- run_child(c(
    sprintf("library(velmoraclientcpp, lib.loc = %s)", deparse(lib)),
    "small <- as.raw(seq_len(50000) %% 256)",
    "res <- list(whole = html_page(list(small, small[1:7])),",
    "  onedropped = html_page(list(small, raw(velmora:::max_input_bytes), small)),",
    "  many = html_page(rep(list(small), 260)))",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value
  small <- as.raw(seq_len(50000) %% 256)
  img <- function(x) paste0("<img src=\"data:image/png;base64,", peer_encode(x), "\">\n")
  expect_identical(res$whole, list(TRUE, TRUE, 0L, 0L,
                                   paste0("<html><body>\n", img(small), img(small[1:7]), "</body></html>\n")))
  # The page, its last append, the first image dropped, the first too large.
  expect_identical(res$onedropped, list(FALSE, FALSE, 2L, 2L, NULL))
  expect_identical(res$many, list(FALSE, FALSE, 252L, 252L, NULL))
})

# putbase64() writes through the kernel the fixture's own library picked.
test_that("putbase64() writes b64encode()'s text through its machine's kernel", {
  lib <- install_fixture("clientcpp")
  expect_kernel_tails(lib, "velmoraclientcpp", "function(x) encode(x, 64)")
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

  # Every member, on the same build: a move assignment that leaks the
  # target's buffer or leaves the source owning its own (released twice),
  # a refused record that is not an exception. The collector runs between
  # calls, and under gctorture() between every two allocations, so that
  # a continuation left unprotected across unwindprotect() calls is
  # collected while in use.
  child <- run_child(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "library(velmoraclientcpp)",
    "live <- function() .Call('live_blocks', PACKAGE = 'velmora')",
    "refused <- function(call) {",
    "  Sys.setenv(VELMORA_TEST_REFUSE = call); on.exit(Sys.unsetenv('VELMORA_TEST_REFUSE'))",
    "  newbuffer()",
    "}",
    "counted <- function(f) { value <- f(); gc(); list(value = value, live = live()) }",
    "res <- list(behaviour = counted(behaviour), again = counted(behaviour),",
    "  malloc = counted(function() refused('malloc')), realloc = counted(function() refused('realloc')),",
    "  allowed = counted(newbuffer),",
    "  text = counted(function() {",
    "    on.exit(Sys.unsetenv('VELMORA_TEST_REFUSE'))",
    "    textbehaviour(function() Sys.setenv(VELMORA_TEST_REFUSE = 'malloc'))",
    "  }))",
    "gctorture(TRUE)",
    "tortured <- list(nested = tryCatch(jump('nested', function() stop('boom')), error = conditionMessage),",
    "  catch = tryCatch(jump('catch', function() stop('boom')), error = conditionMessage),",
    "  destructor = jump('destructor', function() 'returned'),",
    "  held = hold('ok', 'gc'), page = html_page(list(as.raw(1:5), as.raw(6:9)))[[5]])",
    "gctorture(FALSE)",
    "res$tortured <- counted(function() tortured)",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value
  for (case in c("behaviour", "again"))
    expect_true(all(res[[case]]$value), label = paste(case, names(which(!res[[case]]$value)), collapse = ", "))
  expect_identical(res$malloc$value, "bad_alloc")
  expect_identical(res$realloc$value, "dropped")
  expect_identical(res$allowed$value, "made")
  expect_true(all(res$text$value), label = paste("text:", paste(names(which(!res$text$value)), collapse = ", ")))
  expect_identical(res$tortured$value, list(
    nested = "boom", catch = "boom", destructor = "returned",
    held = paste0("<gc>", peer_encode(charToRaw("gc"))),
    page = paste0("<html><body>\n", paste0("<img src=\"data:image/png;base64,", peer_encode(as.raw(1:5)),
                  "\">\n<img src=\"data:image/png;base64,", peer_encode(as.raw(6:9)), "\">\n"),
                  "</body></html>\n")))
  for (case in names(res))
    expect_identical(res[[case]]$live, 0L, label = case)
})

# Each unwindprotect() call has a continuation of its own: an R jump that
# unwinds C++ frames must reach R with its own value, also when another R
# call completes before entry() resumes it (a nested unwindprotect(), a
# clean-up in a catch block or a destructor that calls R).
test_that("every R jump through the C++ layer resumes with its own value", {
  lib <- install_fixture("clientcpp")
  child <- run_child(c(
    sprintf("library(velmoraclientcpp, lib.loc = %s)", deparse(lib)),
    "cases <- alist(",
    "  tryCatch = tryCatch(jump(where, function() stop('boom')), error = conditionMessage),",
    "  try = { r <- try(jump(where, function() stop('boom')), silent = TRUE)",
    "          if (inherits(r, 'try-error')) conditionMessage(attr(r, 'condition')) else 'not caught' },",
    "  expect_error = tryCatch({ testthat::expect_error(jump(where, function() stop('boom')), 'boom'); 'caught' },",
    "                          expectation_failure = conditionMessage),",
    "  restart = withRestarts(jump(where, function() invokeRestart('done', 42)), done = function(v) v),",
    "  callCC = callCC(function(k) jump(where, function() k(7))),",
    "  value = jump(where, function() 'returned'))",
    "# A jump that goes astray fails its own case only.",
    "run <- function(where) lapply(cases, function(case) tryCatch(eval(case),",
    "  error = function(e) paste('escaped:', conditionMessage(e))))",
    "res <- lapply(c(nested = 'nested', catch = 'catch', destructor = 'destructor'), run)",
    "res$throw <- tryCatch(jump('throw', NULL), error = conditionMessage)",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  want <- list(tryCatch = "boom", try = "boom", expect_error = "caught", restart = 42,
               callCC = 7, value = "returned")
  for (where in c("nested", "catch", "destructor"))
    expect_identical(child$value[[where]], want, label = where)
  expect_identical(child$value$throw, "thrown inside")
})

# velmora::unwind is no std::exception: C++ code's everyday catch of one
# lets an R error and a real interrupt through to R's handlers, and a
# continuation that the catch would have kept from the collector is not
# left behind, however many errors pass.
test_that("a catch of std::exception swallows neither an R error nor an interrupt", {
  lib <- install_fixture("clientcpp")
  child <- run_child(c(
    sprintf("library(velmoraclientcpp, lib.loc = %s)", deparse(lib)),
    "interrupt <- function() { tools::pskill(Sys.getpid(), tools::SIGINT); Sys.sleep(10); 'slept' }",
    "res <- list(error = tryCatch(swallow(function() stop('boom')), error = conditionMessage),",
    "  value = swallow(function() 'returned'),",
    "  interrupt = if (.Platform$OS.type == 'unix')",
    "    tryCatch(swallow(interrupt), interrupt = function(e) 'interrupted') else 'interrupted')",
    "# Cons cells that 5000 errors leave behind, through the catch and in R alone.",
    "grown <- function(f) {",
    "  try(f(), silent = TRUE); gc(); before <- gc()[1, 1]",
    "  for (i in 1:5000) try(f(), silent = TRUE)",
    "  gc(); gc()[1, 1] - before",
    "}",
    "res$grown <- grown(function() swallow(function() stop('again'))) - grown(function() stop('again'))",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  expect_identical(child$value[c("error", "value", "interrupt")],
                   list(error = "boom", value = "returned", interrupt = "interrupted"))
  expect_lt(child$value$grown, 5000)
})

# Once an entry has returned, nothing of the C++ layer's keeps its result
# (or a jump's value) from the collector: the 16 MiB text of the largest
# input is freed as it is after velmora::b64encode(), and so is a 16 MB
# value that a restart carried through the C++ frames.
test_that("an entry's result is not kept alive after it returns", {
  skip_under_valgrind()
  lib <- install_fixture("clientcpp")
  child <- run_child(c(
    sprintf("library(velmoraclientcpp, lib.loc = %s)", deparse(lib)),
    "used <- function() { gc(); sum(gc()[, 2]) }  # Mb",
    "x <- raw(velmora:::max_input_bytes)",
    "y <- velmora::b64encode(x); rm(y); peer <- used()",
    "y <- encode(x, 1024); rm(y); layer <- used()",
    "try(withRestarts(jump('nested', function() invokeRestart('done', strrep('y', 16e6))),",
    "                 done = function(value) NULL), silent = TRUE)",
    "jumped <- used()",
    "saveRDS(c(layer = layer - peer, jumped = jumped - peer), commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  expect_lt(child$value[["layer"]], 8)
  expect_lt(child$value[["jumped"]], 8)
})

# The C++ layer leaves nothing in a client's export table: nothing that a
# second library could bind to, and no GNU unique symbol, which would keep
# dlclose() from unloading the library. So a library rebuilt at the same
# path and loaded again runs its new code, as in devtools::load_all().
test_that("a client library exports nothing of the header's and can be reloaded", {
  skip_on_cran()
  skip_on_os(c("windows", "mac", "solaris"))
  lib <- install_fixture("clientcpp")
  if (nzchar(Sys.which("nm"))) {
    symbols <- system2("nm", c("-DC", "--defined-only", shQuote(fixture_dll(lib, "velmoraclientcpp"))),
                       stdout = TRUE)
    expect_false(any(grepl("velmora::| velmora[a-z]*\\(| u ", symbols)),
                 label = paste(grep("velmora::| velmora[a-z]*\\(| u ", symbols, value = TRUE), collapse = "\n"))
    expect_true(any(grepl("R_init_velmoraclientcpp", symbols)))
  }
  source_file <- file.path(skip_without_checkout("clientcpp"), "src", "clientcpp.cpp")
  child <- run_child(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "loadNamespace('velmora')",
    "dir <- tempfile('reload'); dir.create(dir)",
    sprintf("file.copy(%s, dir)", deparse(source_file)),
    "so <- file.path(dir, paste0('velmoraclientcpp', .Platform$dynlib.ext))",
    "build <- function(generation) {",
    "  unlink(list.files(dir, '[.]o$', full.names = TRUE))",
    "  flags <- sprintf(\"PKG_CPPFLAGS='-I\\\"%s\\\" -DCLIENT_GENERATION=%d'\",",
    "                   system.file('include', package = 'velmora'), generation)",
    "  system2(file.path(R.home('bin'), 'R'), c('CMD', 'SHLIB', '-o', shQuote(so),",
    "          shQuote(file.path(dir, 'clientcpp.cpp'))), env = flags, stdout = FALSE, stderr = FALSE)",
    "}",
    "run <- function() {",
    "  dyn.load(so)",
    "  g <- .Call('C_generation', PACKAGE = 'velmoraclientcpp')",
    "  dyn.unload(so)",
    "  g",
    "}",
    "res <- list(build(1), run(), build(2), run())",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  expect_identical(child$value, list(0L, 1L, 0L, 2L))
})

# velmora::ready(api) fills the binding it is given, also when another was
# bound after it, so that workers calling through it never meet a stand-in.
test_that("ready() fills the binding it is given once velmora is loaded", {
  lib <- install_fixture("clientcpp")
  child <- run_child(c(
    sprintf("dyn.load(%s)", deparse(fixture_dll(lib, "velmoraclientcpp"))),
    "ready <- function() tryCatch(.Call('C_ready', PACKAGE = 'velmoraclientcpp'), error = conditionMessage)",
    "destroyed <- function() .Call('C_destroyed', PACKAGE = 'velmoraclientcpp')",
    "res <- list(before = ready(), unwound = destroyed())",
    "invisible(loadNamespace('velmora'))",
    "res$after <- ready()",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  expect_match(child$value$before, "velmora's C API: bufnew() was not found", fixed = TRUE)
  # The entry's C++ frame unwound before the stand-in's error reached R.
  expect_identical(child$value$unwound, 1L)
  expect_true(child$value$after)
})
