# b64encode() of a list of raw vectors (a BLOB column, as DBI and the blob
# package give it): one call, element by element the text each vector gives
# alone. The failures that need the counting build or the ALTREP fixture are
# in test-alloc-failure.R and test-altrep.R.

test_that("each element's text is the one b64encode() gives it alone, at every kernel tail", {
  withr::local_seed(20270102)
  # Long and short elements mixed, so that a text left in the buffer by a
  # longer element before it would show in a shorter one's.
  sizes <- sample(kernel_tail_sizes)
  xs <- lapply(sizes, random_bytes)
  got <- b64encode(xs)
  expect_identical(got, vapply(xs, b64encode, ""))
  expect_identical(got, vapply(xs, peer_encode, ""))

  for (count in 0:3) {
    xs <- lapply(sample(0:10, count, replace = TRUE), random_bytes)
    expect_identical(b64encode(xs), vapply(xs, b64encode, ""), label = count)
  }
})

test_that("NULL elements give NA, the empty list character(0), and names are kept", {
  cases <- list(
    list(list(), character(0)),
    list(setNames(list(), character(0)), setNames(character(0), character(0))),
    list(list(NULL), NA_character_),
    list(list(raw(0)), ""),
    list(list(NULL, as.raw(0), NULL, raw(0)), c(NA, "AA==", NA, "")),
    list(list(a = charToRaw("foo"), NULL, b = NULL), c(a = "Zm9v", NA, b = NA)),
    list(setNames(list(as.raw(1), as.raw(2)), c("x", NA)), setNames(c("AQ==", "Ag=="), c("x", NA))),
    list(list(x = as.raw(1), x = as.raw(2)), c(x = "AQ==", x = "Ag=="))
  )
  for (case in cases) {
    expect_identical(b64encode(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("a list with a class gives a plain character vector, and the elements' attributes are ignored", {
  foobar <- charToRaw("foobar")
  blob <- structure(list(foobar, NULL, as.raw(1:3)), ptype = raw(0),
                    class = c("blob", "vctrs_list_of", "vctrs_vctr", "list"))
  cases <- list(
    blob = list(blob, c("Zm9vYmFy", NA, "AQID")),
    asis = list(I(list(a = foobar)), c(a = "Zm9vYmFy")),
    "data frame" = list(structure(list(x = foobar), class = "data.frame", row.names = 1:6), c(x = "Zm9vYmFy")),
    "list matrix" = list(matrix(list(foobar, foobar), 1), c("Zm9vYmFy", "Zm9vYmFy")),
    "elements with attributes" = list(list(structure(foobar, names = letters[1:6], class = "thing"),
                                           matrix(foobar, 2)), c("Zm9vYmFy", "Zm9vYmFy")))
  for (what in names(cases)) {
    expect_identical(b64encode(cases[[what]][[1]]), cases[[what]][[2]], label = what)
  }
})

test_that("an element that is not a raw vector is an error that names its position and type", {
  cases <- list(
    list(list(as.raw(1), "abc"), 2, "character"),
    list(list(1:3), 1, "integer"),
    list(list(as.raw(1), quote(stop("ran"))), 2, "language"),
    list(list(NULL, NULL, list(as.raw(1))), 3, "list"),
    list(list(a = as.raw(1), b = NA), 2, "logical"),
    list(c(rep(list(as.raw(1)), 1000), list(identity)), 1001, "closure"))
  direct <- function(x) .Call("b64encode", x, PACKAGE = "velmora")
  for (case in cases) {
    hint <- if (case[[3]] == "character") "convert text with lapply(x, charToRaw)"
            else "convert R objects with lapply(x, serialize, NULL)"
    want <- sprintf("b64encode() needs a list of raw vectors (or NULL), but element %d is an object of type '%s': %s",
                    case[[2]], case[[3]], hint)
    x <- case[[1]]
    # A direct .Call names the function that made it.
    for (call in list(quote(b64encode(x)), quote(direct(x)))) {
      err <- tryCatch(eval(call), error = identity)
      expect_identical(class(err), c("velmora_invalid_argument", "velmora_error", "error", "condition"),
                       label = case[[3]])
      expect_identical(conditionMessage(err), want, label = case[[3]])
      expect_identical(conditionCall(err), call, label = case[[3]])
    }
  }
  expect_identical(b64encode(list(charToRaw("still alive"))), "c3RpbGwgYWxpdmU=")
})

test_that("an element past the input limit makes the whole result NULL, with the warning", {
  direct <- function(x) .Call("b64encode", x, PACKAGE = "velmora")
  for (x in list(list(as.raw(1), raw(input_limit + 1), NULL), list(raw(2e7)), list(NULL, as.raw(1), raw(input_limit + 3)))) {
    expect_warning(res <- b64encode(x), "^Out of memory!$")
    expect_null(res)
    # A simple warning with the call of the function that made the .Call.
    for (call in list(quote(b64encode(x)), quote(direct(x)))) {
      warned <- tryCatch(eval(call), warning = identity)
      expect_identical(class(warned), c("simpleWarning", "warning", "condition"))
      expect_identical(conditionCall(warned), call)
    }
  }
  withr::local_seed(5)
  largest <- random_bytes(input_limit)
  got <- b64encode(list(largest, as.raw(1), largest[1:5]))
  expect_identical(nchar(got), c(limit_chars, 4L, 8L))
  expect_identical(got[1], b64encode(largest))
  expect_identical(got[2:3], c("AQ==", b64encode(largest[1:5])))
})

# As in test-protection.R: the expected texts are made only afterwards, so
# that R's string cache cannot hand back a string the entry lost.
test_that("lists are encoded right under gctorture", {
  inputs <- lapply(c(0:7, 192, 193, 1000), function(n) as.raw((seq_len(n) * 5 + 1) %% 256))
  named <- setNames(c(inputs, list(NULL)), c(paste0("n", seq_along(inputs)), "null"))

  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  got <- b64encode(named)
  warned <- tryCatch(b64encode(list(as.raw(1), raw(input_limit + 1))), warning = conditionMessage)
  failed <- tryCatch(b64encode(list(as.raw(1), 1:3)), error = identity)
  gctorture(FALSE)

  expect_identical(got, c(setNames(vapply(inputs, peer_encode, ""), names(named)[seq_along(inputs)]),
                          null = NA))
  expect_identical(warned, "Out of memory!")
  expect_s3_class(failed, "velmora_invalid_argument")
  expect_match(conditionMessage(failed), "element 2 is an object of type 'integer'")
})
