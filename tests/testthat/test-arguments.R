test_that("anything but a raw vector is a clear error, through either path", {
  bad <- list(
    NULL = NULL, character = "abc", integer = 1:3, double = 1.5,
    logical = NA, list = list(as.raw(1)), factor = factor("a"),
    "function" = identity, environment = globalenv()
  )
  for (what in names(bad)) {
    x <- bad[[what]]
    expect_error(b64encode(x), "needs a raw vector, not an object of type", label = what)
    expect_error(.Call("b64encode", x, PACKAGE = "velmora"),
                 "needs a raw vector", label = what)
  }
})

test_that("the error names the type that was given", {
  expect_error(b64encode("abc"), "type 'character'", fixed = TRUE)
  expect_error(b64encode(NULL), "type 'NULL'", fixed = TRUE)
})

test_that("a direct .Call by name gives the same text", {
  expect_identical(.Call("b64encode", charToRaw("foob"), PACKAGE = "velmora"), "Zm9vYg==")
})
