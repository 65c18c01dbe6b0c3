# b64datauri(), b64url() and b64wrap() against the peers that do the same
# jobs, at the lengths where the tail of a text goes wrong: 0 to 3 bytes, a
# text of exactly one line (57 bytes at 76 characters, 48 at 64) and the
# lengths around it, and longer ones.
form_lengths <- c(0:5, 47:49, 56:58, 100, 1000, 3071:3073, 65536 + 0:2)

form_inputs <- function() {
  withr::local_seed(22)
  # Bytes 0xfb and 0xff make "+" and "/" in the standard alphabet.
  c(lapply(form_lengths, random_bytes), list(as.raw(c(0xfb, 0xff, 0xfe)), as.raw(rep(0xff, 60))))
}

test_that("b64datauri() of bytes is base64enc::dataURI()'s text", {
  skip_if_not_installed("base64enc")
  for (x in form_inputs()) {
    for (mime in c("image/png", "text/plain;charset=utf-8"))
      expect_identical(b64datauri(x, mime = mime), base64enc::dataURI(x, mime = mime), label = length(x))
    expect_identical(b64datauri(x), base64enc::dataURI(x, mime = "application/octet-stream"), label = length(x))
  }
})

test_that("b64datauri() of a file is the text of base64enc::dataURI() and xfun::base64_uri()", {
  skip_if_not_installed("base64enc")
  dir <- withr::local_tempdir()
  # base64enc fails on an empty file (tested below without it).
  for (x in Filter(length, form_inputs())) {
    path <- file.path(dir, "image.png")
    writeBin(x, path)
    expect_identical(b64datauri(file = path), base64enc::dataURI(file = path, mime = "image/png"),
                     label = length(x))
    expect_identical(b64datauri(file = path, mime = "text/css"),
                     base64enc::dataURI(file = path, mime = "text/css"), label = length(x))
    if (requireNamespace("xfun", quietly = TRUE))
      expect_identical(b64datauri(file = path), xfun::base64_uri(path), label = length(x))
  }
})

test_that("b64url() is jsonlite::base64url_enc()'s text without its line breaks, padded on request", {
  for (x in form_inputs()) {
    expect_identical(b64url(x), gsub("\n", "", jsonlite::base64url_enc(x), fixed = TRUE), label = length(x))
    expect_identical(b64url(x, pad = TRUE), chartr("+/", "-_", peer_encode(x)), label = length(x))
  }
  expect_identical(b64url(as.raw(c(0xfb, 0xff))), "-_8")
  expect_identical(b64url(as.raw(c(0xfb, 0xff)), pad = TRUE), "-_8=")
  expect_identical(b64url(raw(0), pad = TRUE), "")
})

test_that("b64wrap() is base64enc's text at 76 characters and CRLF, and openssl's at 64 and LF", {
  skip_if_not_installed("base64enc")
  skip_if_not_installed("openssl")
  for (x in form_inputs()) {
    # For an empty input base64enc gives character(0), and openssl ends
    # every text, even an empty one, with a line end.
    mime <- if (length(x)) base64enc::base64encode(x, linewidth = 76, newline = "\r\n") else ""
    expect_identical(b64wrap(x), mime, label = length(x))
    expect_identical(b64wrap(x, 76, "\r\n"), mime, label = length(x))
    expect_identical(b64wrap(x, linewidth = 64, newline = "\n"),
                     sub("\n$", "", openssl::base64_encode(x, linebreaks = TRUE)), label = length(x))
  }
})

