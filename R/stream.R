# The text of a file, a connection or a raw vector of any size, read and
# written in pieces: b64encode() encodes each, and a piece of a multiple of
# 3 bytes has no padding, so the texts written one after another are the
# text of the whole input. Bytes a short read leaves over (a pipe, a
# socket) wait for the next piece.

# The bytes read at once: 768 KiB, whose text (1 MiB) and bytes stay in
# the caches from the read to the write (bench/README.md); and whose text
# is whole lines of `width` characters (0 for none) wherever some multiple
# of the line fits in it.
piece_bytes <- function(width) {
  chars <- 2^20
  if (width > 0) {
    gcd <- if (width %% 4 == 0) 4 else if (width %% 2 == 0) 2 else 1
    line <- 4 * width / gcd
    if (line <= chars) chars <- chars %/% line * line
  }
  3 * chars / 4
}

# A connection to read or write: opened here when the caller's is not open
# (b64stream() then closes it), or checked and used as given.
use_connection <- function(con, mode, arg, call) {
  if (!isOpen(con)) {
    description <- summary(con)$description
    opening({ open(con, mode); con }, function(reason) file_error(sprintf(
      "cannot open the connection %s ('%s'): %s", arg, description, reason), call, description, reason))
    return(invisible())
  }
  state <- summary(con)
  if (state[[if (mode == "rb") "can read" else "can write"]] != "yes")
    stop(invalid_argument(sprintf("%s is a connection that cannot %s", arg, if (mode == "rb") "be read" else "be written"),
                          call))
  # readBin() reads only a binary connection.
  if (mode == "rb" && state$text != "binary")
    stop(invalid_argument(sprintf(
      "%s is a connection open in text mode: open it with \"rb\" (standard input as file(\"stdin\"))", arg), call))
}

