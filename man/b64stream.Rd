\name{b64stream}
\alias{b64stream}
\title{Base64 text of a file or a connection of any size}
\description{
  Encodes a file, a connection or a raw vector of any size, reading and
  writing it in pieces of 768 KiB. The text goes to a file, to a
  connection, or, where it fits one R string, back as one string:
  unwrapped, or in lines of any width, in the standard or the URL-safe
  alphabet.
}
\usage{
b64stream(input, output = NULL, linewidth = NA, newline = "\n",
          url = FALSE, pad = !url, progress = interactive())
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
    path of a file to write (see \sQuote{Output}), or a connection, opened
    and closed as \code{input} is. It may not be the input's own file.}
  \item{linewidth}{characters per line, a whole number such as 76 (MIME)
    or 64 (PEM), kept as given at any width; \code{NA} (the default) or
    \code{0} for one line, as \code{base64 -w 0} writes it and as
    \code{\link{b64encode}} gives it. (\code{\link{b64wrap}}, whose job
    is lines, defaults to 76.)}
  \item{newline}{the line end when \code{linewidth} is given, an ASCII
    string holding no character of the text's alphabet and no \code{=}:
    \code{"\\n"} (the default, as coreutils' \code{base64} and PEM files
    end lines) or \code{"\\r\\n"} (MIME, \code{\link{b64wrap}}'s
    default).}
  \item{url}{\code{TRUE} for the URL- and file-name-safe alphabet of RFC
    4648 section 5 (\code{-} and \code{_} for \code{+} and \code{/}), as
    \code{\link{b64url}} gives it.}
  \item{pad}{\code{FALSE} leaves out the \code{=} padding at the end. By
    default the standard text is padded and the URL-safe one is not, as
    \code{\link{b64encode}} and \code{\link{b64url}} write them.}
  \item{progress}{\code{TRUE} shows progress on the standard error
    stream: a bar for a file or a raw vector of known size, the bytes read
    so far for a connection and a file whose size is not known (a FIFO, a
    \file{/proc} file); by default only in an interactive session.}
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
\section{Output}{
  A path's text is all or nothing. It is written to a new hidden file in
  the same folder, which replaces the path's file (with its permissions)
  only once every byte is written and the file closed without an error
  or a warning. On any error, warning or interrupt the new file is removed
  and the path keeps what it held, or still does not exist. A symbolic
  link is followed: the file it names is replaced and the link stays. A
  path that exists but is not a regular file (\file{/dev/null}, a FIFO,
  anything under \file{/dev} or \file{/proc}) is written in place.

  A connection cannot be taken back: what was written before a failure
  stays written, and the failure is an error, never a count.

  The memory a call takes does not grow with the input: it holds one
  piece, its text and its wrapped text at a time, under 4 MB. R frees the
  pieces it has made only at its next garbage collection, which comes when
  its vector heap reaches its trigger (\env{R_VSIZE}, 64 MB by default),
  so the process's peak grows by up to about that much.
}
\section{Errors}{
  Every argument is checked before anything is read or written. An output
  that is the input's own file, by any spelling of its path, through a
  symbolic link or as a connection on it, is refused before anything is
  opened for writing (\code{velmora_invalid_argument}). The text of a file
  too large for one R string (2,147,483,647 bytes) is refused before it is
  read with \code{output = NULL}, and the text of a connection once it
  passes the limit, its last line end included, with an error of class
  \code{velmora_too_large}.

  Every fault in reading or writing ends the call with an error of class
  \code{velmora_file_error} naming the path or the connection's
  description, whatever \code{options(warn)} says: an error or warning of
  R's connections (a full disk, a short write, corrupt \code{xz} data, a
  damaged \code{gzip} stream, an HTTP body cut short), and a non-zero exit
  status of a \code{\link{pipe}} that \code{b64stream()} opened and
  closes. R's own decoders report nothing for a cut \code{gzip} stream, a
  damaged or cut \code{bzip2} one, or either \code{gzip} fault read
  through \code{\link{gzcon}}, so no reader of them can tell: read such a
  file through \code{pipe("gzip -dc file.gz")} (or \code{bzip2 -dc}),
  whose exit status \code{b64stream()} checks. The conditions are those of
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
