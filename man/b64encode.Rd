\name{b64encode}
\alias{b64encode}
\title{Base64 text of a raw vector}
\description{
  Encodes the bytes of a raw vector as base64 text: the standard alphabet of
  RFC 4648 (\code{A-Z}, \code{a-z}, \code{0-9}, \code{+}, \code{/}), with
  \code{=} padding and no line breaks.
}
\usage{
b64encode(x)
}
\arguments{
  \item{x}{a raw vector. Its attributes (names, dimensions, class) are
    ignored: only its bytes are encoded.}
}
\value{
  A character vector of length one holding \eqn{4 \lceil n / 3 \rceil}{4 * ceiling(n / 3)}
  characters for an input of \eqn{n} bytes; an empty raw vector gives
  \code{""}. Past the input limit (below), \code{NULL} with a warning.
}
\section{The input limit}{
  The text and its terminator are built in a buffer whose growth may not
  be asked for more than 16 MiB (16,777,216 bytes), so inputs of up to
  12,582,909 bytes are encoded, into at most 16,777,212 characters. A
  longer input, a vector that claims a length no vector can have (a broken
  ALTREP class), or a failure of velmora's own allocations gives the
  warning \dQuote{Out of memory!} and \code{NULL}; a truncated text is
  never returned. When R cannot allocate the result itself, R signals its
  own error (\dQuote{cannot allocate vector ...}).

  To encode more, cut the input into pieces whose lengths are multiples of
  3 (for example of 12,582,909 bytes) and paste their texts together: a
  piece of a multiple of 3 bytes has no padding, so the joined texts are
  the text of the whole input (see the examples).
}
\section{Errors}{
  An argument that is not a raw vector is an error. Convert text with
  \code{\link{charToRaw}}, files with \code{\link{readBin}} and R objects
  with \code{\link{serialize}} first.
}
\section{Decoding}{
  velmora only encodes. To turn the text back into bytes use
  \code{\link[jsonlite:base64]{jsonlite::base64_dec}()},
  \code{\link[base64enc:base64]{base64enc::base64decode}()} or
  \code{\link[openssl:base64_encode]{openssl::base64_decode}()}, which all
  read this standard alphabet with padding.
}
\seealso{
  \code{\link{velmora-package}}; for C code in other packages,
  \code{vignette("capi", package = "velmora")}.
}
\examples{
b64encode(charToRaw("Hello, world!"))
b64encode(as.raw(c(0, 255, 128)))
b64encode(raw(0))

# A file: read its bytes, then encode them
f <- system.file("DESCRIPTION", package = "velmora")
bytes <- readBin(f, "raw", file.size(f))
text <- b64encode(bytes)
substr(text, 1, 40)

# Decoding is done by other packages
if (requireNamespace("jsonlite", quietly = TRUE))
  stopifnot(identical(jsonlite::base64_dec(text), bytes))

# An image as a data URI for an HTML page: R's logo, a JPEG
logo <- file.path(R.home("doc"), "html", "logo.jpg")
if (file.exists(logo)) {
  uri <- paste0("data:image/jpeg;base64,",
                b64encode(readBin(logo, "raw", file.size(logo))))
  html <- sprintf('<img src="\%s" alt="R logo">', uri)
  cat(substr(html, 1, 60), "...", nchar(html), "characters\n")
}

# Arbitrary R objects
b64encode(serialize(1:3, NULL))

# The input limit: 12,582,909 bytes are encoded, one more is refused
nchar(b64encode(raw(12582909)))
tryCatch(b64encode(raw(12582910)), warning = conditionMessage)

# Longer inputs: encode pieces of a multiple of 3 bytes and join the texts
b64encode_long <- function(x, piece = 12582909) {
  if (length(x) == 0) return("")
  starts <- seq(1, length(x), by = piece)
  ends <- pmin(starts + piece - 1, length(x))
  paste(mapply(function(i, j) b64encode(x[i:j]), starts, ends), collapse = "")
}
x <- as.raw(seq_len(100) \%\% 256)
identical(b64encode_long(x, piece = 30), b64encode(x))
}
\keyword{utilities}
