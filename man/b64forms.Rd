\name{b64forms}
\alias{b64datauri}
\alias{b64url}
\alias{b64wrap}
\alias{velmora_too_large}
\title{A data URI, URL-safe base64 and line-wrapped base64}
\description{
  Three forms of \code{\link{b64encode}}'s text for common jobs:
  \code{b64datauri()} makes a data URI (RFC 2397) for an HTML
  \code{<img>}, a CSS \code{url()} or a JSON field, from bytes or from a
  file; \code{b64url()} gives the URL- and file-name-safe alphabet of RFC
  4648 section 5 (\code{-} and \code{_} for \code{+} and \code{/}), as JWTs
  and web APIs use it; \code{b64wrap()} cuts the text into lines, as MIME
  bodies (76 characters, CRLF) and PEM files (64 characters, LF) have it.
}
\usage{
b64datauri(data = NULL, mime = NULL, file = NULL)
b64url(x, pad = FALSE)
b64wrap(x, linewidth = 76, newline = "\r\n")
}
\arguments{
  \item{data, x}{a raw vector. Convert text with \code{\link{charToRaw}}
    and R objects with \code{\link{serialize}} first.}
  \item{mime}{the media type, such as \code{"image/png"} or
    \code{"text/plain;charset=utf-8"}. By default, for \code{file}, the type
    its extension names (below), and for \code{data},
    \code{"application/octet-stream"}.}
  \item{file}{the path of a file, whose bytes are encoded instead of
    \code{data}.}
  \item{pad}{\code{FALSE} (the default) leaves out the \code{=} padding, as
    JWTs and most web APIs want; \code{TRUE} keeps it.}
  \item{linewidth}{characters per line, a whole number: 76 for MIME, 64 for
    PEM. Unlike \code{base64enc::base64encode()}, any width is kept as
    given, not rounded down to a multiple of 4.}
  \item{newline}{the line end, an ASCII string: \code{"\\r\\n"} for MIME,
    \code{"\\n"} for PEM.}
}
\value{
  A character vector of length one. \code{b64datauri()} gives
  \code{"data:<mime>;base64,<text>"}; \code{b64url()} the text with
  \code{-} and \code{_}, without padding unless asked; \code{b64wrap()} the
  text in lines of \code{linewidth} characters (the last may be shorter)
  joined by \code{newline}, with no line end after the last. An empty input
  gives \code{"data:<mime>;base64,"} and \code{""}.
}
\section{Media types}{
  For a \code{file} and no \code{mime}, the extension, in any case, gives
  the type: \code{.png} \code{image/png}; \code{.jpg}, \code{.jpeg}
  \code{image/jpeg}; \code{.gif} \code{image/gif}; \code{.svg}
  \code{image/svg+xml}; \code{.webp} \code{image/webp}; \code{.pdf}
  \code{application/pdf}; \code{.css} \code{text/css}; \code{.js},
  \code{.mjs} \code{text/javascript}; \code{.json}
  \code{application/json}; \code{.html}, \code{.htm} \code{text/html};
  \code{.txt} \code{text/plain}; any other \code{application/octet-stream}.
  Give \code{mime} for other types, or to name a text's character set.
}
\section{Errors}{
  A wrong argument is an error that says what to use instead. A file that
  does not exist or is a directory is an error.

  Where \code{\link{b64encode}} would give \code{NULL}, these functions
  raise an error, so that no page or JSON body is built without its data:
  past 12,582,909 bytes (the input limit of \code{?b64encode}), an error of
  class \code{c("velmora_too_large", "velmora_error", "error",
  "condition")} whose message names the input's size and the limit, and
  whose fields \code{size} and \code{limit} hold them; a file is refused
  before it is read. If velmora cannot allocate the text, an error of
  class \code{velmora_out_of_memory} (also a \code{velmora_error}) follows
  \code{b64encode()}'s warning.
}
\seealso{
  \code{\link{b64encode}} for the text itself and how to encode longer
  inputs in pieces.
}
\examples{
# A data URI from bytes, and one for an image file
b64datauri(charToRaw("Hello"), mime = "text/plain")
logo <- file.path(R.home("doc"), "html", "logo.jpg")
if (file.exists(logo))
  substr(b64datauri(file = logo), 1, 40)

# A JWT's header, URL-safe and unpadded
b64url(charToRaw('{"alg":"HS256","typ":"JWT"}'))
b64url(as.raw(c(251, 255)))
b64url(as.raw(c(251, 255)), pad = TRUE)

# A MIME body, and the body of a PEM file
cat(b64wrap(as.raw(0:99)), "\n")
cat(b64wrap(as.raw(0:99), linewidth = 64, newline = "\n"), "\n")

# Past the input limit: an error of velmora's own class
tryCatch(b64url(raw(12582910)),
         velmora_too_large = function(e) c(size = e$size, limit = e$limit))
}
\keyword{utilities}
