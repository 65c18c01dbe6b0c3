\name{b64forms}
\alias{b64datauri}
\alias{b64url}
\alias{b64wrap}
\alias{velmora_error}
\alias{velmora_invalid_argument}
\alias{velmora_file_error}
\alias{velmora_too_large}
\alias{velmora_out_of_memory}
\title{A data URI, URL-safe base64 and line-wrapped base64}
\description{
  Three forms of \code{\link{b64encode}}'s text for common jobs:
  \code{b64datauri()} makes a data URI (RFC 2397) for an HTML
  \code{<img>}, a CSS \code{url()} or a JSON field, from bytes or from a
  file; \code{b64url()} gives the URL- and file-name-safe alphabet of RFC
  4648 section 5 (\code{-} and \code{_} for \code{+} and \code{/}), as JWTs
  and web APIs use it; \code{b64wrap()} cuts the text into lines, as MIME
  bodies (76 characters, CRLF) and PEM files (64 characters, LF) have it.
  Each also takes many inputs at once: a list of raw vectors (a BLOB
  column), and for \code{b64datauri()} a vector of paths.
}
\usage{
b64datauri(data = NULL, mime = NULL, file = NULL)
b64url(x, pad = FALSE)
b64wrap(x, linewidth = 76, newline = "\r\n")
}
\arguments{
  \item{data, x}{a raw vector, or a list (of any class) whose elements
    are raw vectors or \code{NULL}, as \code{\link{b64encode}} takes it.
    Convert text with \code{\link{charToRaw}} and R objects with
    \code{\link{serialize}} first.}
  \item{mime}{the media type, such as \code{"image/png"} or
    \code{"text/plain;charset=utf-8"}: \code{type/subtype} and any
    \code{;attribute=value} parameters as RFC 2045 writes them, of
    letters, digits and \code{!#$\%&*+.^_{|}~-}, so that nothing in it
    ends an HTML attribute or the data URI's header (no quotes, spaces,
    commas, angle brackets or line breaks), and no \code{;base64}
    parameter. By default, for \code{file}, the type its extension names
    (below), and for \code{data}, \code{"application/octet-stream"}.
    For many inputs, one type for all of them or one for each.}
  \item{file}{the path of a file, whose bytes are encoded instead of
    \code{data}: read as the file \code{\link{file.info}} describes, to
    its end (as \code{?b64stream} says). Or a character vector of paths,
    each read so.}
  \item{pad}{\code{FALSE} (the default) leaves out the \code{=} padding, as
    JWTs and most web APIs want and as \code{b64stream(url = TRUE)} does;
    \code{TRUE} keeps it.}
  \item{linewidth}{characters per line, a whole number: 76 for MIME, 64 for
    PEM. Unlike \code{base64enc::base64encode()}, any width is kept as
    given, not rounded down to a multiple of 4. The default is MIME's, as
    lines are what this function is for, where \code{\link{b64stream}}
    writes one line unless given a width, the text of \code{b64encode()}.}
  \item{newline}{the line end, an ASCII string holding no character of
    the base64 alphabet and no \code{=}: \code{"\\r\\n"} for MIME,
    \code{"\\n"} for PEM. The default is CRLF, which MIME requires, where
    \code{\link{b64stream}} ends lines with LF, as coreutils' \code{base64}
    writes a file.}
}
\value{
  A character vector of length one. \code{b64datauri()} gives
  \code{"data:<mime>;base64,<text>"}; \code{b64url()} the text with
  \code{-} and \code{_}, without padding unless asked; \code{b64wrap()} the
  text in lines of \code{linewidth} characters (the last may be shorter)
  joined by \code{newline}, with no line end after the last. An empty input
  gives \code{"data:<mime>;base64,"} and \code{""}.

  For a list, or a vector of paths, a character vector of the same
  length, whose element \eqn{i} is what the function gives the \eqn{i}-th
  input alone, with the list's or the vector's names (and no other
  attribute). The texts come from one call of \code{b64encode()}, and the
  form's string work is done on all of them at once: for many short inputs
  this takes a fraction of the time of a loop over them. A \code{NULL}
  element gives \code{NA}, as for \code{b64encode()}; an empty list, or
  no paths, gives \code{character(0)}.
}
\section{Media types}{
  For a \code{file} and no \code{mime}, the extension, in any case, gives
  the type from the table of the mime package, \code{\link[mime]{guess_type}},
  which knitr, xfun, rmarkdown and shiny use (\code{.png}
  \code{image/png}, \code{.ico} \code{image/vnd.microsoft.icon},
  \code{.csv} \code{text/csv}, \code{.gz} \code{application/gzip}, ...),
  with \code{.avif} \code{image/avif}, \code{.woff2} \code{font/woff2}
  and \code{.mjs} \code{text/javascript} where that table lacks them,
  and \code{.ttf}, \code{.otf} and \code{.woff} as \code{font/ttf},
  \code{font/otf} and \code{font/woff} where it gives older names; a
  name without a known extension gives
  \code{application/octet-stream}. Give \code{mime} for other types, or
  to name a text's character set.
}
\section{Errors}{
  Every error is a condition of class \code{velmora_error} (and
  \code{error}), whose call is the user's, and of one of four classes:
  \describe{
    \item{\code{velmora_invalid_argument}}{an argument of the wrong type or
      form, such as text for a raw vector or a media type that would break
      out of an HTML attribute; the message says what to use instead.}
    \item{\code{velmora_file_error}}{a file that does not exist, is a
      directory, or cannot be opened; its fields \code{path} and
      \code{reason} hold the path as given and the system's reason (such
      as \dQuote{Permission denied}).}
    \item{\code{velmora_too_large}}{past \inputlimit{} bytes, the input limit
      of \code{?b64encode}, or a result past R's string limit of
      2,147,483,647 bytes, refused before the work is done; the message
      names the size and the limit, and the fields \code{size} and
      \code{limit} hold them. A file known to be too large is refused
      before it is read; one whose size is not known (a device, a FIFO)
      after one byte past the limit.}
    \item{\code{velmora_out_of_memory}}{velmora could not allocate the text,
      where \code{b64encode()} warns and gives \code{NULL}: the error comes
      alone, without that warning.}
  }
  Where \code{\link{b64encode}} would give \code{NULL}, these functions
  raise an error, so that no page or JSON body is built without its data.

  Many inputs are checked before any is encoded: an element of a list that
  is neither a raw vector nor \code{NULL} is a
  \code{velmora_invalid_argument} error, and one past the input limit a
  \code{velmora_too_large} error, each naming the element's position; so
  is an \code{NA} or empty path in \code{file}, and a vector of media
  types whose length is neither 1 nor the number of inputs. A file that
  cannot be read fails as one path does, naming its path; one error
  fails the whole call.
}
\seealso{
  \code{\link{b64encode}} for the text itself, \code{\link{b64stream}} for
  files and connections of any size.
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

# Many inputs at once, such as a BLOB column: NULL, SQL's NULL there,
# gives NA
blobs <- list(a = charToRaw("foo"), b = NULL, c = as.raw(c(251, 255)))
b64url(blobs)
b64datauri(blobs, mime = c("text/plain", "image/png", "image/gif"))
b64wrap(list(as.raw(0:59), raw(0)), linewidth = 64, newline = "\n")
f <- system.file(c("DESCRIPTION", "NAMESPACE"), package = "velmora")
substr(b64datauri(file = f, mime = "text/plain"), 1, 30)
tryCatch(b64url(list(raw(2), "abc")),
         velmora_invalid_argument = function(e) conditionMessage(e))

# Past the input limit: an error of velmora's own class
tryCatch(b64url(raw(\inputlimitbytes + 1)),
         velmora_too_large = function(e) c(size = e$size, limit = e$limit))

# A missing file, and a media type that would end an HTML attribute
tryCatch(b64datauri(file = "no such file.png"),
         velmora_file_error = function(e) e$reason)
tryCatch(b64datauri(raw(3), mime = 'image/png" onerror="alert(1)'),
         velmora_invalid_argument = function(e) class(e))
}
\keyword{utilities}
