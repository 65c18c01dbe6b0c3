hold <- function(mode, text, fun = NULL) .Call(C_hold, mode, text, fun)
destroyed <- function() .Call(C_destroyed)
encode <- function(x, unit) .Call(C_encode, x, as.numeric(unit))
behaviour <- function() .Call(C_behaviour)
