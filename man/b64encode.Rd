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
  \code{""}.

  The text is built in a buffer limited to 16 MiB, so inputs of up to
  12,582,909 bytes are encoded. A longer input, or one for which memory runs
  out, gives the warning \dQuote{Out of memory!} and \code{NULL}; a truncated
  text is never returned.
}
\section{Errors}{
  An argument that is not a raw vector is an error. Convert text with
  \code{\link{charToRaw}} and R objects with \code{\link{serialize}} first.
}
\seealso{
  \code{\link{charToRaw}}, \code{\link{serialize}}, \code{\link{readBin}}
  to read a file as a raw vector.
}
\examples{
b64encode(charToRaw("Hello, world!"))
b64encode(as.raw(c(0, 255, 128)))
b64encode(raw(0))

# A data URI for an HTML page
png <- as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))
paste0("data:image/png;base64,", b64encode(png))

# Arbitrary R objects
b64encode(serialize(1:3, NULL))
}
\keyword{utilities}
