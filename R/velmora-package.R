#' velmora: Fast Base64 Encoding of Raw Vectors, with a C API
#'
#' @description
#' velmora turns a raw vector into its base64 text with
#' [`b64encode`]: RFC 4648, standard alphabet, \code{=} padding,
#' no line breaks; the forms of `?b64datauri` make of it, for example, a data
#' URI ([`b64datauri`]), URL-safe text ([`b64url`]) and lines ([`b64wrap`]).
#' It is meant for embedding images in HTML as data URIs and for putting
#' binary data into JSON, HTTP headers and databases.
#'
#' Its compiled library also offers a small C API to other packages: a
#' growable byte buffer, a base64 block primitive and the encoder itself.
#'
#' @section Encoding from R:
#' `b64encode(x)` takes a raw vector: read a file with
#' [`readBin`], convert text with [`charToRaw`] and R
#' objects with [`serialize`]. Inputs of up to \inputlimit{} bytes
#' are encoded; a longer one gives the warning \dQuote{Out of memory!} and
#' `NULL`. `?b64encode` shows how to check for it;
#' [`b64stream`] encodes a file, a connection or a raw vector of
#' any size, to a file, a connection or one string. A list of raw vectors
#' (a BLOB column) is encoded in one call, into a character vector of the
#' texts.
#'
#' The forms of the text that common jobs need, `?b64datauri`, include
#' [`b64datauri`], a data URI from bytes or from a file, its media
#' type taken from the file's extension; [`b64url`], the URL-safe
#' alphabet, unpadded by default; and [`b64wrap`], lines of 76
#' characters ending in CRLF, or any width and line end. Past the input
#' limit they raise an error of class `velmora_too_large`; every
#' error is a `velmora_error` (`?b64datauri` lists the classes).
#'
#' velmora does not decode: `base64enc::base64decode()`,
#' `jsonlite::base64_dec()` and `openssl::base64_decode()` read
#' its standard text, wrapped or not, but not the URL-safe text of
#' `b64url()`, for which they give `raw(0)` or wrong bytes
#' without a word; `jsonlite::base64url_dec()` reads every text but a
#' data URI. `?b64encode` shows how to make any of them text that all
#' three read.
#'
#' @section The C API:
#' Packages whose C or C++ code wants the buffer or the encoder list velmora
#' under `LinkingTo` and `Imports`, include
#' \code{<velmora/binding.h>} and resolve every function at once with
#' `velmorabind()`; C++ code may use the layer
#' \code{<velmora/buffer.hpp>} over it. The vignette \dQuote{Using velmora's
#' C API from another package}, `vignette("capi", package = "velmora")`,
#' gives the steps and the rules: ownership, threads, unloading, error
#' safety, silent drops, choosing the growth unit and bulk encoding. The
#' bound functions stay valid only while velmora's library is loaded. The
#' installed headers, which state each
#' function's exact contract, are under
#' `system.file("include", "velmora", package = "velmora")`.
#'
#' The exported C functions are for compiled code only. They are not
#' registered routines, so R cannot check a `.Call()` of them: a call
#' such as `.Call("bufrelease", raw(10), PACKAGE = "velmora")` hands
#' an R object to a function that expects a buffer, and ends the R session.
#' From R, call [`b64encode`].
#'
#' @seealso
#' [`b64encode`]; `news(package = "velmora")` for the changes
#' in each version.
#'
#' @examples
#' b64encode(charToRaw("velmora"))
#' list.files(system.file("include", "velmora", package = "velmora"))
#' @keywords package
#' @docType package
#' @name velmora-package
#' @aliases NULL velmora velmora-package
#' @useDynLib velmora, C_b64encode = b64encode
NULL
