# b64stream() against coreutils' base64 and base64enc at the lengths where
# a streamed text goes wrong: 0 to 3 bytes, each side of a line, and each
# side of the piece it reads at once (whose size it computes per width).

coreutils_base64 <- function(path, width) {
  out <- tempfile()
  on.exit(unlink(out))
  status <- system2("base64", c("-w", width, shQuote(path)), stdout = out)
  stopifnot(status == 0)
  readBin(out, "raw", file.size(out))
}

skip_without_coreutils <- function() {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("base64")), "coreutils' base64 is not on PATH")
}

stream_lengths <- function(width) {
  piece <- velmora:::piece_bytes(width)
  line <- if (width > 0) width * 3 / 4 else 57
  n <- sort(unique(c(0:3, floor(line) + -1:1, piece + -1:1, 2 * piece + 1)))
  n[n >= 0]
}

test_that("b64stream() to a file writes what coreutils' base64 -w writes, at every length that matters", {
  skip_without_coreutils()
  skip_under_valgrind()
  withr::local_seed(11)
  dir <- withr::local_tempdir()
  input <- file.path(dir, "input.bin")
  output <- file.path(dir, "output.txt")
  for (width in c(0, 76, 64, 1, 5, 77)) {
    for (n in stream_lengths(width)) {
      writeBin(random_bytes(n), input)
      want <- coreutils_base64(input, width)
      label <- paste("width", width, "bytes", n)
      expect_identical(b64stream(input, output, linewidth = width, progress = FALSE), as.numeric(length(want)),
                       label = label)
      expect_identical(readBin(output, "raw", length(want) + 1), want, label = label)
      if (n < 100) expect_identical(charToRaw(b64stream(input, linewidth = width)), want, label = label)
    }
  }
})

test_that("b64stream() with CRLF is base64enc's text, with a line end after the last line", {
  skip_if_not_installed("base64enc")
  skip_under_valgrind()
  withr::local_seed(12)
  for (width in c(76, 64)) {
    for (n in stream_lengths(width)) {
      x <- random_bytes(n)
      want <- if (n) paste0(base64enc::base64encode(x, linewidth = width, newline = "\r\n"), "\r\n") else ""
      expect_identical(b64stream(x, linewidth = width, newline = "\r\n"), want, label = paste(width, n))
    }
  }
})

test_that("b64stream() gives the URL-safe alphabet, padded or not, and any line end", {
  withr::local_seed(13)
  for (n in c(0:5, 57, 1000)) {
    x <- random_bytes(n)
    text <- peer_encode(x)
    url <- chartr("+/", "-_", text)
    # Unpadded by default, as b64url() writes it.
    expect_identical(b64stream(x, url = TRUE), b64url(x), label = n)
    expect_identical(b64stream(x, url = TRUE, pad = FALSE), sub("=+$", "", url), label = n)
    expect_identical(b64stream(x, url = TRUE, pad = TRUE), url, label = n)
    expect_identical(b64stream(x, pad = FALSE), sub("=+$", "", text), label = n)
    starts <- seq(1, max(1, nchar(text)), by = 10)
    lines <- substring(text, starts, starts + 9)
    expect_identical(b64stream(x, linewidth = 10, newline = "\t;"),
                     if (n) paste0(paste(lines, collapse = "\t;"), "\t;") else "", label = n)
    expect_identical(b64stream(x, linewidth = 10, newline = ""), text, label = n)
  }
  expect_identical(b64stream(as.raw(c(0xfb, 0xff)), url = TRUE, pad = FALSE), "-_8")
})

# Reads that give fewer bytes than asked (a pipe, a socket) leave bytes
# over that are not a multiple of 3, and pieces whose text ends inside a
# line.
test_that("pieces of any size make the text of the whole input", {
  withr::local_seed(14)
  x <- random_bytes(5000)
  text <- peer_encode(x)
  for (width in c(0, 7, 76)) {
    con <- rawConnection(x)
    short <- function(n) readBin(con, "raw", min(n, sample.int(200, 1)))
    pieces <- character()
    put <- function(p) pieces[length(pieces) + 1] <<- if (is.raw(p)) rawToChar(p) else p
    velmora:::encode_stream(short, put, width, "\n", FALSE, TRUE, Inf, NULL)
    close(con)
    want <- if (width) {
      starts <- seq(1, nchar(text), by = width)
      paste0(paste(substring(text, starts, starts + width - 1), collapse = "\n"), "\n")
    } else text
    expect_identical(paste(pieces, collapse = ""), want, label = width)
  }
})

