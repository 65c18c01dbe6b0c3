# Every error is a velmora_error of a class ?b64forms lists.

velmora_error <- function(class, message, call, ...) {
  structure(class = c(class, "velmora_error", "error", "condition"),
            list(message = message, call = call, ...))
}

invalid_argument <- function(message, call) velmora_error("velmora_invalid_argument", message, call)

# b64encode()'s native entry refuses through these, with the call of the
# function whose .Call refused.
refuse_input <- function(x) stop(input_error(x, "b64encode", sys.call(-1), NULL))
refuse_element <- function(x, i) stop(element_refusal(x, i, "b64encode", sys.call(-1), NULL))

# `reason` is the system's word, or velmora's when it gives none.
file_error <- function(message, call, path, reason) {
  velmora_error("velmora_file_error", message, call, path = path, reason = reason)
}

# BUF_MAX_SIZE, and the longest input whose text and terminator fit it.
buffer_limit <- 16777216
max_input_bytes <- (buffer_limit - 1) %/% 4 * 3

max_string_chars <- 2147483647

with_commas <- function(n) format(n, big.mark = ",", scientific = FALSE, trim = TRUE)

# With `more`, `size` is what was read of a source that went on past it.
too_large <- function(size, call, what = "the input", more = FALSE) {
  velmora_error("velmora_too_large", sprintf(
    "%s has %s%s bytes, and velmora encodes at most %s at once: encode it in pieces with b64stream()",
    what, if (more) "more than " else "", with_commas(if (more) max_input_bytes else size), with_commas(max_input_bytes)),
    call, size = as.numeric(size), limit = max_input_bytes)
}

too_long_text <- function(chars, call, what = "the text") {
  velmora_error("velmora_too_large", sprintf(
    "%s would have %s characters, and one R string holds at most %s: write it to a file or a connection with b64stream()",
    what, with_commas(chars), with_commas(max_string_chars)), call, size = as.numeric(chars), limit = max_string_chars)
}

# The too-large error for the first of texts of `chars` characters (more
# than 0) that would be past R's string limit in lines of `width`, with a
# line end of `end_chars` between them, and after the last too where
# `after_last`; `what` names it (a %d there is its element's number).
check_text_length <- function(chars, call, what = "the text", width = Inf, end_chars = 0, after_last = FALSE) {
  totals <- chars + (ceiling(chars / width) - !after_last) * end_chars
  if (max(totals, na.rm = TRUE) <= max_string_chars) return()
  i <- which(totals > max_string_chars)[1L]
  stop(too_long_text(totals[i], call, sub("%d", i, what, fixed = TRUE)))
}

# Past the size check, b64encode()'s NULL means an allocation failed.
no_text <- function(size, call) {
  velmora_error("velmora_out_of_memory", sprintf(
    "velmora could not allocate the text of %s bytes: free memory and try again", with_commas(size)),
    call, size = as.numeric(size))
}

# Called only to fail: inline checks spare small inputs a call (bench/README.md).
input_error <- function(x, fname, call, what = "x") {
  invalid_argument(sprintf(
    "%s() needs %s, not an object of type '%s': %s", fname,
    if (is.null(what)) "a raw vector" else paste(what, "as a raw vector"), typeof(x),
    if (is.character(x)) sprintf("encode text with %s(charToRaw(x))", fname)
    else sprintf("encode an R object with %s(serialize(x, NULL))", fname)), call)
}

is_flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)

# The error for element i of a list, x, which is neither a raw vector nor
# NULL.
element_refusal <- function(x, i, fname, call, what = "x") {
  type <- typeof(x)
  invalid_argument(sprintf(
    "%s() needs %s, but element %s%s is an object of type '%s': %s", fname,
    if (is.null(what)) "a list of raw vectors (or NULL)" else paste(what, "as a raw vector or a list of raw vectors (or NULL)"),
    format(i, scientific = FALSE), if (is.null(what)) "" else paste(" of", what), type,
    if (type == "character") "convert text with lapply(x, charToRaw)"
    else "convert R objects with lapply(x, serialize, NULL)"), call)
}

# For the first element neither raw nor NULL or past the limit, if any.
element_error <- function(x, sizes, fname, call, what = "x") {
  raw_or_null <- vapply(x, function(e) is.raw(e) || is.null(e), NA, USE.NAMES = FALSE)
  i <- which(!raw_or_null | sizes > max_input_bytes)[1L]
  if (is.na(i)) return(NULL)
  if (raw_or_null[i]) return(too_large(sizes[i], call, sprintf("element %d of %s", i, what)))
  element_refusal(.subset2(x, i), i, fname, call, what)
}
