# Rcpp's jumps raised inside velmora::entry(), in an entry that Rcpp does not wrap.
plain <- function(how, fun = NULL) .Call(C_plain, how, fun)