# base64enc rounds a width down to a multiple of 4; b64wrap() keeps the
# caller's width, so that a text one character past a line is tested too.
test_that("b64wrap() cuts the text at any width, with any ASCII line end", {
  withr::local_seed(5)
  for (width in c(1, 3, 5, 75, 77, 1000)) {
    for (n in c(0:4, 55:58, 999)) {
      x <- random_bytes(n)
      text <- peer_encode(x)
      starts <- seq(1, max(1, nchar(text)), by = width)
      for (newline in c("\n", "\r\n", "", "--\t"))
        expect_identical(b64wrap(x, width, newline),
                         paste(substring(text, starts, starts + width - 1), collapse = newline),
                         label = paste(width, n, deparse(newline)))
    }
  }
  # 56 bytes make 76 characters: one past a line of 75.
  expect_match(b64wrap(random_bytes(56), 75, "\n"), "^[^\n]{75}\n[^\n]$")
  expect_identical(b64wrap(as.raw(1:3), 4L), "AQID")
})

# Wide lines, and a line end holding a backslash (an escape in a regular
# expression's replacement), in one text, a list and the stream, whose
# reads of 50,000 bytes end pieces inside a line.
test_that("lines wider than 65,535 characters and a line end with a backslash come out as cut", {
  skip_under_valgrind()
  withr::local_seed(21)
  x <- random_bytes(150000)
  text <- peer_encode(x)
  for (width in c(65535, 65536, 131071, 199999)) {
    starts <- seq(1, nchar(text), by = width)
    for (newline in c("\n", "\\\n")) {
      want <- paste(substring(text, starts, starts + width - 1), collapse = newline)
      label <- paste(width, newline)
      expect_identical(b64wrap(x, width, newline), want, label = label)
      expect_identical(b64wrap(list(x, NULL), width, newline), c(want, NA), label = label)
      con <- rawConnection(x)
      pieces <- character()
      velmora:::encode_stream(function(n) readBin(con, "raw", min(n, 50000)), function(p) pieces[length(pieces) + 1] <<- p,
                              width, newline, FALSE, TRUE, Inf, NULL)
      close(con)
      expect_identical(paste(pieces, collapse = ""), paste0(want, newline), label = label)
    }
  }
})

# The lines' entry is reached by .External() with the entry's own symbol:
# what it is handed there is refused with an R error, before anything is
# allocated, and a result past R's string limit is refused however it was
# asked for.
test_that("the native line cutter cuts texts and bytes, and refuses what it cannot cut", {
  cut <- function(...) .External(velmora:::C_b64encode, ...)
  expect_identical(cut(c(a = "abcdefg", b = NA), 3, 1, "\n", FALSE), c(a = "a\nbcd\nefg", b = NA))
  expect_identical(cut("abcdef", 3, 3, "\n", TRUE), "abc\ndef\n")
  expect_identical(cut(charToRaw("foobar"), 3, 2, "\r\n", TRUE), "Zm\r\n9vY\r\nmFy\r\n")
  expect_null(cut(raw(velmora:::max_input_bytes + 1), 76, 76, "\n", FALSE))
  # A width past any string's length is no line end, even after the last.
  expect_identical(cut(c("abcdef", ""), 2^52, 2^52, "\n", TRUE), c("abcdef", ""))
  bad <- list(
    list("abc", 0, 1, "\n", FALSE), list("abc", NA, 1, "\n", FALSE), list("abc", "3", 1, "\n", FALSE),
    list("abc", 2, 3, "\n", FALSE), list("abc", 3, 1, NA_character_, FALSE), list("abc", 3, 1, c("\n", "\n"), FALSE),
    list(1:3, 3, 1, "\n", FALSE), list("abc", 3, 1, "\n", NA), list("abc", 3, 1, "\n"), list("abc"))
  for (args in bad) expect_error(do.call(cut, args), class = "simpleError", label = deparse(args))
  expect_error(cut(strrep("A", 3e6), 1, 1, strrep("\n", 1000), FALSE), "longer than an R string")
})

