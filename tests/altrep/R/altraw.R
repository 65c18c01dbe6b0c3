# An ALTREP raw vector wrapping `bytes`. "error": reading its bytes is an R
# error; "warning": reading them gives a warning first; "length": it claims
# `length` bytes whatever it holds.
altraw <- function(bytes, how = c("error", "warning", "length"), length = -1) {
  .Call(C_altraw, as.raw(bytes), match.arg(how), as.double(length))
}
