# Raw vectors whose bytes are made by R code when they are read (ALTREP):
# that code may end the call with an R error or a condition, claim a length
# no real vector has, or refuse to hand out its bytes for writing. Run in a
# child R on the counting build, so that any block velmora leaves behind
# shows, and a crash fails only the child.
#
# run_altrep_child() runs `lines` there with the fixture attached and:
# `big`, as many zero bytes as the input limit; `input`, the R function `input` (of an
# ALTREP vector, giving what b64encode() is handed); repeated(x, f), the
# last of 30 calls f(input(x)) and the blocks left then; quiet(expr), its
# value and the warnings it gave.
run_altrep_child <- function(lines, input = "identity") {
  skip_under_valgrind()
  skip_without_counting_build()
  skip_without_checkout("altrep")
  lib <- withr::local_tempdir()
  installed <- install_copy(test_path("..", "altrep"), lib)
  expect_identical(installed$status, 0L, info = installed$log)
  run_counting_child(lib = lib, c(
    "library(velmoraaltrep)",
    "big <- raw(velmora:::max_input_bytes)",
    paste("input <-", input),
    "repeated <- function(x, f) { for (i in 1:30) out <- f(input(x)); list(out = out, live = live()) }",
    "quiet <- function(expr) {",
    "  warning <- NULL",
    "  value <- withCallingHandlers(expr,",
    "    warning = function(w) { warning <<- c(warning, conditionMessage(w)); invokeRestart('muffleWarning') })",
    "  list(value = value, warning = warning)",
    "}",
    lines))
}

