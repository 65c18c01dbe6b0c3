# The argument check lives in the native entry, so that direct .Call users
# get it too and small inputs pay for nothing else.
#' Base64 text of a raw vector
#'
#' @description
#' Encodes the bytes of a raw vector as base64 text: the standard alphabet of
#' RFC 4648 (`A-Z`, `a-z`, `0-9`, \code{+}, \code{/}), with
#' \code{=} padding and no line breaks. A list of raw vectors (a BLOB
#' column from DBI, a `blob` vector) is encoded element by element in
#' one call.
#'
#' @param x a raw vector. Its attributes (names, dimensions, class) are
#'     ignored: only its bytes are encoded. Or a list (of any class) whose
#'     elements are raw vectors or `NULL`.
#' @return
#' A character vector of length one holding \eqn{4 \lceil n / 3 \rceil}{4 * ceiling(n / 3)}
#' characters for an input of \eqn{n} bytes; an empty raw vector gives
#' `""`. Past the input limit (below), `NULL` with a warning.
#'
#' For a list, a character vector of the same length whose elements are
#' the texts that `b64encode()` gives each element alone, with the
#' list's names (and no other attribute); the empty list gives
#' `character(0)`. A `NULL` element gives `NA`: DBI and
#' the blob package hold an SQL `NULL` so, and `NA` is R's
#' missing value in a character vector, which DBI writes back as
#' `NULL`.
#'
#' @section The input limit:
#' The text and its terminator are built in a buffer whose growth may not
#' be asked for more than \bufferlimitmib{} MiB (\bufferlimit{} bytes), so inputs of up to
#' \inputlimit{} bytes are encoded, into at most \limitchars{} characters. A
#' longer input, a vector that claims a length no vector can have (a broken
#' ALTREP class), or a failure of velmora's own allocations gives the
#' warning \dQuote{Out of memory!} and `NULL`; a truncated text is
#' never returned. When R cannot allocate the result itself, R signals its
#' own error (\dQuote{cannot allocate vector ...}).
#'
#' An element of a list past the limit makes the whole result `NULL`,
#' with the same one warning: an `NA` in its place would read as a
#' `NULL` element, and a text lost would pass for a missing value.
#' The list is checked before any element is encoded, so this costs
#' nothing; \code{which(lengths(x) > \inputlimitbytes)} finds the culprits.
#'
#' Code that may meet a longer input checks for the `NULL`, since a
#' `NULL` pasted into a page or a JSON body passes unnoticed:
#' \preformatted{text <- b64encode(x)
#' if (is.null(text)) stop("too long for b64encode(): ", length(x), " bytes")}
#' velmora's forms of the text ([`b64datauri`], [`b64url`] and the others of
#' `?b64datauri`) raise such an error themselves, of class `velmora_too_large`.
#'
#' For a longer input, a file or a connection, use [`b64stream`],
#' which encodes pieces of a multiple of 3 bytes and writes their texts one
#' after another to a file, a connection or one string.
#'
#' @section Errors:
#' An argument that is not a raw vector or a list is an error of class
#' `velmora_invalid_argument` (`?b64datauri` lists velmora's
#' classes) with the caller's call, and so is a list element that is
#' neither a raw vector nor `NULL`: the message names the element's
#' position and type. Convert text with
#' [`charToRaw`] (for many strings, `lapply(x, charToRaw)`),
#' files with [`readBin`] and R objects with
#' [`serialize`] first.
#'
#' @section Decoding:
#' velmora only encodes.
#' \code{\link[jsonlite:base64]{jsonlite::base64_dec}()},
#' \code{\link[base64enc:base64]{base64enc::base64decode}()} and
#' \code{\link[openssl:base64_encode]{openssl::base64_decode}()} read this
#' text, in one line or in lines ([`b64wrap`],
#' [`b64stream`]), but give `raw(0)` or wrong bytes, without
#' a word, for the URL-safe text of [`b64url`]: `"-__-"`
#' gives `raw(0)`.
#' \code{\link[jsonlite:base64]{jsonlite::base64url_dec}()} reads every text
#' velmora writes but a data URI, one text a call; this makes any of them,
#' a data URI too, text that all three read:
#' \preformatted{standard <- function(text) {
#' text <- chartr("-_", "+/", gsub("^data:[^,]*,|[\\r\\n]", "", text))
#' paste0(text, strrep("=", (4 - nchar(text) \%\% 4) \%\% 4))
#' }
#' openssl::base64_decode(standard(b64url(x)))}
#'
#' @seealso
#' `?b64datauri` for the forms of the text, such as a data URI
#' ([`b64datauri`]), the URL-safe alphabet ([`b64url`]) and lines ([`b64wrap`]);
#' [`velmora-package`]; for C code in other packages,
#' `vignette("capi", package = "velmora")`.
#'
#' @examples
#' b64encode(charToRaw("Hello, world!"))
#' b64encode(as.raw(c(0, 255, 128)))
#' b64encode(raw(0))
#'
#' # A file: read its bytes, then encode them
#' f <- system.file("DESCRIPTION", package = "velmora")
#' bytes <- readBin(f, "raw", file.size(f))
#' text <- b64encode(bytes)
#' substr(text, 1, 40)
#'
#' # Decoding is done by other packages
#' if (requireNamespace("jsonlite", quietly = TRUE))
#'   stopifnot(identical(jsonlite::base64_dec(text), bytes),
#'             identical(jsonlite::base64url_dec(b64url(bytes)), bytes))
#'
#' # An image as a data URI for an HTML page: R's logo, a JPEG
#' logo <- file.path(R.home("doc"), "html", "logo.jpg")
#' if (file.exists(logo)) {
#'   uri <- b64datauri(file = logo)
#'   html <- sprintf('<img src="%s" alt="R logo">', uri)
#'   cat(substr(html, 1, 60), "...", nchar(html), "characters\n")
#' }
#'
#' # Arbitrary R objects
#' b64encode(serialize(1:3, NULL))
#'
#' # Many inputs in one call: a list of raw vectors, such as a BLOB column;
#' # NULL, SQL's NULL there, gives NA
#' blobs <- list(a = charToRaw("foo"), b = NULL, c = as.raw(0:2))
#' b64encode(blobs)
#' stopifnot(identical(b64encode(blobs)[c(1, 3)], vapply(blobs[c(1, 3)], b64encode, "")))
#'
#' # The input limit: \inputlimit{} bytes are encoded, one more is refused
#' nchar(b64encode(raw(\inputlimitbytes)))
#' tryCatch(b64encode(raw(\inputlimitbytes + 1)), warning = conditionMessage)
#'
#' # Longer inputs, and files: b64stream()
#' nchar(b64stream(raw(\inputlimitbytes + 1)))
#' @keywords utilities
#' @export
b64encode <- function(x) .Call(C_b64encode, x)