test_that("a file's media type comes from mime's table by its extension, in any case", {
  # The registered types, where mime's table lacks one or gives an older name.
  registered <- c(avif = "image/avif", webp = "image/webp", woff2 = "font/woff2", woff = "font/woff",
                  ttf = "font/ttf", otf = "font/otf", mjs = "text/javascript")
  exts <- c("png", "jpg", "jpeg", "gif", "svg", "webp", "pdf", "css", "js", "mjs", "json", "html", "htm",
            "txt", "ico", "bmp", "avif", "woff", "woff2", "ttf", "otf", "mp3", "mp4", "webm", "wav", "ogg",
            "csv", "xml", "tif", "gz")
  others <- c("data.bin", "README", "x.pngx", "png", "x.", "x.png~")
  dir <- withr::local_tempdir()
  check <- function(name, type) {
    path <- file.path(dir, name)
    writeBin(as.raw(1:3), path)
    expect_identical(b64datauri(file = path), paste0("data:", type, ";base64,AQID"), label = name)
  }
  for (ext in exts) {
    type <- if (ext %in% names(registered)) registered[[ext]] else mime::guess_type(paste0("x.", ext))
    expect_false(type == "application/octet-stream", label = ext)
    check(paste0("file.", ext), type)
    check(paste0("FILE.", toupper(ext)), type)
    check(paste0("File.", toupper(substr(ext, 1, 1)), substring(ext, 2)), type)
  }
  for (name in others) check(name, "application/octet-stream")
  # A directory whose name has an extension does not lend it to its files.
  dir.create(file.path(dir, "pictures.png"))
  check(file.path("pictures.png", "photo"), "application/octet-stream")
  # A name that is not valid UTF-8 (macOS and Windows refuse one) takes its
  # type from its extension's bytes, without a warning.
  if (.Platform$OS.type == "unix" && Sys.info()[["sysname"]] != "Darwin") {
    e9 <- rawToChar(as.raw(0xe9))
    for (case in list(c(paste0("caf", e9, ".png"), "image/png"), c(paste0("x.", e9), "application/octet-stream"),
                      c(paste0("x.pn", e9), "application/octet-stream"))) {
      path <- paste0(dir, "/", case[[1]])
      writeBin(as.raw(1:3), path)
      expect_silent(uri <- b64datauri(file = path))
      expect_identical(uri, paste0("data:", case[[2]], ";base64,AQID"), label = case[[2]])
    }
  }
  # A type given wins over the extension.
  path <- file.path(dir, "file.png")
  expect_identical(b64datauri(file = path, mime = "image/x-icon"), "data:image/x-icon;base64,AQID")
})

test_that("a media type is RFC 2045's type/subtype;attribute=value, with nothing that ends an HTML attribute", {
  x <- as.raw(1:3)
  good <- c("image/png", "text/plain;charset=utf-8", "image/svg+xml", "application/vnd.ms-excel",
            "text/plain;charset=utf-8;format=flowed", "application/x-www-form-urlencoded", "a/b;x=base64")
  for (mime in good) expect_identical(b64datauri(x, mime = mime), paste0("data:", mime, ";base64,AQID"), label = mime)
  bad <- c('image/png" onerror="alert(1)', "image/png' onerror='alert(1)", "text/plain\r\nX-Injected: 1",
           "image/png;base64", "image/png;BASE64", "image/png;base64=1", "text/plain;base64;charset=x",
           "image/png>", "<b>/png", "text/plain; charset=utf-8", "text/plain,x", "image/png\n", "image",
           "image/", "/png", "", "image/png;", "image/png;charset", "image/png;=x", "text/plain;charset=\"a\"",
           "image/png`", "image/p(n)g", "image/p\u00e9g", "image//png", "image/png\t")
  for (mime in bad) {
    err <- tryCatch(b64datauri(x, mime = mime), error = identity)
    expect_s3_class(err, "velmora_invalid_argument")
    expect_match(conditionMessage(err), "mime must be a media type such as", fixed = TRUE, label = encodeString(mime))
  }
  # Refused before the file is read: a FIFO without a writer would block.
  err <- tryCatch(b64datauri(file = "/velmora/none", mime = bad[[1]]), error = identity)
  expect_s3_class(err, "velmora_invalid_argument")
})