test_that("R errors, conditions, false lengths and read-only bytes from an ALTREP input leak nothing", {
  child <- run_altrep_child(c(
    "res <- list(",
    "  error = repeated(altraw(big, 'error'), function(x) tryCatch(b64encode(x), error = conditionMessage)),",
    "  caught = repeated(altraw(big, 'warning'), function(x) tryCatch(b64encode(x), warning = conditionMessage)),",
    "  warn2 = local({ old <- options(warn = 2); on.exit(options(old))",
    "    repeated(altraw(big, 'warning'), function(x) tryCatch(b64encode(x), error = conditionMessage)) }),",
    "  warned = quiet(b64encode(altraw(charToRaw('foobar'), 'warning'))),",
    "  lengths = lapply(c(-1, -3, -2^40, -2^62, velmora:::max_input_bytes + 1, 2^40), function(n)",
    "    quiet(b64encode(altraw(charToRaw('foobar'), 'length', n)))),",
    "  honest = quiet(b64encode(altraw(charToRaw('foobar'), 'length', 3))),",
    "  readonly = lapply(c(10, 1000), function(n) { x <- altraw(as.raw(seq_len(n) %% 256), 'readonly')",
    "    list(text = tryCatch(b64encode(x), error = conditionMessage), writable = tryCatch(first_byte_writable(x), error = conditionMessage)) }),",
    "  live = live())",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  expect_identical(res$error, list(out = "these bytes cannot be read", live = 0L))
  expect_identical(res$caught, list(out = "these bytes were read", live = 0L))
  expect_match(res$warn2$out, "these bytes were read")
  expect_identical(res$warn2$live, 0L)
  expect_identical(res$warned, list(value = "Zm9vYmFy", warning = "these bytes were read"))
  for (r in res$lengths) {
    expect_identical(r, list(value = NULL, warning = "Out of memory!"))
  }
  expect_identical(res$honest, list(value = "Zm9v", warning = NULL))
  # The class does refuse a writable pointer, and velmora never asks for one.
  for (i in 1:2) {
    n <- c(10, 1000)[i]
    expect_identical(res$readonly[[i]], list(text = peer_encode(as.raw(seq_len(n) %% 256)),
                                             writable = "these bytes are read-only"), label = n)
  }
  expect_identical(res$live, 0L)
})

# The same ALTREP vectors as elements of a list, between plain ones: the
# list's buffer (room for the largest element's text) must be freed however
# an element ends the call, a false length refuses the whole list, and
# every element is read read-only.
test_that("ALTREP elements of a list are read read-only, and their errors and false lengths leak nothing", {
  child <- run_altrep_child(input = "function(x) list(charToRaw('foobar'), x, NULL, as.raw(1:200))", c(
    "foobar <- charToRaw('foobar')",
    "grows <- as.raw(seq_len(3000) %% 251)",
    "wide <- as.raw(seq_len(4000) %% 253)",
    "res <- list(",
    "  error = repeated(altraw(big, 'error'), function(x) tryCatch(b64encode(x), error = conditionMessage)),",
    "  caught = repeated(altraw(big, 'warning'), function(x) tryCatch(b64encode(x), warning = conditionMessage)),",
    "  warned = quiet(b64encode(list(a = altraw(foobar, 'warning'), b = altraw(foobar[1:2], 'warning')))),",
    "  lengths = lapply(c(-1, -2^40, velmora:::max_input_bytes + 1, 2^40), function(n)",
    "    quiet(b64encode(input(altraw(foobar, 'length', n))))),",
    "  honest = quiet(b64encode(input(altraw(foobar, 'length', 3)))),",
    # Checked at 6 bytes, then past the limit when its text is to be made.
    "  changed = quiet(b64encode(input(altraw(foobar, 'changing', velmora:::max_input_bytes + 1)))),",
    # Checked at 6 bytes, then 3,000 when its text is to be made: past the
    # room of the longest text checked (200 bytes') here, within it beside 4,000.
    "  grown = quiet(b64encode(input(altraw(grows, 'growing', 6)))),",
    "  grownwithin = quiet(b64encode(list(wide, altraw(grows, 'growing', 6), foobar))),",
    "  readonly = lapply(c(10, 1000), function(n)",
    "    tryCatch(b64encode(input(altraw(as.raw(seq_len(n) %% 256), 'readonly'))), error = conditionMessage)),",
    "  live = live())",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  res <- child$value

  around <- function(text) c(peer_encode(charToRaw("foobar")), text, NA, peer_encode(as.raw(1:200)))
  expect_identical(res$error, list(out = "these bytes cannot be read", live = 0L))
  expect_identical(res$caught, list(out = "these bytes were read", live = 0L))
  expect_identical(res$warned, list(value = c(a = "Zm9vYmFy", b = "Zm8="),
                                    warning = rep("these bytes were read", 2)))
  for (r in res$lengths) {
    expect_identical(r, list(value = NULL, warning = "Out of memory!"))
  }
  expect_identical(res$honest, list(value = around("Zm9v"), warning = NULL))
  expect_identical(res$changed, list(value = NULL, warning = "Out of memory!"))
  expect_identical(res$grown, list(value = NULL, warning = "Out of memory!"))
  expect_identical(res$grownwithin, list(value = vapply(list(as.raw(seq_len(4000) %% 253), as.raw(seq_len(3000) %% 251),
                                                             charToRaw("foobar")), peer_encode, ""),
                                         warning = NULL))
  for (i in 1:2) {
    n <- c(10, 1000)[i]
    expect_identical(res$readonly[[i]], around(peer_encode(as.raw(seq_len(n) %% 256))), label = n)
  }
  expect_identical(res$live, 0L)
})

# The lines' entry reads a raw vector's length once: a class that claims
# another length the next time it is asked gets the text of the first. A
# text that has grown since it was measured is refused.
test_that("an ALTREP vector cut into lines is read once, and its errors and false lengths leak nothing", {
  child <- run_altrep_child(c(
    "cut <- function(x) .External(velmora:::C_b64encode, x, 4, 4, '\\n', FALSE)",
    "foobar <- charToRaw('foobar')",
    "told <- list(honest = altraw(foobar, 'length', 3),",
    "             changed = altraw(foobar, 'changing', velmora:::max_input_bytes + 1),",
    "             grown = altraw(as.raw(seq_len(3000) %% 251), 'growing', 6))",
    "claims <- c(-1, -2^40, velmora:::max_input_bytes + 1, 2^40)",
    "saveRDS(list(error = repeated(altraw(big, 'error'), function(x) tryCatch(cut(x), error = conditionMessage)),",
    "             false = lapply(claims, function(n) quiet(cut(altraw(foobar, 'length', n)))),",
    "             texts = lapply(told, cut), longer = cut(alttext('abc', strrep('A', 5000))),",
    "             live = live()), commandArgs(TRUE)[1])"
  ))
  expect_identical(child$status, 0L)
  expect_identical(child$value, list(
    error = list(out = "these bytes cannot be read", live = 0L),
    false = rep(list(list(value = NULL, warning = NULL)), 4),
    texts = list(honest = "Zm9v", changed = "Zm9v\nYmFy", grown = "AQID\nBAUG"),
    longer = NULL, live = 0L))
})

# R's wrapper objects (made by unclass(), structure() and the like on large
# vectors) keep sortedness and NA flags over a payload they share: before
# R 4.6.2 a read-only pointer leaves both as they are, where a writable one
# copies the payload and resets the flags. From R 4.6.2 on every bulk read,
# read-only or not, resets a wrapper's flags and copies a payload that may
# be shared, so there only the text and the input are velmora's to keep.
wrapper_state <- function(x) {
  shown <- capture.output(.Internal(inspect(x)))
  c(flags = regmatches(shown[1], regexpr("wrapper \\[[^]]*\\]", shown[1])),
    payload = sub("^ *(@[0-9a-f]+) .*$", "\\1", shown[2]))
}

test_that("a wrapped vector is read in place and keeps its flags where R lets it", {
  kept_by_r <- getRversion() < "4.6.2"
  for (n in c(10, 3000)) {
    bytes <- as.raw(sort(rep_len(0:255, n)))
    x <- .Internal(wrap_meta(bytes, 1L, 1L))
    before <- wrapper_state(x)
    expect_match(before[["flags"]], "^wrapper \\[srt=1,no_na=1[],]", label = n)
    expect_identical(b64encode(x), peer_encode(bytes), label = n)
    if (kept_by_r)
      expect_identical(wrapper_state(x), before, label = n)
    expect_identical(b64encode(list(x, NULL, x)), c(peer_encode(bytes), NA, peer_encode(bytes)), label = n)
    if (kept_by_r)
      expect_identical(wrapper_state(x), before, label = n)
    # Last, since identical() itself asks for a writable pointer.
    expect_identical(x, as.raw(sort(rep_len(0:255, n))), label = n)
    expect_identical(bytes, as.raw(sort(rep_len(0:255, n))), label = n)
  }
})
