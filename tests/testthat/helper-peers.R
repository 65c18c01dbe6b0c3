# Independent decoders and encoders that the tests hold velmora's text against.

decode <- function(text) jsonlite::base64_dec(text)

random_bytes <- function(n) as.raw(sample.int(256L, n, replace = TRUE) - 1L)