test_that("an input past b64encode()'s limit streams in pieces no larger than the piece size", {
  skip_under_valgrind()
  withr::local_seed(33)
  x <- random_bytes(input_limit + 3e6)
  con <- rawConnection(x)
  on.exit(close(con))
  asked <- numeric()
  read <- function(n) {
    asked[length(asked) + 1] <<- n
    readBin(con, "raw", n)
  }
  out <- rawConnection(raw(0), "wb")
  put <- function(p) if (is.raw(p)) writeBin(p, out) else writeChar(p, out, eos = NULL)
  velmora:::encode_stream(read, put, 76, "\r\n", FALSE, TRUE, Inf, NULL)
  text <- rawToChar(rawConnectionValue(out))
  close(out)
  expect_lte(max(asked), velmora:::piece_bytes(76))
  expect_gte(length(asked), 6)
  if (requireNamespace("base64enc", quietly = TRUE))
    expect_identical(text, paste0(base64enc::base64encode(x, 76, "\r\n"), "\r\n"))
  expect_identical(gsub("\r\n", "", text, fixed = TRUE), paste(vapply(split(x, ceiling(seq_along(x) / 3e6)), b64encode, ""), collapse = ""))
})

test_that("b64stream() reads every kind of connection, and leaves open only what it was given open", {
  skip_on_os("windows")
  withr::local_seed(34)
  x <- random_bytes(10000)
  text <- peer_encode(x)
  dir <- withr::local_tempdir()
  path <- file.path(dir, "input.bin")
  writeBin(x, path)
  gz <- file.path(dir, "input.gz")
  con <- gzfile(gz, "wb")
  writeBin(x, con)
  close(con)
  inputs <- list(path = function() path, raw = function() x, file = function() file(path),
                 gzfile = function() gzfile(gz), rawConnection = function() rawConnection(x),
                 pipe = function() pipe(paste("cat", shQuote(path))),
                 url = function() url(paste0("file://", path)))
  for (kind in names(inputs)) {
    input <- inputs[[kind]]()
    given_open <- inherits(input, "connection") && isOpen(input)
    expect_identical(b64stream(input), text, label = kind)
    # A connection it opened it has closed, which destroys it; one given
    # open (a rawConnection() is open once made) stays open.
    if (given_open) {
      expect_true(isOpen(input), label = kind)
      close(input)
    } else if (inherits(input, "connection")) {
      expect_error(isOpen(input), "invalid connection", label = kind)
    }
  }
  # One given open is read from where it stands and left open.
  con <- file(path, "rb")
  readBin(con, "raw", 3)
  expect_identical(b64stream(con), peer_encode(x[-(1:3)]))
  expect_true(isOpen(con))
  close(con)
  # The same for output: a text-mode connection takes the text too.
  out <- file(file.path(dir, "out.txt"), "w")
  b64stream(x, out, linewidth = 64)
  expect_true(isOpen(out))
  close(out)
  expect_identical(readLines(file.path(dir, "out.txt")), strsplit(b64stream(x, linewidth = 64), "\n")[[1]])
  out <- file(file.path(dir, "out2.txt"))
  expect_identical(b64stream(gzfile(gz), out), as.numeric(nchar(text)))
  expect_error(isOpen(out), "invalid connection")
  expect_identical(readChar(file.path(dir, "out2.txt"), 1e5), text)
})

test_that("a FIFO is read as a stream, waiting for its writer", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("mkfifo")), "mkfifo is not available")
  dir <- withr::local_tempdir()
  fifo <- file.path(dir, "fifo")
  expect_identical(system2("mkfifo", shQuote(fifo)), 0L)
  system(sprintf("(sleep 1; printf 'abc'; sleep 1; printf 'de') > %s", shQuote(fifo)), wait = FALSE)
  expect_identical(b64stream(fifo), peer_encode(charToRaw("abcde")))
  system(sprintf("printf 'xyz' > %s", shQuote(fifo)), wait = FALSE)
  expect_identical(b64stream(fifo(fifo)), peer_encode(charToRaw("xyz")))
})

test_that("progress shows only when asked, on the standard error stream", {
  x <- random_bytes(100)
  expect_silent(b64stream(x))
  expect_identical(capture.output(b64stream(x), type = "output"), capture.output(print(b64stream(x))))
  shown <- capture.output(text <- b64stream(x, progress = TRUE), type = "message")
  expect_identical(text, peer_encode(x))
  expect_match(paste(shown, collapse = ""), "100%")
})

