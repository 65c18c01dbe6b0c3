# Three forms of the text that users of the other base64 packages reach for:
# a data URI, the URL-safe alphabet and line-wrapped text. Each is
# b64encode() and the least string work its form needs, and each fails with
# an R error where b64encode() would give NULL, since a NULL pasted into a
# page or a JSON body passes unnoticed.

# The longest input whose text and terminator fit in the native buffer's
# 16 MiB; b64encode() gives NULL past it.
max_input_bytes <- 12582909

big <- function(n) format(n, big.mark = ",", scientific = FALSE, trim = TRUE)

velmora_error <- function(class, message, call, ...) {
  structure(class = c(class, "velmora_error", "error", "condition"),
            list(message = message, call = call, ...))
}

# The error for an input that b64encode() would refuse: not a raw vector, or
# too long. The functions check inline and call this only to fail, since a
# call more would cost a small input a tenth of its time.
input_error <- function(x, fname, call, what = "x") {
  if (is.raw(x)) return(too_large(length(x), call))
  simpleError(sprintf(
    "%s() needs %s as a raw vector, not an object of type '%s': %s", fname, what, typeof(x),
    if (is.character(x)) sprintf("encode text with %s(charToRaw(x))", fname)
    else sprintf("encode an R object with %s(serialize(x, NULL))", fname)), call)
}

# Past the size check, b64encode() gives NULL (after its warning "Out of
# memory!") only when an allocation inside velmora fails.
no_text <- function(x, call) {
  velmora_error("velmora_out_of_memory", sprintf(
    "velmora could not allocate the text of %s bytes: free memory and try again", big(length(x))),
    call, size = as.numeric(length(x)))
}

too_large <- function(size, call, what = "the input") {
  velmora_error("velmora_too_large", sprintf(
    "%s has %s bytes, and velmora encodes at most %s at once: encode it in pieces (see ?b64encode)",
    what, big(size), big(max_input_bytes)), call, size = as.numeric(size), limit = max_input_bytes)
}

# Media types by file name ending, lower case.
media_types <- c(
  ".png" = "image/png", ".jpg" = "image/jpeg", ".jpeg" = "image/jpeg", ".gif" = "image/gif",
  ".svg" = "image/svg+xml", ".webp" = "image/webp", ".pdf" = "application/pdf",
  ".css" = "text/css", ".js" = "text/javascript", ".mjs" = "text/javascript",
  ".json" = "application/json", ".html" = "text/html", ".htm" = "text/html", ".txt" = "text/plain")

# endsWith() over the table in one call, and tolower() only when that
# finds nothing: a regular expression, or tolower() first, would cost a
# small file a tenth of its time.
media_type <- function(path) {
  type <- media_types[endsWith(path, names(media_types))]
  if (!length(type)) type <- media_types[endsWith(tolower(path), names(media_types))]
  if (length(type)) type[[1]] else "application/octet-stream"
}

b64datauri <- function(data = NULL, mime = NULL, file = NULL) {
  if (!is.null(file)) {
    if (!is.null(data))
      stop("give the bytes as data or the path as file, not both")
    if (!is.character(file) || length(file) != 1L || is.na(file))
      stop("file must be the path of one file, as a string such as \"logo.png\"")
    # .subset2(), not $, which would dispatch on the data frame.
    info <- file.info(file, extra_cols = FALSE)
    size <- .subset2(info, "size")
    if (is.na(size))
      stop(sprintf("there is no file '%s': check the path (the working directory is '%s')", file, getwd()))
    if (.subset2(info, "isdir"))
      stop(sprintf("'%s' is a directory: give the path of a file", file))
    if (size > max_input_bytes)
      stop(too_large(size, sys.call(), sprintf("the file '%s'", file)))
    data <- readBin(file, "raw", size)
    if (is.null(mime)) mime <- media_type(file)
  } else if (is.null(mime)) {
    mime <- "application/octet-stream"
  }
  if (!is.character(mime) || length(mime) != 1L || is.na(mime))
    stop("mime must be one media type, as a string such as \"image/png\"")
  if (!is.raw(data) || length(data) > max_input_bytes) {
    if (is.null(data))
      stop("give the bytes as data (a raw vector) or a path as file = \"logo.png\"")
    if (is.character(data) && length(data) == 1L)
      stop(sprintf("data must be a raw vector, not a string: for a file, give its path as file = \"%s\"; for text, use charToRaw()",
                   data))
    stop(input_error(data, "b64datauri", sys.call(), "data"))
  }
  text <- b64encode(data)
  if (is.null(text)) stop(no_text(data, sys.call()))
  # sprintf() pastes the four pieces in less time than paste0().
  sprintf("data:%s;base64,%s", mime, text)
}

# chartr() takes a wide-character path in a multibyte locale, at several
# times the cost of the encoding itself: the bytes go through this table.
url_alphabet <- local({
  map <- as.raw(1:255)
  map[c(0x2b, 0x2f)] <- charToRaw("-_")
  map
})

b64url <- function(x, pad = FALSE) {
  if (!is.logical(pad) || length(pad) != 1L || is.na(pad))
    stop("pad must be TRUE or FALSE")
  if (!is.raw(x) || length(x) > max_input_bytes)
    stop(input_error(x, "b64url", sys.call()))
  text <- b64encode(x)
  if (is.null(text)) stop(no_text(x, sys.call()))
  bytes <- charToRaw(text)
  if (!pad) length(bytes) <- (4 * length(x) + 2) %/% 3
  # No byte of the text is 0, so each indexes the table directly.
  rawToChar(url_alphabet[as.integer(bytes)])
}

last_ascii <- as.raw(127L)

b64wrap <- function(x, linewidth = 76, newline = "\r\n") {
  if (!is.numeric(linewidth) || length(linewidth) != 1L || !is.finite(linewidth) ||
      linewidth < 1 || linewidth != trunc(linewidth))
    stop("linewidth must be a whole number of characters per line, such as 76 (MIME) or 64 (PEM); for one line, use b64encode()")
  if (!is.character(newline) || length(newline) != 1L || is.na(newline))
    stop("newline must be one string, such as \"\\r\\n\" (MIME) or \"\\n\" (PEM)")
  end <- charToRaw(newline)
  if (any(end > last_ascii))
    stop("newline must be ASCII, such as \"\\r\\n\" (MIME) or \"\\n\" (PEM)")
  if (!is.raw(x) || length(x) > max_input_bytes)
    stop(input_error(x, "b64wrap", sys.call()))
  text <- b64encode(x)
  if (is.null(text)) stop(no_text(x, sys.call()))
  chars <- 4 * ((length(x) + 2) %/% 3)
  if (chars <= linewidth) return(text)
  # The text as a matrix of one line per column, the last padded with
  # zeros, and a line end bound under every column but the last, which
  # gets zeros too: rawToChar() drops trailing zeros, so nothing is cut.
  width <- as.integer(linewidth)
  lines <- (chars - 1L) %/% width + 1L
  bytes <- charToRaw(text)
  length(bytes) <- lines * width
  dim(bytes) <- c(width, lines)
  ends <- matrix(end, length(end), lines)
  ends[, lines] <- as.raw(0L)
  rawToChar(rbind(bytes, ends))
}
