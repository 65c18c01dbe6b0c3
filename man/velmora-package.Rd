\docType{package}
\name{velmora-package}
\alias{velmora}
\alias{velmora-package}
\title{velmora: Fast Base64 Encoding of Raw Vectors, with a C API}
\description{
  velmora turns a raw vector into its base64 text with
  \code{\link{b64encode}}: RFC 4648, standard alphabet, \code{=} padding,
  no line breaks; \code{\link{b64datauri}}, \code{\link{b64url}} and
  \code{\link{b64wrap}} make a data URI, URL-safe text and line-wrapped
  text of it. It is meant for embedding images in HTML as data URIs and
  for putting binary data into JSON, HTTP headers and databases.

  Its compiled library also offers a small C API to other packages: a
  growable byte buffer, a base64 block primitive and the encoder itself.
}
\section{Encoding from R}{
  \code{b64encode(x)} takes a raw vector: read a file with
  \code{\link{readBin}}, convert text with \code{\link{charToRaw}} and R
  objects with \code{\link{serialize}}. Inputs of up to \inputlimit{} bytes
  are encoded; a longer one gives the warning \dQuote{Out of memory!} and
  \code{NULL}. \code{?b64encode} shows how to check for it;
  \code{\link{b64stream}} encodes a file, a connection or a raw vector of
  any size, to a file, a connection or one string. A list of raw vectors
  (a BLOB column) is encoded in one call, into a character vector of the
  texts.

  Three functions give the forms of the text that common jobs need:
  \code{\link{b64datauri}} a data URI from bytes or from a file, its media
  type taken from the file's extension; \code{\link{b64url}} the URL-safe
  alphabet, unpadded by default; \code{\link{b64wrap}} lines of 76
  characters ending in CRLF, or any width and line end. Past the input
  limit they raise an error of class \code{velmora_too_large}; every
  error is a \code{velmora_error} (\code{?b64datauri} lists the classes).

  velmora does not decode: \code{base64enc::base64decode()},
  \code{jsonlite::base64_dec()} and \code{openssl::base64_decode()} read
  its standard text, wrapped or not, but not the URL-safe text of
  \code{b64url()}, for which they give \code{raw(0)} or wrong bytes
  without a word; \code{jsonlite::base64url_dec()} reads every text but a
  data URI. \code{?b64encode} shows how to make any of them text that all
  three read.
}
\section{The C API}{
  Packages whose C or C++ code wants the buffer or the encoder list velmora
  under \code{LinkingTo} and \code{Imports}, include
  \code{<velmora/binding.h>} and resolve every function at once with
  \code{velmorabind()}; C++ code may use the layer
  \code{<velmora/buffer.hpp>} over it. The vignette \dQuote{Using velmora's
  C API from another package}, \code{vignette("capi", package = "velmora")},
  gives the steps and the rules: ownership, threads, unloading, error
  safety, silent drops, choosing the growth unit and bulk encoding. The
  bound functions stay valid only while velmora's library is loaded. The
  installed headers, which state each
  function's exact contract, are under
  \code{system.file("include", "velmora", package = "velmora")}.

  The exported C functions are for compiled code only. They are not
  registered routines, so R cannot check a \code{.Call()} of them: a call
  such as \code{.Call("bufrelease", raw(10), PACKAGE = "velmora")} hands
  an R object to a function that expects a buffer, and ends the R session.
  From R, call \code{\link{b64encode}}.
}
\seealso{
  \code{\link{b64encode}}; \code{news(package = "velmora")} for the changes
  in each version.
}
\examples{
b64encode(charToRaw("velmora"))
list.files(system.file("include", "velmora", package = "velmora"))
}
\keyword{package}
