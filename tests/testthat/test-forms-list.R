# b64url(), b64wrap() and b64datauri() of many inputs: a list of raw vectors
# (a BLOB column) or a vector of paths gives, element by element, what each
# input gives alone, and an input b64encode() could not encode is an error
# that names its position.

# Each form on one input, and on a list: `one` gives an element's text,
# the list call the whole vector.
list_forms <- list(
  url = function(x) b64url(x),
  "url, padded" = function(x) b64url(x, pad = TRUE),
  wrapped = function(x) b64wrap(x),
  "wrapped 64 LF" = function(x) b64wrap(x, 64, "\n"),
  "wrapped 5, a line end of two" = function(x) b64wrap(x, 5, "-\\"),
  "wrapped, no line end" = function(x) b64wrap(x, 3, ""),
  # Wider than the regular expression counts: one text at a time.
  "wrapped 70000" = function(x) b64wrap(x, 70000, "\n"),
  "data URI" = function(x) b64datauri(x),
  "data URI, a type" = function(x) b64datauri(x, mime = "image/png"))

one_by_one <- function(form, xs) {
  vapply(xs, function(x) if (is.null(x)) NA_character_ else form(x), "")
}

test_that("each element's text is the one its form gives it alone, around every kernel step", {
  withr::local_seed(15)
  # Long and short mixed, so that a line end or a padding left from a
  # longer text would show in a shorter one's; 60,000 bytes make 80,000
  # characters, past 70,000.
  sizes <- sample(c(0:3, 31:33, 47:49, 63:65, 95:97, 100, 1000, 60000))
  xs <- lapply(sizes, random_bytes)
  xs[[length(xs) + 1L]] <- as.raw(c(0xfb, 0xff, 0xfe))
  for (name in names(list_forms)) {
    form <- list_forms[[name]]
    expect_identical(form(xs), one_by_one(form, xs), label = name)
    for (count in 0:3) {
      some <- lapply(sample(c(0:5, 57, 58, 200), count, replace = TRUE), random_bytes)
      expect_identical(form(some), one_by_one(form, some), label = paste(name, count))
    }
  }
  expect_identical(b64url(list(as.raw(c(0xfb, 0xff)), NULL)), c("-_8", NA))
  expect_identical(b64wrap(list(as.raw(0:5), as.raw(0:2)), 3, "\n"), c("AAE\nCAw\nQF", "AAE\nC"))
})

# length() and lengths() ask a class's own method, which may say anything:
# the bytes are those the native entry reads.
test_that("an input whose class has its own length() method gives the text of its bytes", {
  claimed <- NULL
  registerS3method("length", "weird", function(x) claimed)
  withr::defer(rm(list = "length.weird", envir = get(".__S3MethodsTable__.", envir = baseenv())))
  bytes <- as.raw(1:5)
  x <- structure(bytes, class = "weird")
  # A 32-bit R counts no length past 2^31 - 1.
  for (claimed in c(1, 99, if (.Machine$sizeof.pointer == 8) 2^40)) {
    expect_equal(c(length(x), lengths(list(x))), c(claimed, claimed))
    for (name in names(list_forms)) {
      form <- list_forms[[name]]
      label <- paste(name, claimed)
      expect_identical(form(x), form(bytes), label = label)
      expect_identical(form(list(x, NULL, x)), form(list(bytes, NULL, bytes)), label = label)
    }
    expect_identical(b64stream(x, linewidth = 4), b64stream(bytes, linewidth = 4), label = claimed)
  }
})

