# A small package kept under tests/client uses velmora's C API as the vignette
# tells package authors to: velmorabind() from the installed binding header,
# every buffer held under R_ExecWithCleanup(), b64encode() for bulk encoding.
# Its calls reach every member of the binding, each checked by what it does,
# so that a member filled with the wrong function fails here.

# The client's library, installed by install_fixture() (helper-fixture.R).
install_client <- function(counting = FALSE) install_fixture("client", counting)
client_library_path <- function(lib) fixture_dll(lib, "velmoraclient")

test_that("a client resolves the whole C API in one call and uses it", {
  lib <- install_client()
  bytes <- random_bytes(100003)
  saveRDS(bytes, bytes_file <- withr::local_tempfile(fileext = ".rds"))
  child <- run_child(c(
    sprintf("library(velmoraclient, lib.loc = %s)", deparse(lib)),
    sprintf("bytes <- readRDS(%s)", deparse(bytes_file)),
    "res <- list(missing = missing_function(),",
    "  g = greeting('velmora', 42L),",
    "  b = c(encode_block(charToRaw('Man'), 3L), encode_block(charToRaw('Ma'), 2L),",
    "        encode_block(charToRaw('Man'), 1L)),",
    "  uri = data_uri(bytes, 'application/octet-stream'),",
    "  short = lapply(list(raw(0), as.raw(1), as.raw(1:2)), data_uri, type = 't'),",
    "  none = collect(function(i) stop('never called'), 0L),",
    "  joined = collect(function(i) strrep(letters[i], i), 6L),",
    "  past = tryCatch(data_uri(raw(velmora:::max_input_bytes + 1), 't'), warning = conditionMessage),",
    "  steps = buffer_steps(c(0x146, 0x6f, 0x6f, 0x62, 0x61, 0x172), 3))",
    "gctorture(TRUE)",
    "res$tortured <- list(greeting('gc', 1L), data_uri(as.raw(0:9), 't'),",
    "                     collect(function(i) 'ab', 3L))",
    "gctorture(FALSE)",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_null(res$missing)
  expect_identical(res$g[[1]], "velmora #42!")
  expect_identical(res$g[[2]], 0L)                 # starts with "Hello, "
  expect_identical(res$g[[3]], utf8ToInt("l") - utf8ToInt("p"))
  expect_identical(res$g[[4]], nchar("velmora #42!") + 0)
  expect_identical(res$g[[5]] %% 8, 0)             # grew in units of 8
  expect_identical(res$b, c("TWFu", "TWE=", "TW=="))

  prefix <- "data:application/octet-stream;base64,"
  expect_identical(substr(res$uri, 1, nchar(prefix)), prefix)
  expect_identical(decode(substring(res$uri, nchar(prefix) + 1)), bytes)
  expect_identical(unlist(res$short), paste0("data:t;base64,", c("", "AQ==", "AQI=")))
  expect_identical(res$none, "")
  expect_identical(res$joined, "abbcccddddeeeeeffffff")
  expect_identical(res$past, "Out of memory!")
  # bufputc() keeps the low 8 bits; bufreset() frees the storage but keeps
  # the record and its unit; bufgrow() rounds up to whole units, and refuses
  # past the limit leaving the buffer as it was. Fields: fill, capacity,
  # unit, whether there is storage.
  expect_identical(res$steps, list(new = c(0, 0, 4, 0), text = "Foo", filled = c(3, 4, 4, 1),
                                   reset = c(0, 0, 4, 0), grow = c(0, 12, -1, 12),
                                   more = "bar", after = c(3, 12, 4, 1)))
  expect_identical(res$tortured, list(
    list("gc #1!", 0L, utf8ToInt("l") - utf8ToInt("p"), 6, 16),
    paste0("data:t;base64,", peer_encode(as.raw(0:9))),
    "ababab"))
})

# velmoraputbase64() writes through the kernel the client's own library
# picked from the installed header: its text must be b64encode()'s at the
# end of every kernel's tail, and the pick that of this machine.
test_that("a client's velmoraputbase64() writes b64encode()'s text through its machine's kernel", {
  lib <- install_client()
  texts <- expect_kernel_tails(lib, "velmoraclient", "put_base64", strip = 4)
  expect_true(all(startsWith(texts, "b64:")))
})

# Each kernel of the client's table that this machine runs, forced in turn:
# its text must be b64encode()'s at the end of every kernel's tail.
test_that("every kernel the machine runs writes b64encode()'s text in a client", {
  lib <- install_client()
  bytes <- random_bytes(max(kernel_tail_sizes))
  saveRDS(bytes, bytes_file <- withr::local_tempfile(fileext = ".rds"))
  child <- run_child(c(
    sprintf("library(velmoraclient, lib.loc = %s)", deparse(lib)),
    sprintf("bytes <- readRDS(%s)", deparse(bytes_file)),
    sprintf("sizes <- %s", deparse(kernel_tail_sizes)),
    "table <- kernel_choice()",
    "rows <- which(table$canrun)",
    "texts <- lapply(rows, function(row) vapply(sizes, function(n) kernel_encode(bytes[seq_len(n)], row), ''))",
    "saveRDS(list(names = table$names[rows], texts = texts), commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  want <- vapply(kernel_tail_sizes, function(n) velmora::b64encode(bytes[seq_len(n)]), "")
  expect_gte(length(child$value$names), 1L)
  for (i in seq_along(child$value$names)) {
    bad <- which(child$value$texts[[i]] != want)
    expect_identical(length(bad), 0L, label = paste(child$value$names[i], "at sizes",
                                                    paste(kernel_tail_sizes[bad], collapse = " ")))
  }
})

# The counting build of velmora counts the heap blocks its code holds, so a
# buffer that an R error strands shows up as a block that stays live.
test_that("an R error while a client holds a buffer leaks nothing", {
  lib <- install_client(counting = TRUE)
  child <- run_child(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "library(velmoraclient)",
    "live <- function() .Call('live_blocks', PACKAGE = 'velmora')",
    "held <- integer()",
    "failing <- function(i) { held[i] <<- live(); if (i == 3) stop('fun failed'); 'text' }",
    "after <- function(expr) list(error = tryCatch({ expr; '' }, error = conditionMessage), live = live())",
    "res <- list(start = live(),",
    "  callback = after(collect(failing, 5L)),",
    "  held = held,",
    "  client = after(collect(function(i) 1, 2L)),",
    "  velmora = after(data_uri(1:3, 't')),",
    "  toolong = after(data_uri(raw(velmora:::max_input_bytes), 't')),",
    "  done = after(collect(function(i) 'ab', 3L)))",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_identical(res$start, 0L)
  # The record alone, then the record and its storage: the count does see
  # the client's buffer while it is held.
  expect_identical(res$held, c(1L, 2L, 2L))
  errors <- c(callback = "fun failed", client = "must return one string",
              velmora = "needs a raw vector", toolong = "does not fit")
  for (case in names(errors)) {
    expect_match(res[[case]]$error, errors[[case]], label = case)
    expect_identical(res[[case]]$live, 0L, label = case)
  }
  expect_identical(res$done, list(error = "", live = 0L))
})

# The client's library alone, without velmora: velmorabind() in its init
# cannot raise an error, so every call through a missing function must.
test_that("without velmora loaded, a client gets an R error naming the function", {
  lib <- install_client()
  child <- run_child(c(
    sprintf("dll <- dyn.load(%s)", deparse(client_library_path(lib))),
    "call <- function(...) tryCatch(.Call(..., PACKAGE = 'velmoraclient'), error = conditionMessage)",
    "res <- list(velmora = 'velmora' %in% names(getLoadedDLLs()),",
    "  missing = call('C_missing_function'),",
    "  collect = call('C_collect', function(i) 'a', 1L),",
    "  block = call('C_encode_block', as.raw(1:3), 3L))",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_false(res$velmora)
  expect_identical(res$missing, "bufnew")
  expect_match(res$collect, "velmora's C API: bufnew() was not found", fixed = TRUE)
  expect_match(res$block, "velmora's C API: encodeblock() was not found", fixed = TRUE)
  expect_match(res$block, "import from velmora", fixed = TRUE)
})
