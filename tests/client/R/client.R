greeting <- function(name, n) .Call(C_greeting, name, as.integer(n))
encode_block <- function(bytes, nbytes) .Call(C_encode_block, bytes, as.integer(nbytes))