#' Base64 text of a file or a connection of any size
#'
#' @description
#' Encodes a file, a connection or a raw vector of any size, reading and
#' writing it in pieces of 768 KiB. The text goes to a file, to a
#' connection, or, where it fits one R string, back as one string:
#' unwrapped, or in lines of any width, in the standard or the URL-safe
#' alphabet.
#'
#' @param input the path of a file, a connection ([`file`],
#'     [`gzfile`], [`url`], [`pipe`],
#'     [`fifo`], [`rawConnection`], ...) or a raw vector.
#'     A connection that is not open is opened for reading in binary mode and
#'     closed at the end; one that is open, in binary mode (`"rb"`), is
#'     read from where it stands and left open. Standard input is
#'     `file("stdin")`. A blocking connection is read to its end; a
#'     non-blocking one only to where it has nothing more at the moment.
#' @param output `NULL` (the default) for the text as one string, the
#'     path of a file to write (see \sQuote{Output}), or a connection, opened
#'     and closed as `input` is. It may not be the input's own file.
#' @param linewidth characters per line, a whole number such as 76 (MIME)
#'     or 64 (PEM), kept as given at any width; `NA` (the default) or
#'     `0` for one line, as \code{base64 -w 0} writes it and as
#'     [`b64encode`] gives it. ([`b64wrap`], whose job
#'     is lines, defaults to 76.)
#' @param newline the line end when `linewidth` is given, an ASCII
#'     string holding no character of the text's alphabet and no \code{=}:
#'     `"\n"` (the default, as coreutils' `base64` and PEM files
#'     end lines) or `"\r\n"` (MIME, [`b64wrap`]'s
#'     default).
#' @param url `TRUE` for the URL- and file-name-safe alphabet of RFC
#'     4648 section 5 (\code{-} and \code{_} for \code{+} and \code{/}), as
#'     [`b64url`] gives it.
#' @param pad `FALSE` leaves out the \code{=} padding at the end. By
#'     default the standard text is padded and the URL-safe one is not, as
#'     [`b64encode`] and [`b64url`] write them.
#' @param progress `TRUE` shows progress on the standard error
#'     stream: a bar for a file or a raw vector of known size, the bytes read
#'     so far for a connection and a file whose size is not known (a FIFO, a
#'     \file{/proc} file); by default only in an interactive session.
#' @return
#' For `output = NULL`, a character vector of length one holding the
#' text. Otherwise, invisibly, the number of characters written.
#'
#' With `linewidth`, every line ends with `newline`, the last
#' too, as coreutils' `base64 -w` writes it: with `"\n"` the
#' text is byte for byte that command's; with `"\r\n"` it is
#' `base64enc::base64encode(linewidth =, newline =)`'s text followed
#' by a line end (for a width that is a multiple of 4, which base64enc
#' rounds others down to). An empty input gives `""`, with no line
#' end. [`b64wrap`] gives the lines of a raw vector without the
#' last line end.
#'
#' @section Files:
#' A path is read as the file [`file.info`] describes, never as
#' one of the names [`file`] gives a meaning of its own
#' (`"stdin"`, `"clipboard"`, \code{file://} and other URLs), and
#' to its end, whatever size the system reports: a FIFO is waited for and
#' read as `cat` reads it. A missing file, a directory and a file that
#' cannot be opened are errors of class `velmora_file_error`
#' (`?b64datauri`).
#'
#' @section Output:
#' A path's text is all or nothing. It is written to a new hidden file in
#' the same folder, which replaces the path's file (with its permissions)
#' only once every byte is written and the file closed without an error
#' or a warning. On any error, warning or interrupt the new file is removed
#' and the path keeps what it held, or still does not exist. A symbolic
#' link is followed: the file it names is replaced and the link stays. A
#' path that exists but is not a regular file (\file{/dev/null}, a FIFO,
#' anything under \file{/dev} or \file{/proc}) is written in place.
#'
#' A connection cannot be taken back: what was written before a failure
#' stays written, and the failure is an error, never a count.
#'
#' The memory a call takes does not grow with the input: it holds one
#' piece, its text and its wrapped text at a time, under 4 MB. R frees the
#' pieces it has made only at its next garbage collection, which comes when
#' its vector heap reaches its trigger (\env{R_VSIZE}, 64 MB by default),
#' so the process's peak grows by up to about that much.
#'
#' @section Errors:
#' Every argument is checked before anything is read or written. An output
#' that is the input's own file, by any spelling of its path, through a
#' symbolic link or as a connection on it, is refused before anything is
#' opened for writing (`velmora_invalid_argument`). The text of a file
#' too large for one R string (2,147,483,647 bytes) is refused before it is
#' read with `output = NULL`, and the text of a connection once it
#' passes the limit, its last line end included, with an error of class
#' `velmora_too_large`.
#'
#' Every fault in reading or writing ends the call with an error of class
#' `velmora_file_error` naming the path or the connection's
#' description, whatever `options(warn)` says: an error or warning of
#' R's connections (a full disk, a short write, corrupt `xz` data, a
#' damaged `gzip` stream, an HTTP body cut short), and a non-zero exit
#' status of a [`pipe`] that `b64stream()` opened and
#' closes. R's own decoders report nothing for a cut `gzip` stream, a
#' damaged or cut `bzip2` one, or either `gzip` fault read
#' through [`gzcon`], so no reader of them can tell: read such a
#' file through `pipe("gzip -dc file.gz")` (or `bzip2 -dc`),
#' whose exit status `b64stream()` checks. The conditions are those of
#' `?b64datauri`.
#'
#' @seealso
#' [`b64encode`] for a raw vector in memory,
#' [`b64wrap`] and [`b64url`] for the same forms of its
#' text.
#'
#' @examples
#' # A file's text, one string or lines of 76 characters ending in LF
#' path <- tempfile(fileext = ".bin")
#' writeBin(as.raw(0:99), path)
#' b64stream(path)
#' cat(b64stream(path, linewidth = 76))
#'
#' # To a file, URL-safe and unpadded
#' out <- tempfile(fileext = ".txt")
#' b64stream(path, out, url = TRUE, pad = FALSE)
#' readLines(out, warn = FALSE)
#'
#' # From a connection: a gzip-compressed file, read as its bytes
#' gz <- tempfile(fileext = ".gz")
#' con <- gzfile(gz, "wb")
#' writeBin(as.raw(0:99), con)
#' close(con)
#' identical(b64stream(gzfile(gz)), b64stream(path))
#'
#' # Past b64encode()'s input limit, from a raw vector in memory
#' nchar(b64stream(raw(\inputlimitbytes + 1)))
#' unlink(c(path, out, gz))
#' @keywords utilities
#' @keywords connection
#' @export
b64stream <- function(input, output = NULL, linewidth = NA, newline = "\n", url = FALSE, pad = !url,
                      progress = interactive()) {
  call <- sys.call()
  # Every argument is checked before anything is opened, read or written.
  if (!is_flag(url)) stop(invalid_argument("url must be TRUE or FALSE", call))
  if (!is_flag(pad)) stop(invalid_argument("pad must be TRUE or FALSE", call))
  if (!is_flag(progress)) stop(invalid_argument("progress must be TRUE or FALSE", call))
  if (length(linewidth) == 1L && is.na(linewidth)) linewidth <- 0
  if (!is.numeric(linewidth) || length(linewidth) != 1L || !is.finite(linewidth) ||
      linewidth < 0 || linewidth != trunc(linewidth))
    stop(invalid_argument("linewidth must be a whole number of characters per line, such as 76 (MIME) or 64 (PEM), or NA or 0 for one line",
                          call))
  check_newline(newline, call, if (url) "url" else "standard")
  if (!(is.raw(input) || inherits(input, "connection") || is.character(input)))
    stop(invalid_argument(sprintf(
      "input must be the path of a file, a connection or a raw vector, not an object of type '%s'", typeof(input)), call))
  if (is.character(input)) check_path(input, "input", call)
  if (!(is.null(output) || inherits(output, "connection") || is.character(output)))
    stop(invalid_argument("output must be the path of a file, a connection, or NULL for one string", call))
  if (is.character(output)) check_path(output, "output", call)
  # What velmora opens it closes, a connection given unopened included, and
  # a new file that is not yet whole it removes, however the call ends.
  opened <- Filter(function(x) inherits(x, "connection") && !isOpen(x), list(input = input, output = output))
  unfinished <- NULL
  on.exit({
    lapply(opened, function(x) try(close(x), silent = TRUE))
    if (!is.null(unfinished)) unlink(unfinished)
  })
  check_not_input(input, output, call)

  size <- NA
  if (is.character(input)) {
    con <- opened$input <- open_input(input, call, "input")
    size <- reported_size(input)
    if (size == 0) size <- NA
  } else if (is.raw(input)) {
    size <- length(unclass(input))
    con <- opened$input <- rawConnection(input)
  } else {
    con <- input
    use_connection(con, "rb", "input", call)
  }
  width <- linewidth
  if (is.null(output) && !is.na(size))
    check_text_length(text_chars(size, pad), call, width = if (width > 0) width else Inf,
                      end_chars = nchar(newline, "bytes"), after_last = TRUE)

  # Where the text goes: one of two writers of a piece of text, and what
  # gives the result at the end.
  pieces <- list()
  target <- NULL
  faults <- list(input = io_fault(input, con, "read", call))
  if (is.null(output)) {
    put <- function(piece) pieces[[length(pieces) + 1L]] <<- piece
  } else {
    if (is.character(output)) {
      faults$output <- io_fault(output, NULL, "write", call)
      target <- output_target(output, faults$output, call)
      dest <- if (target$replace) temporary_beside(target$path) else target$path
      out <- opened$output <- opening(file(dest, "wb", raw = TRUE), faults$output)
      if (target$replace) unfinished <- dest
    } else {
      out <- output
      use_connection(out, "wb", "output", call)
      faults$output <- io_fault(output, out, "write", call)
    }
    # writeLines(), not writeChar(), which is slower for a string.
    put <- function(piece) {
      side <<- "output"
      writeLines(piece, out, sep = "", useBytes = TRUE)
      side <<- NA
    }
  }
  report <- NULL
  if (progress) {
    bar <- progress_bar(size)
    on.exit(bar$close(), add = TRUE)
    report <- bar$update
  }

  # Any warning or error while velmora reads or writes (a short write, a
  # full disk, corrupt compressed data, a body cut short) ends the call as
  # velmora's file error of the side it came from, whatever options(warn)
  # says; those of the encoding pass as they are.
  side <- NA
  read <- function(n) {
    side <<- "input"
    bytes <- readBin(con, "raw", n)
    side <<- NA
    bytes
  }
  fail <- function(cond) {
    if (!is.na(side) && !inherits(cond, "velmora_error"))
      stop(faults[[side]](conditionMessage(cond)))
  }
  written <- withCallingHandlers({
    written <- encode_stream(read, put, width, newline, url, pad,
                             if (is.null(output)) max_string_chars else Inf, call, report)
    # A pipe's close gives its command's exit status.
    for (side in intersect(c("input", "output"), names(opened))) {
      is_pipe <- inherits(opened[[side]], "pipe")
      status <- close(opened[[side]])
      opened[[side]] <- NULL
      if (is_pipe && is.numeric(status) && !is.na(status) && status != 0) stop(faults[[side]](exit_reason(status)))
    }
    if (!is.null(unfinished)) {
      side <- "output"
      replace_target(unfinished, target)
      unfinished <- NULL
    }
    side <- NA
    written
  }, warning = fail, error = fail)
  if (!is.null(output)) return(invisible(written))
  # paste0(), not paste(collapse = ), which is slower for the pieces.
  if (length(pieces) == 1L) pieces[[1L]] else do.call(paste0, c(list(""), pieces))
}

