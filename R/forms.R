# The forms of the text that users of the other base64 packages reach for,
# such as a data URI, the URL-safe alphabet and line-wrapped text. Each is
# b64encode() and the least string work its form needs, and each fails with
# an R error where b64encode() would give NULL, since a NULL pasted into a
# page or a JSON body passes unnoticed. Each also takes a list of raw
# vectors (a BLOB column): its texts come from one b64encode() call, and
# the form's string work is done on all of them at once, since a call per
# element costs a short input more than its encoding.

# b64encode(x)'s text, or the velmora_out_of_memory error where it gives
# NULL, without its warning: a caller's tryCatch(warning = ) would take the
# warning and never see the error. The entry is called directly, so that
# warn_no_text() knows it. With `lines` (of line_ends()), the text of a raw
# vector, or each of texts x, in lines.
encode_or_fail <- function(x, call, lines = NULL) {
  text <- if (is.null(lines)) .Call(C_b64encode, x)
          else .External(C_b64encode, x, lines$width, lines$first, lines$newline, lines$after_last)
  if (is.null(text)) stop(no_text(max(byte_counts(x)), call))
  text
}

# Lines of `width` characters (the first `first` wide) with `newline` after
# each but the last, or after it too where `after_last`. The native entry
# cuts them when .External() calls it, so that the library exports nothing
# more.
line_ends <- function(width, newline, first = width, after_last = FALSE) {
  list(width = width, first = first, newline = newline, after_last = after_last)
}

# b64encode()'s native entry warns through this where it gives NULL, with
# the call of the function that made the .Call; but not for
# encode_or_fail(), which would otherwise need a calling handler around
# every call of a form.
warn_no_text <- function() {
  if (!identical(sys.function(-1L), encode_or_fail)) warning(simpleWarning("Out of memory!", sys.call(-1L)))
}

# The bytes of a raw vector, or of each raw element of a list or each text,
# as the native entry counts them: length() and lengths() would ask a
# class's own length() method. unclass() copies no long vector.
byte_counts <- function(x) {
  if (is.raw(x)) return(length(unclass(x)))
  if (is.character(x)) return(nchar(x, "bytes"))
  vapply(unclass(x), function(e) if (is.raw(e)) length(unclass(e)) else 0, 0, USE.NAMES = FALSE)
}

# The text of a raw vector, or the texts of a list, as b64encode() gives
# them, or the form's error where b64encode() would refuse the input or
# give NULL. A list's elements are looked into only once b64encode() has
# refused it or given NULL, to name the element at fault. A raw vector's
# text may be cut into `lines` as it is made.
encoded <- function(x, fname, call, what = "x", lines = NULL) {
  if (is.raw(x)) {
    n <- length(unclass(x))
    if (n > max_input_bytes) stop(too_large(n, call))
    return(encode_or_fail(x, call, lines))
  }
  if (typeof(x) != "list") stop(input_error(x, fname, call, what))
  texts <- tryCatch(encode_or_fail(x, call), error = identity)
  if (is.character(texts)) return(texts)
  refused <- element_error(x, byte_counts(x), fname, call, what)
  stop(if (is.null(refused)) texts else refused)
}

# The length of the text of n bytes, with or without its padding.
text_chars <- function(n, pad = TRUE) if (pad) 4 * ((n + 2) %/% 3) else (4 * n + 2) %/% 3

# Media types from the mime package's table, the one knitr, xfun, rmarkdown
# and shiny use, by the file name's extension in any case. `registered_types`
# wins over it: types the table's current release lacks, and the fonts' IANA
# names where it still gives the old application/font-* ones. A known
# extension's type is kept after its first look-up: mime::guess_type() is
# slow next to a small file's encoding.
registered_types <- c(avif = "image/avif", webp = "image/webp", woff2 = "font/woff2", woff = "font/woff",
                      ttf = "font/ttf", otf = "font/otf", mjs = "text/javascript")
known_types <- new.env(parent = emptyenv())

# By bytes, since a name need not be valid in the locale: every extension
# the tables know is ASCII.
media_type <- function(path) {
  name <- basename(path)
  parts <- strsplit(name, ".", fixed = TRUE, useBytes = TRUE)[[1L]]
  ext <- parts[length(parts)]
  if (length(parts) < 2L || endsWith(name, ".") || !grepl("^[A-Za-z0-9_+-]+$", ext, useBytes = TRUE))
    return("application/octet-stream")
  type <- known_types[[ext]]
  if (!is.null(type)) return(type)
  type <- registered_types[tolower(ext)]
  if (is.na(type)) type <- mime::guess_type(paste0("x.", ext), unknown = NA_character_, empty = NA_character_)
  if (is.na(type)) return("application/octet-stream")
  assign(ext, unname(type), envir = known_types)
  unname(type)
}

