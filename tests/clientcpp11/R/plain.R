# cpp11's jumps raised inside velmora::entry(), in an entry that cpp11 does not wrap.
plain <- function(how, fun = NULL) .Call(C_plain, how, fun)