# The maker of the file error for the side a fault came from: a path by its
# name, a connection by its description.
io_fault <- function(x, con, verb, call) {
  if (is.character(x))
    return(function(reason) file_error(sprintf("cannot %s '%s': %s", verb, x, reason), call, x, reason))
  description <- summary(con)$description
  what <- if (verb == "read") "input" else "output"
  function(reason) file_error(sprintf("cannot %s the connection %s ('%s'): %s", verb, what, description, reason),
                              call, description, reason)
}

# A wait status, as a pipe's close() gives it.
exit_reason <- function(status) {
  if (status %% 256 == 0) sprintf("the command exited with status %d", status %/% 256)
  else sprintf("the command was ended by signal %d", status %% 128)
}

# A bar for a source of known size; for one of size 0 or unknown, which may
# hold anything (a FIFO, a /proc file, a connection), a count of the bytes.
progress_bar <- function(size) {
  if (!is.na(size) && size > 0) {
    bar <- utils::txtProgressBar(max = size, style = 3, file = stderr())
    return(list(update = function(read) utils::setTxtProgressBar(bar, min(read, size)), close = function() close(bar)))
  }
  list(update = function(read) cat(sprintf("\r%s bytes read", with_commas(read)), file = stderr()),
       close = function() cat("\n", file = stderr()))
}