# A media type as RFC 2045 writes one, type/subtype and ;attribute=value
# parameters of token characters, but without the token characters that
# end an HTML attribute (' and `), and with no ;base64 parameter, which
# is the data URI's own. The last type that passed is kept, so that a
# page of images pays for the check once.
token_pattern <- "[A-Za-z0-9!#$%&*+.^_{|}~-]+"
# \z, since in a Perl expression $ also matches before a final newline.
media_type_form <- sprintf("^%s/%s(;%s=%s)*\\z", token_pattern, token_pattern, token_pattern, token_pattern)
checked_type <- new.env(parent = emptyenv())

bad_media_type <- function(mime) {
  !grepl(media_type_form, mime, perl = TRUE) | grepl(";base64(=|;|\\z)", mime, ignore.case = TRUE, perl = TRUE)
}

check_media_type <- function(mime, call) {
  if (!is.character(mime) || length(mime) != 1L || is.na(mime))
    stop(invalid_argument("mime must be one media type, as a string such as \"image/png\"", call))
  if (identical(mime, checked_type$last)) return()
  if (bad_media_type(mime))
    stop(invalid_argument(sprintf(
      "mime must be a media type such as \"image/png\" or \"text/plain;charset=utf-8\", of letters, digits and !#$%%&*+.^_{|}~-, without ;base64, not %s",
      encodeString(mime, quote = "\"")), call))
  checked_type$last <- mime
}

# For many media types: one for all inputs, or one for each.
check_media_types <- function(mime, count, call) {
  if (length(mime) == 1L || !is.character(mime)) return(check_media_type(mime, call))
  if (length(mime) != count)
    stop(invalid_argument(sprintf(
      "mime must be one media type, or one for each input (%s here), not %s", with_commas(count), with_commas(length(mime))), call))
  # The first bad one gets the error a single type gets.
  bad <- which(bad_media_type(mime))
  if (length(bad)) check_media_type(mime[[bad[1L]]], call)
}

# The data URIs of a list of raw vectors, or of the files of a vector of
# paths, each read as one path is. A file's text is made as soon as it is
# read, so that only one file's bytes are held at a time.
data_uris <- function(data, mime, file, call) {
  check_one_source(data, file, call)
  if (!is.null(mime)) check_media_types(mime, length(if (is.null(file)) data else file), call)
  if (is.null(file)) {
    texts <- encoded(data, "b64datauri", call, "data")
    if (is.null(mime)) mime <- "application/octet-stream"
  } else {
    unusable <- which(is.na(file) | !nzchar(file))
    if (length(unusable))
      stop(invalid_argument(sprintf("file must be paths of files, but element %d is %s", unusable[1L],
                                    if (is.na(file[[unusable[1L]]])) "NA" else "\"\""), call))
    texts <- vapply(file, function(path) encoded(read_file(path, call), "b64datauri", call), "", USE.NAMES = FALSE)
    if (is.null(mime)) mime <- vapply(file, media_type, "", USE.NAMES = FALSE)
  }
  uris <- sprintf("data:%s;base64,%s", mime, texts)
  uris[is.na(texts)] <- NA_character_
  names(uris) <- names(if (is.null(file)) texts else file)
  uris
}

check_one_source <- function(data, file, call) {
  if (!is.null(file) && !is.null(data))
    stop(invalid_argument("give the bytes as data or the path as file, not both", call))
}

