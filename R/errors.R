# velmora's conditions: every error a velmora_error, with the user's call,
# of one of the classes that ?b64forms lists.

velmora_error <- function(class, message, call, ...) {
  structure(class = c(class, "velmora_error", "error", "condition"),
            list(message = message, call = call, ...))
}

invalid_argument <- function(message, call) velmora_error("velmora_invalid_argument", message, call)

# b64encode()'s native entry refuses a wrong type through this, so that
# direct .Call users get the class too: the call is that of the function
# whose .Call refused.
refuse_argument <- function(message) stop(invalid_argument(message, sys.call(-1)))

# A file that cannot be read or written: `reason` is the system's word for
# it, or velmora's when the system gives none.
file_error <- function(message, call, path, reason) {
  velmora_error("velmora_file_error", message, call, path = path, reason = reason)
}

# The native buffer's limit, BUF_MAX_SIZE in buffer.h (test-encode.R holds
# the two alike), and the longest input whose text and terminator fit in
# it: b64encode() gives NULL past it. Tests and help pages read both here.
buffer_limit <- 16777216
max_input_bytes <- (buffer_limit - 1) %/% 4 * 3

# The longest string R can make.
max_string_chars <- 2147483647

big <- function(n) format(n, big.mark = ",", scientific = FALSE, trim = TRUE)

# `size` is the input's size, or with `more`, what was read of a source that
# went on past the limit.
too_large <- function(size, call, what = "the input", more = FALSE) {
  velmora_error("velmora_too_large", sprintf(
    "%s has %s%s bytes, and velmora encodes at most %s at once: encode it in pieces with b64stream()",
    what, if (more) "more than " else "", big(if (more) max_input_bytes else size), big(max_input_bytes)),
    call, size = as.numeric(size), limit = max_input_bytes)
}

# A text past R's string limit, refused before it is made.
too_long_text <- function(chars, call, what = "the text") {
  velmora_error("velmora_too_large", sprintf(
    "%s would have %s characters, and one R string holds at most %s: write it to a file or a connection with b64stream()",
    what, big(chars), big(max_string_chars)), call, size = as.numeric(chars), limit = max_string_chars)
}

# Past the size check, b64encode() gives NULL (after its warning "Out of
# memory!") only when an allocation inside velmora fails.
no_text <- function(size, call) {
  velmora_error("velmora_out_of_memory", sprintf(
    "velmora could not allocate the text of %s bytes: free memory and try again", big(size)),
    call, size = as.numeric(size))
}

# The error for an input that is not a raw vector. The functions check
# inline and call this only to fail, since a call more would cost a small
# input a tenth of its time.
input_error <- function(x, fname, call, what = "x") {
  invalid_argument(sprintf(
    "%s() needs %s as a raw vector, not an object of type '%s': %s", fname, what, typeof(x),
    if (is.character(x)) sprintf("encode text with %s(charToRaw(x))", fname)
    else sprintf("encode an R object with %s(serialize(x, NULL))", fname)), call)
}

is_flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)

# The error for a list that b64encode() refuses or gives NULL for: its
# first element that is neither a raw vector nor NULL, or that is past the
# input limit; NULL when every element is fine.
element_error <- function(x, sizes, fname, call, what = "x") {
  raw_or_null <- vapply(x, function(e) is.raw(e) || is.null(e), NA, USE.NAMES = FALSE)
  i <- which(!raw_or_null | sizes > max_input_bytes)[1L]
  if (is.na(i)) return(NULL)
  element <- sprintf("element %d of %s", i, what)
  if (raw_or_null[i]) return(too_large(sizes[i], call, element))
  type <- typeof(.subset2(x, i))
  invalid_argument(sprintf(
    "%s() needs %s as a raw vector or a list of raw vectors (or NULL), but %s is an object of type '%s': %s",
    fname, what, element, type,
    if (type == "character") "convert text with lapply(x, charToRaw)"
    else "convert R objects with lapply(x, serialize, NULL)"), call)
}