test_that("a line end with a character of the base64 alphabet or = is refused", {
  x <- as.raw(0:99)
  for (newline in c("ab", "=", "\n+", "/", "0", "Z", "\r\nz")) {
    err <- tryCatch(b64wrap(x, 20, newline), error = identity)
    expect_s3_class(err, "velmora_invalid_argument")
    expect_match(conditionMessage(err), "newline must hold no character of the base64 text", label = newline)
  }
  expect_identical(gsub("-_", "", b64wrap(x, 20, "-_"), fixed = TRUE), b64encode(x))
})

test_that("b64wrap() whose result would pass R's string limit fails at once", {
  skip_under_valgrind()
  err <- tryCatch(b64wrap(raw(input_limit), 1, strrep("\n", 200)), error = identity)
  expect_s3_class(err, c("velmora_too_large", "velmora_error", "error"))
  expect_match(conditionMessage(err), "the text would have 3,372,219,412 characters, and one R string holds at most 2,147,483,647")
  expect_identical(err$size, limit_chars + (limit_chars - 1) * 200)
  expect_identical(as.character(conditionCall(err)[[1]]), "b64wrap")
  # One line end fewer than R's limit is made.
  expect_identical(nchar(b64wrap(as.raw(0:5), 1, "\n")), 15L)
})

test_that("news() lists the notes of the installed version", {
  notes <- tryCatch(utils::news(package = "velmora"), error = identity)
  skip_if(inherits(notes, "error") && grepl("there is no package called", conditionMessage(notes)),
          "R's reader of NEWS.md needs commonmark and xml2 here")
  expect_s3_class(notes, "news_db")
  expect_gt(nrow(notes), 3)
  expect_identical(unique(notes$Version), as.character(utils::packageVersion("velmora")))
  expect_true("Files and connections of any size" %in% notes$Category)
})

test_that("b64datauri() of an empty file is a data URI with no data; a missing file or a directory is an error", {
  dir <- withr::local_tempdir()
  empty <- file.path(dir, "empty.svg")
  file.create(empty)
  expect_identical(b64datauri(file = empty), "data:image/svg+xml;base64,")
  expect_error(b64datauri(file = file.path(dir, "nothing.png")),
               "there is no file '.*nothing.png': check the path \\(the working directory is ", class = "velmora_file_error")
  expect_error(b64datauri(file = dir), "is a directory: give the path of a file", fixed = TRUE, class = "velmora_file_error")
})

