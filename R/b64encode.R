# The body is a bare .Call on a symbol resolved when the package loads: the
# argument check lives in the native entry, so that direct .Call users get it
# too, and small inputs pay for nothing else.
b64encode <- function(x) .Call(C_b64encode, x)
