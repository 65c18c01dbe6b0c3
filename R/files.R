# Reading and writing the file a path names. file() gives some names a
# meaning of their own ("stdin", "clipboard" and any name starting with it,
# "file://", "http://" and the other URL schemes), so a path reaches it
# absolute: no such name starts with "/" or a drive letter.

# The path as file.info() and file() both take it, "~" expanded.
plain_path <- function(path) {
  path <- path.expand(path)
  absolute <- startsWith(path, "/") ||
    (.Platform$OS.type == "windows" && grepl("^([A-Za-z]:|[/\\\\]{2})", path))
  if (absolute) path else file.path(getwd(), path)
}

check_path <- function(path, arg, call) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
    stop(invalid_argument(sprintf("%s must be the path of one file, as a string such as \"logo.png\"", arg), call))
}

# Runs `open`, which opens a connection, and turns the warning and error of
# a failed open into one velmora_file_error that names `what` and the
# system's reason. Calling handlers, which cost a small file a tenth of its
# time less than tryCatch(): the error comes once R has let go of the
# connection it could not open.
opening <- function(open, what, path, call) {
  reason <- NULL
  withCallingHandlers(open, warning = function(w) {
    reason <<- sub(".*: ", "", conditionMessage(w))
    invokeRestart("muffleWarning")
  }, error = function(e) {
    if (is.null(reason)) reason <- conditionMessage(e)
    stop(file_error(sprintf("cannot %s: %s", what, reason), call, path, reason))
  })
}

open_file <- function(path, open, call) {
  opening(file(plain_path(path), open, raw = TRUE),
          sprintf("%s '%s'", if (open == "rb") "read" else "write", path), path, call)
}

# Opens the file at `path` for reading, after file.info() has said what it
# is; gives the connection and the size the system reports, which for a
# FIFO, a device or a /proc file is 0 whatever it holds.
open_input <- function(path, call, arg = "file") {
  check_path(path, arg, call)
  # .subset2(), not $, which would dispatch on the data frame.
  info <- file.info(path.expand(path), extra_cols = FALSE)
  size <- .subset2(info, "size")
  if (is.na(size))
    stop(file_error(sprintf("there is no file '%s': check the path (the working directory is '%s')", path, getwd()),
                    call, path, "no such file"))
  if (.subset2(info, "isdir"))
    stop(file_error(sprintf("'%s' is a directory: give the path of a file", path), call, path, "a directory"))
  list(con = open_file(path, "rb", call), size = size)
}

# Reads `con`, a file() connection, to its end, whatever size was
# reported: a read that gives fewer bytes than it asked for has met the end
# (fread() reads until it has them all or meets it). The first read asks
# for the reported size, so that a regular file is read once into a vector
# of its own length, and a read of one byte more finds its end. Past the
# input limit it stops, having read at most one byte more, with the
# too-large error.
read_to_end <- function(con, size, call, what) {
  limit <- max_input_bytes
  want <- min(size, limit)
  bytes <- readBin(con, "raw", want)
  if (length(bytes) < want) return(bytes)
  more <- readBin(con, "raw", 1L)
  if (!length(more)) return(bytes)
  pieces <- list(bytes, more)
  total <- want + 1
  repeat {
    if (total > limit) stop(too_large(total, call, what, more = TRUE))
    want <- min(max(65536, total), limit + 1 - total)
    bytes <- readBin(con, "raw", want)
    total <- total + length(bytes)
    pieces[[length(pieces) + 1L]] <- bytes
    if (length(bytes) < want) break
  }
  do.call(c, pieces)
}
