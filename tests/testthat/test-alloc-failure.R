# The counting build of velmora: its allocations can be refused, and the
# heap blocks it holds can be counted.
test_that("when the buffer cannot be allocated, b64encode warns and returns NULL", {
  child <- run_counting_child(c(
    "try_encode <- function(refuse) {",
    "  Sys.setenv(VELMORA_TEST_REFUSE = refuse)",
    "  on.exit(Sys.unsetenv('VELMORA_TEST_REFUSE'))",
    "  warning <- NULL",
    "  value <- withCallingHandlers(b64encode(charToRaw('foobar')),",
    "    warning = function(w) { warning <<- conditionMessage(w); invokeRestart('muffleWarning') })",
    "  list(value = value, warning = warning, live = live())",
    "}",
    "res <- list(record = try_encode('malloc'), text = try_encode('realloc'),",
    "            after = try_encode(''))",
    # The functions on top of b64encode() turn its NULL into their error.
    "Sys.setenv(VELMORA_TEST_REFUSE = 'realloc')",
    "res$forms <- lapply(list(b64datauri, b64url, b64wrap), function(f)",
    "  tryCatch(suppressWarnings(f(charToRaw('foobar'))), velmora_error = function(e) class(e)))",
    "Sys.unsetenv('VELMORA_TEST_REFUSE')",
    "res$forms_live <- live()",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  for (what in c("record", "text")) {
    expect_null(res[[what]]$value, label = what)
    expect_identical(res[[what]]$warning, "Out of memory!", label = what)
    expect_identical(res[[what]]$live, 0L, label = what)
  }
  expect_identical(res$after, list(value = "Zm9vYmFy", warning = NULL, live = 0L))
  for (cls in res$forms)
    expect_identical(cls, c("velmora_out_of_memory", "velmora_error", "error", "condition"))
  expect_length(res$forms, 3)
  expect_identical(res$forms_live, 0L)
})

# A long text reaches R from velmora's buffer, under a cleanup that must free
# the buffer when R cannot allocate the string. R's vector heap is capped
# 16 MB above its current size (R keeps any cap below that without a word, so
# the child checks it took) and filled with ballast, so that R's own
# allocation of the 4 MB string fails while small ones still succeed.
test_that("when R cannot allocate a long text, R's error comes through and nothing leaks", {
  child <- run_counting_child(c(
    "x <- as.raw(rep_len(0:255, 3e6))",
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
  expect_identical(res$after, list(text = peer_encode(as.raw(rep_len(0:255, 3e6))), live = 0L))
})
