test_that("the test vectors of RFC 4648 come out exactly", {
  plain <- c("", "f", "fo", "foo", "foob", "fooba", "foobar")
  text <- c("", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy")
  for (i in seq_along(plain)) {
    expect_identical(b64encode(charToRaw(plain[i])), text[i], label = plain[i])
  }
})

test_that("an empty vector gives the empty string, not NULL", {
  expect_identical(b64encode(raw(0)), "")
})

test_that("single bytes and bytes above 127 are read as unsigned", {
  expect_identical(b64encode(as.raw(0)), "AA==")
  expect_identical(b64encode(as.raw(c(255, 255, 255))), "////")
  high <- as.raw(128:255)
  expect_identical(b64encode(high), peer_encode(high))
  expect_identical(decode(b64encode(high)), high)
})

test_that("random inputs of every small length and some large ones round-trip", {
  withr::local_seed(20261222)
  for (n in c(0:300, 1021:1030, 3069:3075, 65535:65537, 1e6)) {
    x <- random_bytes(n)
    text <- b64encode(x)
    expect_identical(nchar(text), as.integer(4 * ceiling(n / 3)), label = n)
    expect_identical(decode(text), x, label = n)
  }
})

test_that("the text has no line breaks and only alphabet characters", {
  withr::local_seed(7)
  text <- b64encode(random_bytes(100000))
  expect_match(text, "^[A-Za-z0-9+/]+={0,2}$")
})

test_that("attributes of the raw vector are ignored", {
  x <- structure(charToRaw("foobar"), names = letters[1:6], class = "thing")
  expect_identical(b64encode(x), "Zm9vYmFy")
})

installed_header <- function(name) readLines(system.file("include", "velmora", name, package = "velmora"))

buf_max_size <- function() {
  defined <- grep("#define BUF_MAX_SIZE", installed_header("buffer.h"), value = TRUE)
  as.numeric(sub(".*BUF_SIZE_T\\(([0-9]+)\\).*", "\\1", defined))
}

test_that("the limit is the buffer's, and the largest input that fits it is encoded in full", {
  expect_identical(buf_max_size(), velmora:::buffer_limit)
  withr::local_seed(3)
  x <- random_bytes(input_limit)
  text <- b64encode(x)
  expect_identical(nchar(text), limit_chars)
  expect_identical(decode(text), x)
})

# The headers' prose states the limit in MiB and in figures derived from
# it: each must be BUF_MAX_SIZE's, as must bench/README.md's.
test_that("the limit's figures in the headers' and the benchmarks' prose are BUF_MAX_SIZE's", {
  limit <- buf_max_size()
  mib <- format(limit / 2^20)
  derived <- velmora:::with_commas(c(limit, ceiling(limit / 3) * 3, (limit - 1) %/% 4 * 3))
  prose <- function(lines) gsub("\\s+", " ", paste(gsub("^\\s*(/?\\*+/?|//)", "", lines), collapse = " "))
  matches <- function(text, pattern) regmatches(text, gregexpr(pattern, text, perl = TRUE))[[1]]
  headers <- vapply(c("buffer.h", "binding.h"), function(h) prose(installed_header(h)), "")
  for (h in names(headers)) {
    expect_true(all(matches(headers[[h]], "[0-9]+(?= MiB)") == mib), label = h)
    expect_true(all(matches(headers[[h]], "[0-9]{1,3}(,[0-9]{3}){2,}") %in% derived), label = h)
  }
  expect_identical(matches(headers[["buffer.h"]], "(?<=may be asked for, )[0-9]+(?= MiB)"), mib)
  expect_identical(matches(headers[["binding.h"]], "(?<=BUF_MAX_SIZE \\(past )[0-9,]+(?= bytes)"), derived[3])
  bench <- prose(readLines(skip_without_checkout("..", "bench", "README.md"), encoding = "UTF-8"))
  expect_identical(matches(bench, "[0-9,]+(?= B \\(the largest input that fits\\))"), derived[3])
  expect_identical(matches(bench, "(?<=past one buffer's )[0-9]+(?= MiB)"), mib)
})

test_that("past the buffer's limit the result is a warning and NULL", {
  # One to three bytes past the limit: the text fits, its terminator does not.
  for (n in c(input_limit + c(1, 3, 4), 2e7)) {
    expect_warning(res <- b64encode(raw(n)), "^Out of memory!$", label = n)
    expect_null(res)
  }
})

test_that("a long vector gives the same warning and NULL, not an error", {
  skip_on_cran()
  skip_under_valgrind()
  skip_if(.Machine$sizeof.pointer < 8, "no long vectors in a 32-bit R")
  x <- tryCatch(raw(2^31), error = function(e) skip(paste("cannot allocate 2 GiB:", conditionMessage(e))))
  expect_warning(res <- b64encode(x), "^Out of memory!$")
  expect_null(res)
})

test_that("typed at the console, b64encode() prints its text", {
  # capture.output() prints what it evaluates only when the value is visible,
  # as the console does.
  expect_identical(capture.output(b64encode(charToRaw("foobar"))), '[1] "Zm9vYmFy"')
  expect_visible(b64encode(raw(0)))
})
