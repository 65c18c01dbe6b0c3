# The binding's life in a client (tests/client): it heals once velmora is
# loaded, and R keeps velmora loaded while the client imports it.

# The client's library loaded on its own binds to stand-ins in its init;
# loading velmora afterwards must be enough, with nothing more done.
test_that("a client bound before velmora was loaded works once velmora is loaded", {
  lib <- install_fixture("client")
  child <- run_child(c(
    sprintf("dll <- dyn.load(%s)", deparse(fixture_dll(lib, "velmoraclient"))),
    "call <- function(...) tryCatch(.Call(..., PACKAGE = 'velmoraclient'), error = conditionMessage)",
    "res <- list(before = call('C_greeting', 'early', 1L))",
    "invisible(loadNamespace('velmora'))",
    "res$after <- list(",
    "  greeting = call('C_greeting', 'late', 2L)[[1]],",
    "  block = call('C_encode_block', charToRaw('Ma'), 2L),",
    "  joined = call('C_collect', function(i) strrep('x', i), 3L),",
    "  uri = call('C_data_uri', as.raw(0:9), 't'))",
    "res$missing <- call('C_missing_function')",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_match(res$before, "velmora's C API: bufnew() was not found", fixed = TRUE)
  expect_identical(res$after, list(greeting = "late #2!", block = "TWE=", joined = "xxxxxx",
                                   uri = paste0("data:t;base64,", peer_encode(as.raw(0:9)))))
  expect_identical(res$missing, "bufnew")  # what velmorabind() said in the init
})

# The pointers stay valid only while velmora's library is loaded: R's own
# unloadNamespace() must refuse while an importer is loaded.
test_that("R refuses to unload velmora while a client that imports it is loaded", {
  lib <- install_fixture("client")
  child <- run_child(c(
    sprintf("library(velmoraclient, lib.loc = %s)", deparse(lib)),
    "res <- list(refused = tryCatch({ unloadNamespace('velmora'); 'unloaded' }, error = conditionMessage),",
    "  loaded = 'velmora' %in% names(getLoadedDLLs()),",
    "  works = greeting('still', 3L)[[1]])",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_match(res$refused, "imported by .*velmoraclient.* so cannot be unloaded")
  expect_true(res$loaded)
  expect_identical(res$works, "still #3!")
})