test_that("names are kept, NULL gives NA, and a list of any class or of ALTREP vectors is taken", {
  foo <- charToRaw("foo")
  blob <- structure(list(a = foo, b = NULL, c = as.raw(1:3)), ptype = raw(0),
                    class = c("blob", "vctrs_list_of", "vctrs_vctr", "list"))
  # A wrapper (ALTREP) around a vector's bytes, as unclass() and the like make.
  bytes <- as.raw(rep_len(0:255, 3000))
  wrapped <- .Internal(wrap_meta(bytes, 1L, 1L))
  cases <- list(
    empty = list(list(), character(0)),
    "empty, named" = list(setNames(list(), character(0)), setNames(character(0), character(0))),
    "only NULL" = list(list(NULL, NULL), c(NA_character_, NA)),
    blob = list(blob, c(a = "Zm9v", b = NA, c = "AQID")),
    asis = list(I(list(x = foo, y = raw(0))), c(x = "Zm9v", y = "")),
    "data frame" = list(structure(list(x = foo), class = "data.frame", row.names = 1:3), c(x = "Zm9v")),
    "names with NA" = list(setNames(list(foo, NULL), c("x", NA)), setNames(c("Zm9v", NA), c("x", NA))),
    altrep = list(list(w = wrapped, NULL, wrapped), c(w = peer_encode(bytes), NA, peer_encode(bytes))))
  for (what in names(cases)) {
    x <- cases[[what]][[1]]
    texts <- cases[[what]][[2]]
    expect_identical(b64url(x, pad = TRUE), chartr("+/", "-_", texts), label = what)
    expect_identical(b64url(x), sub("=+$", "", chartr("+/", "-_", texts)), label = what)
    expect_identical(b64wrap(x, 100, "\n"), gsub("(.{100})(?=.)", "\\1\n", texts, perl = TRUE), label = what)
    uris <- setNames(sprintf("data:application/octet-stream;base64,%s", texts), names(texts))
    uris[is.na(texts)] <- NA
    expect_identical(b64datauri(x), uris, label = what)
  }
  expect_identical(bytes, as.raw(rep_len(0:255, 3000)))
})

test_that("b64datauri() takes one media type for all inputs, or one for each", {
  xs <- list(a = as.raw(1:3), b = NULL, c = raw(0))
  expect_identical(b64datauri(xs, mime = c("image/png", "text/css", "text/plain;charset=utf-8")),
                   c(a = "data:image/png;base64,AQID", b = NA, c = "data:text/plain;charset=utf-8;base64,"))
  expect_identical(b64datauri(xs, mime = "image/gif"),
                   c(a = "data:image/gif;base64,AQID", b = NA, c = "data:image/gif;base64,"))
  expect_identical(b64datauri(list(as.raw(1:3)), mime = "a/b"), "data:a/b;base64,AQID")
})

test_that("a vector of paths gives each file's data URI as one path does", {
  withr::local_seed(8)
  dir <- withr::local_tempdir()
  names <- c("a.png", "b.CSS", "c", "empty.svg", "d.json")
  paths <- file.path(dir, names)
  for (i in seq_along(paths)) writeBin(random_bytes(c(5, 48, 1000, 0, 64)[i]), paths[i])
  single <- vapply(paths, function(p) b64datauri(file = p), "", USE.NAMES = FALSE)
  expect_identical(b64datauri(file = paths), single)
  types <- c("^data:image/png;", "^data:text/css;", "^data:application/octet-stream;",
             "^data:image/svg\\+xml;base64,$", "^data:application/json;")
  expect_true(all(mapply(grepl, types, single)))
  expect_identical(b64datauri(file = setNames(paths[1:2], c("logo", "style"))), setNames(single[1:2], c("logo", "style")))
  expect_identical(b64datauri(file = c(logo = paths[1])), c(logo = single[1]))
  types <- c("image/x-icon", "text/plain", "a/b", "c/d", "e/f")
  expect_identical(b64datauri(file = paths, mime = types),
                   vapply(seq_along(paths), function(i) b64datauri(file = paths[i], mime = types[i]), ""))
  expect_identical(b64datauri(file = character(0)), character(0))
})

