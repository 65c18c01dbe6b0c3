\name{b64stream}
\alias{b64stream}
\title{Base64 text of a file or a connection of any size}
\description{
  Encodes a file, a connection or a raw vector of any size, reading and
  writing it in pieces of 768 KiB, so that what it holds stays within a few
  MiB whatever the input's size. The text goes to a file, to a
  connection, or, where it fits one R string, back as one string:
  unwrapped, or in lines of any width, in the standard or the URL-safe
  alphabet.
}
\usage{
b64stream(input, output = NULL, linewidth = NA, newline = "\n",
          url = FALSE, pad = TRUE, progress = interactive())
}
\arguments{
  \item{input}{the path of a file, a connection (\code{\link{file}},
    \code{\link{gzfile}}, \code{\link{url}}, \code{\link{pipe}},
    \code{\link{fifo}}, \code{\link{rawConnection}}, ...) or a raw vector.
    A connection that is not open is opened for reading in binary mode and
    closed at the end; one that is open, in binary mode (\code{"rb"}), is
    read from where it stands and left open. Standard input is
    \code{file("stdin")}. A blocking connection is read to its end; a
    non-blocking one only to where it has nothing more at the moment.}
  \item{output}{\code{NULL} (the default) for the text as one string, the
    path of a file to write (replaced if it exists; removed again if the
    encoding fails), or a connection, opened and closed as
    \code{input} is.}
  \item{linewidth}{characters per line, a whole number such as 76 (MIME)
    or 64 (PEM), kept as given at any width; \code{NA} or \code{0} for
    one line, as \code{base64 -w 0} writes it.}
  \item{newline}{the line end when \code{linewidth} is given, an ASCII
    string holding no character of the text's alphabet and no \code{=}:
    \code{"\\n"} or \code{"\\r\\n"}.}
  \item{url}{\code{TRUE} for the URL- and file-name-safe alphabet of RFC
    4648 section 5 (\code{-} and \code{_} for \code{+} and \code{/}), as
    \code{\link{b64url}} gives it.}
  \item{pad}{\code{FALSE} leaves out the \code{=} padding at the end.}
  \item{progress}{\code{TRUE} shows a text progress bar on the standard
    error stream while a file or a raw vector of known size is encoded;
    by default only in an interactive session.}
}
\value{
  For \code{output = NULL}, a character vector of length one holding the
  text. Otherwise, invisibly, the number of characters written.

  With \code{linewidth}, every line ends with \code{newline}, the last
  too, as coreutils' \code{base64 -w} writes it: with \code{"\\n"} the
  text is byte for byte that command's; with \code{"\\r\\n"} it is
  \code{base64enc::base64encode(linewidth =, newline =)}'s text followed
  by a line end (for a width that is a multiple of 4, which base64enc
  rounds others down to). An empty input gives \code{""}, with no line
  end. \code{\link{b64wrap}} gives the lines of a raw vector without the
  last line end.
}
\section{Files}{
  A path is read as the file \code{\link{file.info}} describes, never as
  one of the names \code{\link{file}} gives a meaning of its own
  (\code{"stdin"}, \code{"clipboard"}, \code{file://} and other URLs), and
  to its end, whatever size the system reports: a FIFO is waited for and
  read as \code{cat} reads it. A missing file, a directory and a file that
  cannot be opened are errors of class \code{velmora_file_error}
  (\code{?b64datauri}).
}
\section{Errors}{
  Every argument is checked before anything is read or written. The text
  of a file too large for one R string (2,147,483,647 bytes) is refused
  before it is read with \code{output = NULL}, and the text of a
  connection once it passes the limit, with an error of class
  \code{velmora_too_large}. The conditions are those of
  \code{?b64datauri}.
}
\seealso{
  \code{\link{b64encode}} for a raw vector in memory,
  \code{\link{b64wrap}} and \code{\link{b64url}} for the same forms of its
  text.
}
\examples{
# A file's text, one string or lines of 76 characters ending in LF
path <- tempfile(fileext = ".bin")
writeBin(as.raw(0:99), path)
b64stream(path)
cat(b64stream(path, linewidth = 76))

# To a file, URL-safe and unpadded
out <- tempfile(fileext = ".txt")
b64stream(path, out, url = TRUE, pad = FALSE)
readLines(out, warn = FALSE)

# From a connection: a gzip-compressed file, read as its bytes
gz <- tempfile(fileext = ".gz")
con <- gzfile(gz, "wb")
writeBin(as.raw(0:99), con)
close(con)
identical(b64stream(gzfile(gz)), b64stream(path))

# Past b64encode()'s input limit, from a raw vector in memory
nchar(b64stream(raw(13e6)))
unlink(c(path, out, gz))
}
\keyword{utilities}
\keyword{connection}