test_that("b64stream()'s arguments are checked before anything is opened, with velmora's classes", {
  dir <- withr::local_tempdir()
  path <- file.path(dir, "in.bin")
  writeBin(as.raw(1:3), path)
  out <- file.path(dir, "never.txt")
  invalid <- "velmora_invalid_argument"
  writer <- file(file.path(dir, "w.bin"), "wb")
  nowhere <- url("file:///velmora/none")
  text_mode <- file(path, "r")
  on.exit({ close(writer); close(text_mode) })
  cases <- list(
    list(quote(b64stream(1:3, out)), invalid, "input must be the path of a file, a connection or a raw vector, not an object of type 'integer'"),
    list(quote(b64stream(c("a", "b"), out)), invalid, "input must be the path of one file"),
    list(quote(b64stream(NA_character_, out)), invalid, "input must be the path of one file"),
    list(quote(b64stream("", out)), invalid, "input must be the path of one file"),
    list(quote(b64stream(path, 1)), invalid, "output must be the path of a file, a connection, or NULL"),
    list(quote(b64stream(path, path)), invalid, "is the input: writing it would destroy what is read"),
    list(quote(b64stream(path, out, linewidth = -1)), invalid, "linewidth must be a whole number"),
    list(quote(b64stream(path, out, linewidth = 2.5)), invalid, "linewidth must be a whole number"),
    list(quote(b64stream(path, out, linewidth = "76")), invalid, "linewidth must be a whole number"),
    list(quote(b64stream(path, out, linewidth = c(64, 76))), invalid, "linewidth must be a whole number"),
    list(quote(b64stream(path, out, 76, newline = "=")), invalid, "newline must hold no character of the base64 text"),
    list(quote(b64stream(path, out, 76, newline = "\n/")), invalid, "newline must hold no character of the base64 text"),
    list(quote(b64stream(path, out, 76, newline = "-", url = TRUE)), invalid, "newline must hold no character of the base64 text"),
    list(quote(b64stream(path, out, 76, newline = NA_character_)), invalid, "newline must be one string"),
    list(quote(b64stream(path, out, 76, newline = "\u00e9")), invalid, "newline must be ASCII"),
    list(quote(b64stream(path, out, url = NA)), invalid, "url must be TRUE or FALSE"),
    list(quote(b64stream(path, out, pad = "no")), invalid, "pad must be TRUE or FALSE"),
    list(quote(b64stream(path, out, progress = NULL)), invalid, "progress must be TRUE or FALSE"),
    list(quote(b64stream(file.path(dir, "nothing"), out)), "velmora_file_error", "there is no file"),
    list(quote(b64stream(dir, out)), "velmora_file_error", "is a directory"),
    list(quote(b64stream(writer, out)), invalid, "input is a connection that cannot be read"),
    list(quote(b64stream(text_mode, out)), invalid, "input is a connection open in text mode: open it with \"rb\""),
    list(quote(b64stream(path, text_mode)), invalid, "output is a connection that cannot be written"),
    list(quote(b64stream(path, file.path(dir, "no", "such", "dir.txt"))), "velmora_file_error",
         "cannot write '.*dir.txt': No such file or directory"),
    list(quote(b64stream(nowhere)), "velmora_file_error", "cannot open the connection input \\('.*/velmora/none'\\): No such file or directory")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    label <- deparse(case[[1]])
    expect_s3_class(err, c(case[[2]], "velmora_error", "error"))
    expect_match(conditionMessage(err), case[[3]], label = label)
    expect_identical(conditionCall(err)[[1]], quote(b64stream), label = label)
  }
  expect_false(file.exists(out))
  # A connection given unopened is velmora's to close, even when it fails.
  expect_error(isOpen(nowhere), "invalid connection")
})

test_that("one string past R's string limit is refused before the file is read", {
  skip_on_os("windows")
  path <- withr::local_tempfile()
  # A sparse file: its size, not its bytes, takes the room.
  con <- file(path, "wb")
  seek(con, 1610612736 - 1, rw = "write")
  writeBin(as.raw(0), con)
  close(con)
  skip_if(file.size(path) != 1610612736, "no sparse file here")
  err <- tryCatch(b64stream(path), velmora_too_large = identity)
  expect_match(conditionMessage(err), "the text would have 2,147,483,648 characters, and one R string holds at most 2,147,483,647")
  expect_identical(err$limit, 2147483647)
})