# The loop of b64stream(): `read(n)` gives up to n bytes (none at the end),
# `put()` takes each piece of text, a string. Gives the number of characters
# put, and stops with the too-large error past `limit`.
encode_stream <- function(read, put, width, newline, url, pad, limit, call, progress = NULL) {
  wrap <- width > 0 && nzchar(newline)
  piece <- piece_bytes(width)
  left <- raw(0)
  column <- 0
  total <- 0
  written <- 0
  emit <- function(text) {
    written <<- written + nchar(text, "bytes")
    if (written > limit) stop(too_long_text(written, call))
    put(text)
  }
  repeat {
    bytes <- read(piece - length(left))
    last <- !length(bytes)
    total <- total + length(bytes)
    if (length(left)) bytes <- c(left, bytes)
    whole <- length(bytes) - length(bytes) %% 3
    if (!last && whole < length(bytes)) {
      left <- bytes[seq.int(whole + 1, length(bytes))]
      bytes <- bytes[seq_len(whole)]
    } else {
      left <- raw(0)
    }
    if (length(bytes)) {
      chars <- text_chars(length(bytes), pad || !last)
      lines <- if (wrap) line_ends(width, newline, width - column, after_last = TRUE)
      if (url || (last && !pad)) {
        text <- recoded(encoded(bytes, "b64stream", call), chars, url)
        if (wrap) text <- encode_or_fail(text, call, lines)
      } else {
        text <- encoded(bytes, "b64stream", call, lines = lines)
      }
      if (wrap) column <- (column + chars) %% width
      emit(text)
    }
    if (!is.null(progress)) progress(total)
    if (last) break
  }
  # A line end after the last line too, as coreutils' base64 writes it.
  if (column > 0) emit(newline)
  written
}