test_that("odd arguments are errors that say what to do", {
  x <- as.raw(1:3)
  dir <- withr::local_tempdir()
  cases <- list(
    list(quote(b64datauri()), "give the bytes as data (a raw vector) or a path as file = \"logo.png\""),
    list(quote(b64datauri("logo.png")), "for a file, give its path as file = \"logo.png\""),
    list(quote(b64datauri(1:3)), "b64datauri() needs data as a raw vector, not an object of type 'integer': encode an R object with b64datauri(serialize(x, NULL))"),
    list(quote(b64datauri(c("a", "b"))), "not an object of type 'character': encode text with b64datauri(charToRaw(x))"),
    list(quote(b64datauri(x, file = "a.png")), "give the bytes as data or the path as file, not both"),
    list(quote(b64datauri(file = 1)), "file must be the path of one file"),
    list(quote(b64datauri(file = NA_character_)), "file must be the path of one file"),
    list(quote(b64datauri(file = c("a", NA))), "file must be paths of files, but element 2 is NA"),
    list(quote(b64datauri(file = c("a", ""))), "file must be paths of files, but element 2 is \"\""),
    list(quote(b64datauri(x, mime = NA_character_)), "mime must be one media type"),
    list(quote(b64datauri(x, mime = c("a/b", "c/d"))), "mime must be one media type"),
    list(quote(b64datauri(x, mime = 1)), "mime must be one media type"),
    list(quote(b64url("abc")), "b64url() needs x as a raw vector, not an object of type 'character': encode text with b64url(charToRaw(x))"),
    list(quote(b64url(NULL)), "not an object of type 'NULL': encode an R object with b64url(serialize(x, NULL))"),
    list(quote(b64url(x, pad = NA)), "pad must be TRUE or FALSE"),
    list(quote(b64url(x, pad = "yes")), "pad must be TRUE or FALSE"),
    list(quote(b64url(x, pad = c(TRUE, FALSE))), "pad must be TRUE or FALSE"),
    list(quote(b64wrap(1:3)), "b64wrap() needs x as a raw vector, not an object of type 'integer'"),
    list(quote(b64wrap(x, 0)), "linewidth must be a whole number of characters per line, such as 76 (MIME) or 64 (PEM); for one line, use b64encode()"),
    list(quote(b64wrap(x, -4)), "linewidth must be a whole number"),
    list(quote(b64wrap(x, 7.5)), "linewidth must be a whole number"),
    list(quote(b64wrap(x, NA)), "linewidth must be a whole number"),
    list(quote(b64wrap(x, Inf)), "linewidth must be a whole number"),
    list(quote(b64wrap(x, "76")), "linewidth must be a whole number"),
    list(quote(b64wrap(x, c(76, 64))), "linewidth must be a whole number"),
    list(quote(b64wrap(x, 76, NA_character_)), "newline must be one string, such as \"\\r\\n\" (MIME) or \"\\n\" (PEM)"),
    list(quote(b64wrap(x, 76, character(0))), "newline must be one string"),
    list(quote(b64wrap(x, 76, 10)), "newline must be one string"),
    list(quote(b64wrap(x, 76, "\u00e9")), "newline must be ASCII")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]),
                        class = "velmora_invalid_argument")
    # The error names the user's call, as b64encode()'s does.
    expect_identical(conditionCall(err)[[1]], case[[1]][[1]], label = deparse(case[[1]]))
  }
})

test_that("past the input limit each function raises velmora's error, naming the size and the limit", {
  skip_under_valgrind()
  limit <- input_limit
  long <- raw(limit + 1)
  calls <- list(b64datauri = function() b64datauri(long), b64url = function() b64url(long),
                b64wrap = function() b64wrap(long))
  for (name in names(calls)) {
    err <- tryCatch(calls[[name]](), velmora_too_large = identity)
    expect_s3_class(err, c("velmora_too_large", "velmora_error", "error"))
    expect_match(conditionMessage(err),
                 paste0("the input has ", past_text, " bytes, and velmora encodes at most ", limit_text, " at once"), fixed = TRUE)
    expect_identical(err$size, limit + 1, label = name)
    expect_identical(err$limit, limit, label = name)
    expect_identical(as.character(conditionCall(err)[[1]]), name)
  }
  rm(long)
  # A file past the limit is refused before it is read.
  path <- withr::local_tempfile(fileext = ".png")
  writeBin(raw(limit + 1), path)
  err <- tryCatch(b64datauri(file = path), velmora_too_large = identity)
  expect_s3_class(err, "velmora_too_large")
  expect_match(conditionMessage(err), paste0("the file '.*' has ", past_text, " bytes, and velmora encodes at most ", limit_text))
})

test_that("at the input limit each function gives its whole text", {
  skip_under_valgrind()
  withr::local_seed(9)
  x <- random_bytes(input_limit)
  text <- b64encode(x)
  expect_identical(b64datauri(x, mime = "image/png"), paste0("data:image/png;base64,", text))
  expect_identical(b64url(x), chartr("+/", "-_", text))
  wrapped <- b64wrap(x)
  expect_identical(nchar(wrapped), limit_chars + 2L * (limit_chars %/% 76L))
  expect_identical(gsub("\r\n", "", wrapped, fixed = TRUE), text)
})
