# file() gives some names a meaning of their own ("stdin", "clipboard...",
# URLs), so a path reaches it absolute, "~" expanded. paste0(), as
# file.path() refuses a name that is not valid UTF-8.
plain_path <- function(path) {
  path <- path.expand(path)
  absolute <- startsWith(path, "/") ||
    (.Platform$OS.type == "windows" && grepl("^([A-Za-z]:|[/\\\\]{2})", path, useBytes = TRUE))
  if (absolute) path else paste0(getwd(), "/", path)
}

check_path <- function(path, arg, call) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
    stop(invalid_argument(sprintf("%s must be the path of one file, as a string such as \"logo.png\"", arg), call))
}

# A failed open's warning and error as `fault(reason)`. Calling handlers
# cost a small file less than tryCatch() (bench/README.md); the error comes
# once R has let go of the connection.
opening <- function(open, fault) {
  reason <- NULL
  withCallingHandlers(open, warning = function(w) {
    reason <<- sub(".*: ", "", conditionMessage(w), useBytes = TRUE)
    invokeRestart("muffleWarning")
  }, error = function(e) {
    stop(fault(if (is.null(reason)) conditionMessage(e) else reason))
  })
}

# Asked only once a read has failed, so that a readable file pays nothing.
# file.info() calls a socket a directory and file.exists() a link loop
# missing: both keep the system's reason.
input_fault <- function(path, reason, call) {
  full <- path.expand(path)
  link <- Sys.readlink(full)
  if (!file.exists(full) && (is.na(link) || !nzchar(link)))
    file_error(sprintf("there is no file '%s': check the path (the working directory is '%s')", path, getwd()),
               call, path, "no such file")
  else if (reason %in% c("", "it is a directory") && dir.exists(full))
    file_error(sprintf("'%s' is a directory: give the path of a file", path), call, path, "a directory")
  else file_error(sprintf("cannot read '%s': %s", path, reason), call, path, reason)
}

open_input <- function(path, call, arg = "file") {
  check_path(path, arg, call)
  opening(file(plain_path(path), "rb", raw = TRUE), function(reason) input_fault(path, reason, call))
}

# `path`, links followed, and whether a new file beside it replaces it at
# the end (`replace`, keeping `mode`); a device, FIFO, /dev, /proc: in place.
output_target <- function(output, fault, call) {
  path <- plain_path(output)
  if (file.exists(path)) {
    path <- normalizePath(path, mustWork = FALSE)
  } else {
    # normalizePath() resolves only what exists.
    for (i in 1:41) {
      to <- Sys.readlink(path)
      if (is.na(to) || !nzchar(to)) break
      if (i == 41) stop(fault("Too many levels of symbolic links"))
      path <- if (startsWith(to, "/")) to else paste0(dirname(path), "/", to)
    }
  }
  info <- file.info(path, extra_cols = FALSE)
  exists <- !is.na(info$size)
  # "path/." tells a directory from a socket.
  if (exists && info$isdir && file.exists(paste0(path, "/.")))
    stop(file_error(sprintf("'%s' is a directory: give the path of a file", output), call, output, "a directory"))
  special <- grepl("^/(dev|proc)/", c(plain_path(output), path), useBytes = TRUE)
  replace <- !any(special) && (!exists || info$size > 0 || is_regular(path))
  list(path = path, replace = replace, mode = if (exists) info$mode)
}

replace_target <- function(new, target) {
  if (!is.null(target$mode)) Sys.chmod(new, target$mode, use_umask = FALSE)
  if (!file.rename(new, target$path)) stop("the new file could not replace it")
}

# The R side of buffer.hpp's write(): each step returns why it failed,
# never an error, for C++ to report. To a path: the file to write, the one
# it replaces ("" in place) and the mode to keep; then the replacement.
write_target <- function(path) {
  tryCatch({
    fault <- function(reason) file_error(sprintf("cannot write '%s': %s", path, reason), NULL, path, reason)
    target <- output_target(path, fault, NULL)
    if (!target$replace) return(c(target$path, "", ""))
    c(temporary_beside(target$path), target$path, if (is.null(target$mode)) "" else format(target$mode))
  }, error = conditionMessage)
}

write_finish <- function(new, path, mode) {
  tryCatch({
    replace_target(new, list(path = path, mode = if (nzchar(mode)) as.octmode(mode)))
    ""
  }, warning = conditionMessage, error = conditionMessage)
}

# To a connection: whether it was opened for the write (then closed after
# it, as is one that could not be opened); each piece; the close.
write_open <- function(con) {
  tryCatch({
    if (!inherits(con, "connection")) stop("the output is no connection")
    opened <- !isOpen(con)
    on.exit(if (opened && !isOpen(con)) close(con))
    use_connection(con, "wb", "output", NULL)
    opened
  }, error = conditionMessage)
}

