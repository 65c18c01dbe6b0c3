# One table of odd arguments, run in a row in one session: each gives the
# right text or a clear R error, and the session goes on.
test_that("odd arguments give the right text or a clear error, and the session survives", {
  ser <- serialize(list(a = 1:3, b = "x"), NULL)
  named <- structure(charToRaw("foobar"), names = letters[1:6])
  cases <- list(
    list("NULL", NULL, "type 'NULL'"),
    list("NA", NA, "type 'logical'"),
    list("character", "abc", "type 'character'"),
    list("integer", 1:3, "type 'integer'"),
    list("double", c(1.5, 2), "type 'double'"),
    list("logical", TRUE, "type 'logical'"),
    list("pairlist", pairlist(as.raw(1)), "type 'pairlist'"),
    list("expression", expression(1), "type 'expression'"),
    # Handed on to R unevaluated: a symbol or a call run would be another error.
    list("symbol", quote(no_such_object), "type 'symbol'"),
    list("call", quote(stop("ran")), "type 'language'"),
    list("environment", globalenv(), "type 'environment'"),
    list("function", identity, "type 'closure'"),
    list("builtin", sum, "type 'builtin'"),
    list("factor", factor("a"), "type 'integer'"),
    list("raw matrix", matrix(as.raw(1:6), 2), text = "AQIDBAUG"),
    list("named raw", named, text = "Zm9vYmFy"),
    list("raw with a class", structure(as.raw(1:3), class = "blob"), text = "AQID"),
    list("zero-length raw", raw(0), text = ""),
    list("serialize()", ser, text = peer_encode(ser))
  )
  # A direct .Call is refused alike, with the call of the function that
  # made the .Call.
  direct <- function(x) .Call("b64encode", x, PACKAGE = "velmora")
  for (case in cases) {
    what <- case[[1]]
    x <- case[[2]]
    if (is.null(case$text)) {
      hint <- if (is.character(x)) "encode text with b64encode(charToRaw(x))"
              else "encode an R object with b64encode(serialize(x, NULL))"
      for (call in list(quote(b64encode(x)), quote(direct(x)))) {
        err <- tryCatch(eval(call), error = identity)
        expect_identical(class(err), c("velmora_invalid_argument", "velmora_error", "error", "condition"),
                         label = what)
        expect_identical(conditionMessage(err),
                         paste0("b64encode() needs a raw vector, not an object of ", case[[3]], ": ", hint), label = what)
        expect_identical(conditionCall(err), call, label = what)
      }
    } else {
      expect_identical(b64encode(x), case$text, label = what)
      expect_identical(.Call("b64encode", x, PACKAGE = "velmora"), case$text, label = what)
    }
  }
  expect_identical(b64encode(charToRaw("still alive")), "c3RpbGwgYWxpdmU=")
})

test_that("the error names the call the user typed", {
  err <- tryCatch(b64encode(1:3), error = identity)
  expect_identical(conditionCall(err), quote(b64encode(1:3)))
  err <- tryCatch(velmora::b64encode(list(as.raw(1), 1L)), velmora_invalid_argument = identity)
  expect_identical(conditionCall(err), quote(velmora::b64encode(list(as.raw(1), 1L))))
})