#' Forms of base64 text for common jobs
#'
#' @description
#' Forms of [`b64encode`]'s text for common jobs, each of which also takes
#' many inputs at once: a list of raw vectors (a BLOB column), and for
#' `b64datauri()` a vector of paths.
#'
#' `b64datauri()` makes a data URI (RFC 2397) for an HTML
#' \code{<img>}, a CSS `url()` or a JSON field, from bytes or from a
#' file.
#'
#' @param data,x a raw vector, or a list (of any class) whose elements
#'     are raw vectors or `NULL`, as [`b64encode`] takes it.
#'     Convert text with [`charToRaw`] and R objects with
#'     [`serialize`] first.
#' @param mime the media type, such as `"image/png"` or
#'     `"text/plain;charset=utf-8"`: `type/subtype` and any
#'     \code{;attribute=value} parameters as RFC 2045 writes them, of
#'     letters, digits and \code{!#$\%&*+.^_{|}~-}, so that nothing in it
#'     ends an HTML attribute or the data URI's header (no quotes, spaces,
#'     commas, angle brackets or line breaks), and no \code{;base64}
#'     parameter. By default, for `file`, the type its extension names
#'     (below), and for `data`, `"application/octet-stream"`.
#'     For many inputs, one type for all of them or one for each.
#' @param file the path of a file, whose bytes are encoded instead of
#'     `data`: read as the file [`file.info`] describes, to
#'     its end (as `?b64stream` says). Or a character vector of paths,
#'     each read so.
#' @return
#' For one input, a character vector of length one, as each form's
#' paragraph below says. For a list, or a vector of paths, a character
#' vector of the same length, whose element \eqn{i} is what the function
#' gives the \eqn{i}-th input alone, with the list's or the vector's names
#' (and no other attribute). The texts come from one call of `b64encode()`,
#' and the form's string work is done on all of them at once: for many short
#' inputs this takes a fraction of the time of a loop over them. A `NULL`
#' element gives `NA`, as for `b64encode()`; an empty list, or
#' no paths, gives `character(0)`.
#'
#' `b64datauri()` gives `"data:<mime>;base64,<text>"`, and
#' `"data:<mime>;base64,"` for an empty input.
#'
#' @section Media types:
#' For a `file` and no `mime`, the extension, in any case, gives
#' the type from the table of the mime package, [`guess_type`][mime::guess_type],
#' which knitr, xfun, rmarkdown and shiny use (`.png`
#' `image/png`, `.ico` `image/vnd.microsoft.icon`,
#' `.csv` `text/csv`, `.gz` `application/gzip`, ...),
#' with `.avif` `image/avif`, `.woff2` `font/woff2`
#' and `.mjs` `text/javascript` where that table lacks them,
#' and `.ttf`, `.otf` and `.woff` as `font/ttf`, `font/otf` and
#' `font/woff` where it gives older names; a
#' name without a known extension gives
#' `application/octet-stream`. Give `mime` for other types, or
#' to name a text's character set.
#'
#' @section Errors:
#' Every error is a condition of class `velmora_error` (and
#' `error`), whose call is the user's, and of one of these classes:
#' \describe{
#'   \item{`velmora_invalid_argument`}{an argument of the wrong type or
#'     form, such as text for a raw vector or a media type that would break
#'     out of an HTML attribute; the message says what to use instead.}
#'   \item{`velmora_file_error`}{a file that does not exist, is a
#'     directory, or cannot be opened; its fields `path` and
#'     `reason` hold the path as given and the system's reason (such
#'     as \dQuote{Permission denied}).}
#'   \item{`velmora_too_large`}{past \inputlimit{} bytes, the input limit
#'     of `?b64encode`, or a result past R's string limit of
#'     2,147,483,647 bytes, refused before the work is done; the message
#'     names the size and the limit, and the fields `size` and
#'     `limit` hold them. A file known to be too large is refused
#'     before it is read; one whose size is not known (a device, a FIFO)
#'     after one byte past the limit.}
#'   \item{`velmora_out_of_memory`}{velmora could not allocate the text,
#'     where `b64encode()` warns and gives `NULL`: the error comes
#'     alone, without that warning.}
#' }
#' Where [`b64encode`] would give `NULL`, these functions
#' raise an error, so that no page or JSON body is built without its data.
#'
#' Many inputs are checked before any is encoded: an element of a list that
#' is neither a raw vector nor `NULL` is a
#' `velmora_invalid_argument` error, and one past the input limit a
#' `velmora_too_large` error, each naming the element's position; so
#' is an `NA` or empty path in `file`, and a vector of media
#' types whose length is neither 1 nor the number of inputs. A file that
#' cannot be read fails as one path does, naming its path; one error
#' fails the whole call.
#'
#' @seealso
#' [`b64encode`] for the text itself, [`b64stream`] for
#' files and connections of any size.
#'
#' @examples
#' # A data URI from bytes, and one for an image file
#' b64datauri(charToRaw("Hello"), mime = "text/plain")
#' logo <- file.path(R.home("doc"), "html", "logo.jpg")
#' if (file.exists(logo))
#'   substr(b64datauri(file = logo), 1, 40)
#'
#' # A JWT's header, URL-safe and unpadded
#' b64url(charToRaw('{"alg":"HS256","typ":"JWT"}'))
#' b64url(as.raw(c(251, 255)))
#' b64url(as.raw(c(251, 255)), pad = TRUE)
#'
#' # A MIME body, and the body of a PEM file
#' cat(b64wrap(as.raw(0:99)), "\n")
#' cat(b64wrap(as.raw(0:99), linewidth = 64, newline = "\n"), "\n")
#'
#' # Many inputs at once, such as a BLOB column: NULL, SQL's NULL there,
#' # gives NA
#' blobs <- list(a = charToRaw("foo"), b = NULL, c = as.raw(c(251, 255)))
#' b64url(blobs)
#' b64datauri(blobs, mime = c("text/plain", "image/png", "image/gif"))
#' b64wrap(list(as.raw(0:59), raw(0)), linewidth = 64, newline = "\n")
#' f <- system.file(c("DESCRIPTION", "NAMESPACE"), package = "velmora")
#' substr(b64datauri(file = f, mime = "text/plain"), 1, 30)
#' tryCatch(b64url(list(raw(2), "abc")),
#'          velmora_invalid_argument = function(e) conditionMessage(e))
#'
#' # Past the input limit: an error of velmora's own class
#' tryCatch(b64url(raw(\inputlimitbytes + 1)),
#'          velmora_too_large = function(e) c(size = e$size, limit = e$limit))
#'
#' # A missing file, and a media type that would end an HTML attribute
#' tryCatch(b64datauri(file = "no such file.png"),
#'          velmora_file_error = function(e) e$reason)
#' tryCatch(b64datauri(raw(3), mime = 'image/png" onerror="alert(1)'),
#'          velmora_invalid_argument = function(e) class(e))
#' @keywords utilities
#' @name b64forms
#' @aliases NULL b64datauri velmora_error velmora_invalid_argument velmora_file_error
#'   velmora_too_large velmora_out_of_memory
#' @export
b64datauri <- function(data = NULL, mime = NULL, file = NULL) {
  if (typeof(data) == "list" || (is.character(file) && (length(file) != 1L || !is.null(names(file)))))
    return(data_uris(data, mime, file, sys.call()))
  if (!is.null(mime)) check_media_type(mime, sys.call())
  if (!is.null(file)) {
    check_one_source(data, file, sys.call())
    data <- read_file(file, sys.call())
    if (is.null(mime)) mime <- media_type(file)
  } else if (is.null(mime)) {
    mime <- "application/octet-stream"
  }
  if (is.null(data))
    stop(invalid_argument("give the bytes as data (a raw vector) or a path as file = \"logo.png\"", sys.call()))
  if (is.character(data) && length(data) == 1L)
    stop(invalid_argument(sprintf(
      "data must be a raw vector, not a string: for a file, give its path as file = \"%s\"; for text, use charToRaw()",
      data), sys.call()))
  # sprintf() rather than paste0(): see bench/README.md.
  sprintf("data:%s;base64,%s", mime, encoded(data, "b64datauri", sys.call(), "data"))
}