write_piece <- function(con, piece) {
  fault <- connection_fault(con)
  tryCatch({
    if (summary(con)$text == "binary") writeBin(piece, con)
    else writeLines(rawToChar(piece), con, sep = "", useBytes = TRUE)
    ""
  }, warning = fault, error = fault)
}

# A pipe's close gives its command's exit status. A warning is muffled, not
# caught: close() left there would leave the connection to the collector.
write_close <- function(con) {
  fault <- connection_fault(con)
  reason <- ""
  tryCatch({
    is_pipe <- inherits(con, "pipe")
    status <- withCallingHandlers(close(con), warning = function(w) {
      reason <<- fault(w)
      invokeRestart("muffleWarning")
    })
    if (is_pipe && is.numeric(status) && !is.na(status) && status != 0) stop(exit_reason(status))
    reason
  }, error = fault)
}

# The reason that a warning or an error on `con` gives; made before a close,
# after which the connection has no description.
connection_fault <- function(con) {
  description <- summary(con)$description
  function(cond) sprintf("cannot write the connection ('%s'): %s", description, conditionMessage(cond))
}

# file.info() gives a device, a FIFO and an empty file alike size 0.
is_regular <- function(path) {
  if (.Platform$OS.type == "windows")
    return(!grepl("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$", basename(path), ignore.case = TRUE))
  system2("test", c("-f", shQuote(path))) == 0L
}

temporary_beside <- function(path) {
  tempfile(paste0(".", basename(path), "."), dirname(path), ".tmp")
}

# NULL for anything but a path or a file connection.
file_of <- function(x) {
  if (inherits(x, "connection")) {
    state <- summary(x)
    if (!state$class %in% c("file", "gzfile", "bzfile", "xzfile") || state$description %in% c("", "stdin"))
      return(NULL)
    x <- state$description
  }
  if (!is.character(x)) return(NULL)
  normalizePath(plain_path(x), mustWork = FALSE)
}

# An open connection that cannot write is refused later for that.
check_not_input <- function(input, output, call) {
  if (is.null(output) || (inherits(output, "connection") && isOpen(output) && !isOpen(output, "w"))) return()
  read_from <- file_of(input)
  if (is.null(read_from) || !identical(read_from, file_of(output))) return()
  stop(invalid_argument(sprintf("output %s is the input: writing it would destroy what is read",
                                if (is.character(output)) sprintf("'%s'", output)
                                else sprintf("('%s')", summary(output)$description)), call))
}

# 0 for a FIFO, a device or a /proc file: a guess, never a bound.
reported_size <- function(path) {
  # $ would dispatch on the data frame.
  size <- .subset2(file.info(path.expand(path), extra_cols = FALSE), "size")
  if (is.na(size)) 0 else size
}

read_file <- function(path, call, what = sprintf("the file '%s'", path)) {
  con <- open_input(path, call)
  on.exit(close(con))
  bytes <- read_to_end(con, function() reported_size(path), call, what)
  # Where a directory opens (Linux before R 4.2 does), its read gives nothing.
  if (!length(bytes) && dir.exists(path.expand(path))) stop(input_fault(path, "", call))
  bytes
}

# A short read has met the end (fread() reads until it has all or meets
# it). A small file takes one read, asking nothing first; a longer one asks
# `size()` (past the limit, the error at once) and, if seekable, is read
# again whole, needing no copy. Past the limit it stops one byte over.
first_read_bytes <- 65536
read_to_end <- function(con, size, call, what) {
  limit <- max_input_bytes
  bytes <- readBin(con, "raw", first_read_bytes)
  if (length(bytes) < first_read_bytes) return(bytes)
  reported <- size()
  if (reported > limit) stop(too_large(reported, call, what))
  if (reported > first_read_bytes && seek(con, 0) >= 0 && seek(con) == 0) {
    bytes <- readBin(con, "raw", reported)
    if (length(bytes) < reported) return(bytes)
  }
  pieces <- list(bytes)
  total <- length(bytes)
  # One byte finds the end of a file as long as was reported.
  want <- 1
  repeat {
    want <- min(want, limit + 1 - total)
    more <- readBin(con, "raw", want)
    if (!length(more)) break
    total <- total + length(more)
    pieces[[length(pieces) + 1L]] <- more
    if (length(more) < want) break
    if (total > limit) stop(too_large(total, call, what, more = TRUE))
    want <- max(first_read_bytes, total)
  }
  if (length(pieces) == 1L) bytes else do.call(c, pieces)
}
