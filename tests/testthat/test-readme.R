# The README's R blocks, as a reader copies them: each runs as written, in
# order, in one environment (as in one session), and prints exactly what its
# "#>" lines show. A block that calls a package not installed here skips.

# What the console prints for an error: R puts the message on a line of its
# own when the call and the message's first line are too long for one.
console_error <- function(e) {
  head <- if (is.null(conditionCall(e))) "Error" else paste("Error in", deparse(conditionCall(e))[1])
  msg <- conditionMessage(e)
  first <- strsplit(msg, "\n", fixed = TRUE)[[1]][1]
  if (nchar(head) + nchar(first) + 3 > 75) c(paste(head, ":"), paste0("  ", msg))
  else paste(head, ":", msg)
}

run_block <- function(code, env) {
  out <- character()
  for (e in parse(text = code, keep.source = FALSE)) {
    out <- c(out, capture.output({
      res <- tryCatch(withVisible(eval(e, env)), error = identity)
      if (inherits(res, "error")) writeLines(console_error(res))
      else if (res$visible) print(res$value)
    }))
  }
  out
}

# The README's R blocks, each its lines, by the line it starts on.
readme_blocks <- function() {
  readme <- readLines(skip_without_checkout("..", "README.md"), encoding = "UTF-8")
  starts <- grep("^```r$", readme)
  ends <- grep("^```$", readme)
  blocks <- lapply(starts, function(start) readme[(start + 1):(min(ends[ends > start]) - 1)])
  setNames(blocks, paste("README.md line", starts))
}

test_that("every R example of the README runs and prints what the README shows", {
  blocks <- readme_blocks()
  expect_gt(length(blocks), 5)
  withr::local_dir(withr::local_tempdir())
  env <- new.env(parent = globalenv())
  for (label in names(blocks)) {
    block <- blocks[[label]]
    shown <- grepl("^#>", block)
    pkgs <- unique(sub("::$", "", unlist(regmatches(block, gregexpr("[[:alnum:].]+::", block)))))
    missing <- pkgs[!vapply(pkgs, requireNamespace, NA, quietly = TRUE)]
    if (length(missing)) {
      message(label, ": needs ", paste(missing, collapse = ", "), ", not run")
      next
    }
    expect_identical(trimws(run_block(block[!shown], env), "right"),
                     trimws(sub("^#> ?", "", block[shown]), "right"), label = label)
  }
})

# Each peer's decoder, given the README's standard() of a text, and
# jsonlite::base64url_dec() of the text itself, give back the bytes of
# every text velmora writes.
test_that("the README's decoding recipes read every form of velmora's text", {
  for (pkg in c("jsonlite", "base64enc", "openssl")) skip_if_not_installed(pkg)
  recipe <- Filter(function(block) any(grepl("^standard <- function", block)), readme_blocks())
  expect_length(recipe, 1)
  env <- new.env(parent = globalenv())
  eval(parse(text = recipe[[1]][!grepl("^#>", recipe[[1]])]), env)
  forms <- list(
    b64encode = b64encode,
    b64url = b64url,
    "b64url, padded" = function(x) b64url(x, pad = TRUE),
    b64wrap = b64wrap,
    "b64wrap, 64 LF" = function(x) b64wrap(x, 64, "\n"),
    "b64stream, 76 LF" = function(x) b64stream(x, linewidth = 76),
    "b64stream, 76 CRLF" = function(x) b64stream(x, linewidth = 76, newline = "\r\n"),
    "b64stream, URL-safe" = function(x) b64stream(x, url = TRUE),
    "b64stream, URL-safe unpadded, 76 LF" = function(x) b64stream(x, linewidth = 76, url = TRUE, pad = FALSE),
    b64datauri = function(x) b64datauri(x, mime = "image/png"))
  decoders <- list(base64enc = base64enc::base64decode, jsonlite = jsonlite::base64_dec,
                   openssl = openssl::base64_decode)
  withr::local_seed(41)
  inputs <- c(lapply(c(0:5, 56:58, 1000), random_bytes), list(as.raw(c(0xfb, 0xff, 0xfe)), as.raw(rep(0xff, 61))))
  for (form in names(forms)) {
    for (x in inputs) {
      text <- forms[[form]](x)
      label <- paste(form, length(x))
      for (d in names(decoders))
        expect_identical(decoders[[d]](env$standard(text)), x, label = paste(label, d))
      if (form != "b64datauri") expect_identical(jsonlite::base64url_dec(text), x, label = label)
    }
  }
})

test_that("the README's input limit is velmora's", {
  readme <- paste(readLines(skip_without_checkout("..", "README.md"), encoding = "UTF-8"), collapse = " ")
  stated <- sprintf("asked for more than %s MiB (%s bytes). Inputs of up to **%s bytes** are encoded in full (into %s characters)",
                    format(velmora:::buffer_limit / 2^20), velmora:::with_commas(velmora:::buffer_limit), limit_text, velmora:::with_commas(limit_chars))
  expect_match(readme, stated, fixed = TRUE)
})