# chartr() takes a wide-character path in a multibyte locale: the bytes go
# through this table instead.
standard_to_url <- local({
  map <- as.raw(1:255)
  map[c(0x2b, 0x2f)] <- charToRaw("-_")
  map
})

# The first `chars` characters of a text, in the URL-safe alphabet where
# `url`. No byte of the text is 0, so each indexes the table directly.
recoded <- function(text, chars, url) {
  bytes <- charToRaw(text)
  length(bytes) <- chars
  rawToChar(if (url) standard_to_url[as.integer(bytes)] else bytes)
}

# For many texts, chartr() is that wide-character path again, and a table
# over their concatenation pays for the paste() and for cutting it up
# (bench/lists.R): two fixed replacements by bytes take less than either.
url_texts <- function(texts, pad) {
  texts <- gsub("+", "-", texts, fixed = TRUE, useBytes = TRUE)
  texts <- gsub("/", "_", texts, fixed = TRUE, useBytes = TRUE)
  if (pad) return(texts)
  # By the texts' own padding, which lengths() could misstate.
  substr(texts, 1L, nchar(texts, "bytes") - endsWith(texts, "=") - endsWith(texts, "=="))
}

#' @description
#' `b64url()` gives the URL- and file-name-safe alphabet of RFC
#' 4648 section 5 (\code{-} and \code{_} for \code{+} and \code{/}), as JWTs
#' and web APIs use it.
#'
#' @param pad `FALSE` (the default) leaves out the \code{=} padding, as
#'     JWTs and most web APIs want and as `b64stream(url = TRUE)` does;
#'     `TRUE` keeps it.
#' @return
#' `b64url()` gives the text with \code{-} and \code{_}, without padding
#' unless asked, and `""` for an empty input.
#' @rdname b64forms
#' @export
b64url <- function(x, pad = FALSE) {
  if (!is_flag(pad)) stop(invalid_argument("pad must be TRUE or FALSE", sys.call()))
  texts <- encoded(x, "b64url", sys.call())
  if (!is.raw(x)) return(url_texts(texts, pad))
  recoded(texts, text_chars(length(unclass(x)), pad), TRUE)
}

