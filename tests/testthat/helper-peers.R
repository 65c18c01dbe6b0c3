# Independent decoders and encoders that the tests hold velmora's text against.

decode <- function(text) jsonlite::base64_dec(text)

random_bytes <- function(n) as.raw(sample.int(256L, n, replace = TRUE) - 1L)

# Tests too heavy for a run under valgrind (the Makefile's valgrind target
# sets this).
skip_under_valgrind <- function() {
  skip_if(nzchar(Sys.getenv("VELMORA_UNDER_VALGRIND")), "too slow under valgrind")
}
