greeting <- function(name, n) .Call(C_greeting, name, as.integer(n))
encode_block <- function(bytes, nbytes) .Call(C_encode_block, bytes, as.integer(nbytes))
collect <- function(fun, n) .Call(C_collect, fun, as.integer(n))
data_uri <- function(x, type) .Call(C_data_uri, x, type)
missing_function <- function() .Call(C_missing_function)
buffer_steps <- function(codes, k) {
  steps <- .Call(C_buffer_steps, as.integer(codes), as.integer(k))
  names(steps) <- c("new", "text", "filled", "reset", "grow", "more", "after")
  steps
}
put_base64 <- function(x) .Call(C_put_base64, x)
kernel_choice <- function()
  setNames(.Call(C_kernel_choice), c("names", "needs", "canrun", "name", "kept"))
kernel_encode <- function(x, row) .Call(C_kernel_encode, x, as.integer(row))