# A line end with a character of the text's alphabet or "=" would change
# what the text decodes to: by the alphabet's name, which byte values
# (from 0) are its characters.
alphabet_bytes <- lapply(c(standard = "+/=", url = "-_="), function(extra) {
  chars <- c(LETTERS, letters, 0:9, strsplit(extra, "")[[1L]])
  seq_len(128L) %in% (as.integer(charToRaw(paste(chars, collapse = ""))) + 1L)
})

check_newline <- function(newline, call, alphabet = "standard") {
  # The two line ends in use pass at once.
  if (identical(newline, "\r\n") || identical(newline, "\n")) return(invisible())
  if (!is.character(newline) || length(newline) != 1L || is.na(newline))
    stop(invalid_argument("newline must be one string, such as \"\\r\\n\" (MIME) or \"\\n\" (PEM)", call))
  end <- charToRaw(newline)
  if (any(end > as.raw(127L)))
    stop(invalid_argument("newline must be ASCII, such as \"\\r\\n\" (MIME) or \"\\n\" (PEM)", call))
  # A table lookup, cheaper for a small text than a regular expression.
  if (length(end) && any(alphabet_bytes[[alphabet]][as.integer(end) + 1L]))
    stop(invalid_argument(sprintf(
      "newline must hold no character of the base64 text (letters, digits and %s), which would change what it decodes to: use \"\\r\\n\" or \"\\n\"",
      if (alphabet == "url") "-_=" else "+/="), call))
}

#' @description
#' `b64wrap()` cuts the text into lines, as MIME bodies (76 characters, CRLF)
#' and PEM files (64 characters, LF) have it.
#'
#' @param linewidth characters per line, a whole number: 76 for MIME, 64 for
#'     PEM. Unlike `base64enc::base64encode()`, any width is kept as
#'     given, not rounded down to a multiple of 4. The default is MIME's, as
#'     lines are what this function is for, where [`b64stream`]
#'     writes one line unless given a width, the text of `b64encode()`.
#' @param newline the line end, an ASCII string holding no character of
#'     the base64 alphabet and no \code{=}: `"\r\n"` for MIME,
#'     `"\n"` for PEM. The default is CRLF, which MIME requires, where
#'     [`b64stream`] ends lines with LF, as coreutils' `base64`
#'     writes a file.
#' @return
#' `b64wrap()` gives the text in lines of `linewidth` characters (the last
#' may be shorter) joined by `newline`, with no line end after the last, and
#' `""` for an empty input.
#' @rdname b64forms
#' @export
b64wrap <- function(x, linewidth = 76, newline = "\r\n") {
  if (!is.numeric(linewidth) || length(linewidth) != 1L || !is.finite(linewidth) ||
      linewidth < 1 || linewidth != trunc(linewidth))
    stop(invalid_argument("linewidth must be a whole number of characters per line, such as 76 (MIME) or 64 (PEM); for one line, use b64encode()",
                          sys.call()))
  check_newline(newline, sys.call())
  if (is.raw(x)) {
    chars <- text_chars(length(unclass(x)))
    if (chars <= linewidth || !nzchar(newline)) return(encoded(x, "b64wrap", sys.call()))
    if (chars <= text_chars(max_input_bytes))
      check_text_length(chars, sys.call(), "the text", linewidth, nchar(newline, "bytes"))
    return(encoded(x, "b64wrap", sys.call(), lines = line_ends(linewidth, newline)))
  }
  texts <- encoded(x, "b64wrap", sys.call())
  chars <- nchar(texts, "bytes", keepNA = TRUE)
  if (!any(chars > linewidth, na.rm = TRUE) || !nzchar(newline)) return(texts)
  check_text_length(chars, sys.call(), "the text of element %d of x", linewidth, nchar(newline, "bytes"))
  encode_or_fail(texts, sys.call(), line_ends(linewidth, newline))
}
