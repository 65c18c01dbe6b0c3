# An ALTREP raw vector wrapping `bytes`. "error": reading its bytes is an R
# error; "warning": reading them gives a warning first; "length": it claims
# `length` bytes whatever it holds; "readonly": its bytes can be read but
# asking to write them is an R error; "changing": asked its length, it
# gives its true one the first time and `length` ever after; "growing": the
# other way round, `length` first and its true one ever after.
altraw <- function(bytes, how = c("error", "warning", "length", "readonly", "changing", "growing"),
                   length = -1) {
  .Call(C_altraw, as.raw(bytes), match.arg(how), c(as.double(length), 0))
}

# The first byte of `x`, read through a writable pointer (RAW()).
first_byte_writable <- function(x) .Call(C_firstbyte, x)

# A character vector of one text: `first` when its element is first asked
# for, `then` ever after.
alttext <- function(first, then) .Call(C_alttext, c(first, then))
