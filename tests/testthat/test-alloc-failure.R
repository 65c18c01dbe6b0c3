# The counting build of velmora: its allocations can be refused, and the
# heap blocks it holds can be counted.
# A list's texts go through one buffer, made once its elements are checked:
# a refusal is NULL and the warning for the whole list.
test_that("when the buffer cannot be allocated, b64encode warns and returns NULL, for a vector and a list", {
  child <- run_counting_child(c(
    "try_encode <- function(refuse, x = charToRaw('foobar')) {",
    "  Sys.setenv(VELMORA_TEST_REFUSE = refuse)",
    "  on.exit(Sys.unsetenv('VELMORA_TEST_REFUSE'))",
    "  warning <- NULL",
    "  value <- withCallingHandlers(b64encode(x),",
    "    warning = function(w) { warning <<- conditionMessage(w); invokeRestart('muffleWarning') })",
    "  list(value = value, warning = warning, live = live())",
    "}",
    "xs <- list(charToRaw('foobar'), NULL, raw(3000))",
    "res <- list(record = try_encode('malloc'), text = try_encode('realloc'),",
    "            after = try_encode(''),",
    "            list_record = try_encode('malloc', xs), list_text = try_encode('realloc', xs),",
    "            list_after = try_encode('', xs),",
    "            empty = lapply(c('malloc', 'realloc'), try_encode, list()),",
    "            nulls = lapply(c('malloc', 'realloc'), try_encode, list(a = NULL, b = raw(0))))",
    # A wrong type is refused before anything is allocated.
    "res$refused <- list(lapply(list(1:3, list(raw(3000), NULL, 1:3)), function(x)",
    "  tryCatch(b64encode(x), error = function(e) class(e))), live())",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  for (what in c("record", "text", "list_record", "list_text")) {
    expect_null(res[[what]]$value, label = what)
    expect_identical(res[[what]]$warning, "Out of memory!", label = what)
    expect_identical(res[[what]]$live, 0L, label = what)
  }
  expect_identical(res$after, list(value = "Zm9vYmFy", warning = NULL, live = 0L))
  expect_identical(res$list_after, list(value = c("Zm9vYmFy", NA, peer_encode(raw(3000))), warning = NULL, live = 0L))
  # Empty texts need no buffer, so no refusal touches them.
  expect_identical(res$empty, rep(list(list(value = character(0), warning = NULL, live = 0L)), 2))
  expect_identical(res$nulls, rep(list(list(value = c(a = NA, b = ""), warning = NULL, live = 0L)), 2))
  invalid <- c("velmora_invalid_argument", "velmora_error", "error", "condition")
  expect_identical(res$refused, list(list(invalid, invalid), 0L))
})

# R checks its protect stack after a .Call evaluated at top level and prints
# "Warning: stack imbalance in '.Call'" to its message stream, which no
# handler sees: each refusal runs as a top-level call of its own, with that
# stream sunk into a text connection.
test_that("a refused buffer leaves R's protect stack as it found it", {
  refusals <- c("malloc", "realloc")
  inputs <- c("charToRaw('foobar')", "as.raw(1:200)", "list(charToRaw('foobar'), NULL, raw(3000))")
  calls <- unlist(lapply(refusals, function(refuse) c(
    sprintf("Sys.setenv(VELMORA_TEST_REFUSE = '%s')", refuse),
    sprintf("refused <- c(refused, is.null(.Call(velmora:::C_b64encode, %s)))", inputs),
    "Sys.unsetenv('VELMORA_TEST_REFUSE')")))
  child <- run_counting_child(c(
    "refused <- logical()",
    "messages <- textConnection('said', 'w')",
    "sink(messages, type = 'message')",
    calls,
    "sink(type = 'message')",
    "close(messages)",
    "saveRDS(list(refused = refused, said = said, live = live()), commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_identical(res$refused, rep(TRUE, length(refusals) * length(inputs)))
  expect_false(any(grepl("stack imbalance", res$said)), label = paste(res$said, collapse = "\n"))
  expect_identical(sum(grepl("Out of memory!", res$said)), length(refusals) * length(inputs))
  expect_identical(res$live, 0L)
})

# The functions on top of b64encode() turn its NULL into their error, and
# its warning never reaches the caller, whose tryCatch(warning = ) would
# otherwise take it and never see the error.
test_that("when the buffer cannot be allocated, each form raises only velmora_out_of_memory", {
  # Every form, each export but b64encode() and b64stream(), on one input
  # and on a list; then the arguments that take another way through them.
  forms <- lapply(setdiff(getNamespaceExports("velmora"), c("b64encode", "b64stream")), as.name)
  calls <- c(lapply(forms, function(f) as.call(list(f, quote(x)))),
             lapply(forms, function(f) as.call(list(f, quote(xs)))),
             alist(b64datauri(file = path), b64datauri(file = c(path, path)), b64url(x, pad = TRUE),
                   b64url(xs, pad = TRUE), b64wrap(long)))
  sizes <- c(rep(c(6, 3000), each = length(forms)), 6, 6, 6, 3000, 200)
  child <- run_counting_child(c(
    "x <- charToRaw('foobar')",
    "long <- as.raw(0:199)",
    "xs <- list(x, NULL, raw(3000))",
    "path <- tempfile(fileext = '.png')",
    "writeBin(x, path)",
    sprintf("calls <- as.list(quote(%s))[-1]", paste(deparse(calls), collapse = "")),
    "caught <- function(call) tryCatch(eval(call), warning = function(w) paste('warning:', conditionMessage(w)),",
    "  velmora_error = function(e) list(class = class(e), call = conditionCall(e), size = e$size))",
    "res <- lapply(c('malloc', 'realloc'), function(refuse) {",
    "  Sys.setenv(VELMORA_TEST_REFUSE = refuse)",
    "  on.exit(Sys.unsetenv('VELMORA_TEST_REFUSE'))",
    "  list(caught = lapply(calls, caught), live = live())",
    "})",
    "res$after <- lapply(calls, eval)",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  # Lines are cut into one block of their own, which malloc() makes: with
  # realloc() refused, they come whole.
  cuts <- vapply(calls, identical, NA, quote(b64wrap(long)))
  for (k in 1:2) {
    refused <- res[[k]]
    for (i in seq_along(calls)) {
      if (cuts[i] && k == 2) {
        expect_identical(refused$caught[[i]], res$after[[i]])
        next
      }
      expect_identical(refused$caught[[i]],
                       list(class = c("velmora_out_of_memory", "velmora_error", "error", "condition"),
                            call = calls[[i]], size = sizes[i]), label = deparse(calls[[i]]))
    }
    expect_identical(refused$live, 0L)
  }
  x <- charToRaw("foobar")
  long <- as.raw(0:199)
  xs <- list(x, NULL, raw(3000))
  path <- withr::local_tempfile(fileext = ".png")
  writeBin(x, path)
  expect_identical(res$after, lapply(calls, eval, environment()))
})

# A long text reaches R from velmora's buffer, under a cleanup that must free
# the buffer when R cannot allocate the string. full_heap_child() runs
# b64encode(x), x made by the R code `x`, in a child whose vector heap is
# capped 16 MB above its current size (R keeps any cap below that without a
# word, so the child checks it took) and filled with ballast, so that R's
# own allocation of a 4 MB string fails while small ones still succeed;
# it checks R's error and that nothing leaked, and gives the text and the
# blocks held once the heap is free again.
full_heap_child <- function(x) {
  child <- run_counting_child(c(
    paste("x <-", x),
    # A first call loads what it needs; its text must be gone before the
    # failing calls, or R would find the string in its cache.
    "invisible(b64encode(x))",
    "limit <- gc()[2, 4] + 16",
    "invisible(mem.maxVSize(limit))",
    "ballast <- list()",
    "repeat {",
    "  chunk <- tryCatch(raw(2^20), error = function(e) NULL)",
    "  if (is.null(chunk)) break",
    "  ballast[[length(ballast) + 1]] <- chunk",
    "}",
    "res <- list(limited = mem.maxVSize() == limit, ballast = length(ballast),",
    "  errors = unique(vapply(1:50, function(i) tryCatch({ b64encode(x); '' }, error = conditionMessage), '')),",
    "  live = live())",
    "rm(ballast)",
    "invisible(mem.maxVSize(Inf))",
    "res$after <- list(text = b64encode(x), live = live())",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_true(res$limited)
  expect_gt(res$ballast, 0)
  # R 4.2 says "vector memory exhausted (limit reached?)"; later versions
  # name the limit.
  expect_length(res$errors, 1)
  expect_match(res$errors, "^vector memory (exhausted|limit of .* reached)")
  expect_identical(res$live, 0L)
  res$after
}

test_that("when R cannot allocate a long text, R's error comes through and nothing leaks", {
  after <- full_heap_child("as.raw(rep_len(0:255, 3e6))")
  expect_identical(after, list(text = peer_encode(as.raw(rep_len(0:255, 3e6))), live = 0L))
})

# R's out-of-memory error raised from inside R's string allocation, as it
# would be if the heap were exhausted there: the short texts, which reach R
# from a copy on the stack, must have released the buffer before it, and the
# long ones, and a list's, have their cleanup. 192 bytes give 256
# characters, the longest short text.
test_that("when R's string allocation fails, at any length, R's error comes through and nothing leaks", {
  lengths <- c(1, 2, 3, 191, 192, 193, 3000)
  child <- run_counting_child(c(
    sprintf("lengths <- c(%s)", paste(lengths, collapse = ", ")),
    "Sys.setenv(VELMORA_TEST_REFUSE = 'mkchar')",
    "res <- lapply(lengths, function(n) list(",
    "  error = tryCatch({ b64encode(as.raw(seq_len(n) %% 251)); '' }, error = conditionMessage),",
    "  live = live()))",
    "res$list <- list(error = tryCatch({ b64encode(lapply(lengths, function(n) as.raw(seq_len(n) %% 251))); '' },",
    "  error = conditionMessage), live = live())",
    "Sys.unsetenv('VELMORA_TEST_REFUSE')",
    "res$after <- list(text = b64encode(as.raw(seq_len(192) %% 251)), live = live())",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  for (i in seq_along(lengths)) {
    expect_identical(res[[i]], list(error = "vector memory exhausted (limit reached?)", live = 0L),
                     label = sprintf("%d bytes", lengths[i]))
  }
  expect_identical(res$list, list(error = "vector memory exhausted (limit reached?)", live = 0L))
  expect_identical(res$after, list(text = peer_encode(as.raw(seq_len(192) %% 251)), live = 0L))
})

# The short first element's string is made, and the long second one's is
# not: R's own error midway through the list, with the list's buffer (room
# for 4 MB) to be freed.
test_that("when R's heap runs out midway through a list, R's error comes through and nothing leaks", {
  after <- full_heap_child("list(as.raw(1:30), as.raw(rep_len(0:255, 3e6)), as.raw(31:60))")
  xs <- list(as.raw(1:30), as.raw(rep_len(0:255, 3e6)), as.raw(31:60))
  expect_identical(after, list(text = vapply(xs, peer_encode, ""), live = 0L))
})
