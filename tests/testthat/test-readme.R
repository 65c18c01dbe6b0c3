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

test_that("every R example of the README runs and prints what the README shows", {
  readme <- readLines(skip_without_checkout("..", "README.md"), encoding = "UTF-8")
  starts <- grep("^```r$", readme)
  ends <- grep("^```$", readme)
  expect_gt(length(starts), 5)
  withr::local_dir(withr::local_tempdir())
  env <- new.env(parent = globalenv())
  for (start in starts) {
    block <- readme[(start + 1):(min(ends[ends > start]) - 1)]
    shown <- grepl("^#>", block)
    label <- paste("README.md line", start)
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

test_that("the README's input limit is velmora's", {
  readme <- paste(readLines(skip_without_checkout("..", "README.md"), encoding = "UTF-8"), collapse = " ")
  stated <- sprintf("asked for more than 16 MiB (%s bytes). Inputs of up to **%s bytes** are encoded in full (into %s characters)",
                    velmora:::big(velmora:::buffer_limit), limit_text, velmora:::big(limit_chars))
  expect_match(readme, stated, fixed = TRUE)
})