# Each case: the call, the error's class and a pattern of its message. The
# error names the user's call, and no warning comes before it.
test_that("an input that cannot be encoded is an error naming its position", {
  skip_under_valgrind()
  dir <- withr::local_tempdir()
  good <- file.path(dir, "good.png")
  writeBin(as.raw(1:3), good)
  long_file <- file.path(dir, "long.png")
  writeBin(raw(input_limit + 1), long_file)
  dir.create(file.path(dir, "folder"))
  long <- raw(input_limit + 1)
  ok <- as.raw(1:3)
  type_error <- "needs %s as a raw vector or a list of raw vectors \\(or NULL\\), but element %d of %s is an object of type '%s': convert %s"
  cases <- list(
    list(quote(b64url(list(ok, "abc"))), "velmora_invalid_argument",
         sprintf(type_error, "x", 2, "x", "character", "text with lapply\\(x, charToRaw\\)")),
    list(quote(b64wrap(list(NULL, ok, 1:3))), "velmora_invalid_argument",
         sprintf(type_error, "x", 3, "x", "integer", "R objects with lapply\\(x, serialize, NULL\\)")),
    list(quote(b64datauri(list(a = list(ok)))), "velmora_invalid_argument",
         sprintf(type_error, "data", 1, "data", "list", "R objects")),
    # A wrong type before a long element is named first, and the other way.
    list(quote(b64url(list(ok, identity, long))), "velmora_invalid_argument", "element 2 of x is an object of type 'closure'"),
    list(quote(b64url(list(ok, long, "abc"))), "velmora_too_large",
         paste0("^element 2 of x has ", past_text, " bytes, and velmora encodes at most ", limit_text, " at once")),
    list(quote(b64url(list(long), pad = TRUE)), "velmora_too_large", paste0("^element 1 of x has ", past_text, " bytes")),
    list(quote(b64wrap(list(ok, NULL, long))), "velmora_too_large", paste0("^element 3 of x has ", past_text, " bytes")),
    list(quote(b64datauri(list(ok, long))), "velmora_too_large", paste0("^element 2 of data has ", past_text, " bytes")),
    list(quote(b64wrap(list(ok, raw(input_limit)), 1, strrep("\n", 200))), "velmora_too_large",
         "^the text of element 2 of x would have 3,372,219,412 characters"),
    list(quote(b64datauri(list(ok, ok), mime = c("a/b", "c/d", "e/f"))), "velmora_invalid_argument",
         "^mime must be one media type, or one for each input \\(2 here\\), not 3$"),
    list(quote(b64datauri(list(), mime = c("a/b", "c/d"))), "velmora_invalid_argument", "one for each input \\(0 here\\), not 2"),
    list(quote(b64datauri(file = c(good, good), mime = character(0))), "velmora_invalid_argument", "one for each input \\(2 here\\), not 0"),
    list(quote(b64datauri(list(ok, ok), mime = c("a/b", "c d"))), "velmora_invalid_argument", "mime must be a media type such as .* not \"c d\""),
    list(quote(b64datauri(list(ok, ok), mime = c("a/b", NA))), "velmora_invalid_argument", "mime must be one media type"),
    list(quote(b64datauri(list(ok, ok), mime = 1:2)), "velmora_invalid_argument", "mime must be one media type"),
    list(quote(b64datauri(list(ok), file = good)), "velmora_invalid_argument", "give the bytes as data or the path as file, not both"),
    list(quote(b64datauri(ok, file = c(good, good))), "velmora_invalid_argument", "not both"),
    list(quote(b64datauri(file = c(good, NA, good))), "velmora_invalid_argument", "^file must be paths of files, but element 2 is NA$"),
    list(quote(b64datauri(file = c(good, file.path(dir, "missing.png")))), "velmora_file_error",
         "^there is no file '.*missing.png': check the path"),
    list(quote(b64datauri(file = c(file.path(dir, "folder"), good))), "velmora_file_error",
         "folder' is a directory: give the path of a file"),
    list(quote(b64datauri(file = c(good, long_file))), "velmora_too_large", paste0("^the file '.*long.png' has ", past_text, " bytes")))
  for (case in cases) {
    label <- deparse(case[[1]])[1]
    warned <- NULL
    err <- withCallingHandlers(tryCatch(eval(case[[1]]), error = identity),
                               warning = function(w) { warned <<- conditionMessage(w); invokeRestart("muffleWarning") })
    expect_s3_class(err, c(case[[2]], "velmora_error", "error"))
    expect_match(conditionMessage(err), case[[3]], label = label)
    expect_identical(conditionCall(err)[[1]], case[[1]][[1]], label = label)
    expect_null(warned, label = label)
  }
  err <- tryCatch(b64datauri(file = c(good, file.path(dir, "folder"))), error = identity)
  expect_identical(err$path, file.path(dir, "folder"))
  err <- tryCatch(b64wrap(list(ok, long)), error = identity)
  expect_identical(c(err$size, err$limit), c(input_limit + 1, input_limit))
})
