hold <- function(mode, text, fun = NULL) .Call(C_hold, mode, text, fun)
destroyed <- function() .Call(C_destroyed)
encode <- function(x, unit) .Call(C_encode, x, as.numeric(unit))
behaviour <- function() .Call(C_behaviour)
textbehaviour <- function(refuse = NULL) .Call(C_textbehaviour, refuse)
textsplit <- function(room, x) .Call(C_textsplit, as.numeric(room), x)
jump <- function(how, fun) .Call(C_jump, how, fun)
swallow <- function(fun) .Call(C_swallow, fun)
html_page <- function(images) {
  stopifnot(is.list(images), all(vapply(images, is.raw, NA)))
  .Call(C_page, images)
}
kernel_choice <- function() .Call(C_kernel_choice)
newbuffer <- function() .Call(C_newbuffer)
write_page <- function(images, outputs, kind = "text") {
  stopifnot(is.list(images), all(vapply(images, is.raw, NA)), kind %in% c("text", "buffer"))
  if (is.character(outputs) || inherits(outputs, "connection")) outputs <- list(outputs)
  .Call(C_write_page, images, outputs, kind)
}
failures <- function(path, refuse = NULL, fill = FALSE) .Call(C_failures, path, refuse, fill)
page_string <- function(images) .Call(C_page_string, images)
