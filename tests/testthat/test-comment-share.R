# The product code's comment share (dev/comment-share.R) and how the counter
# reads a line.

comment_counter <- function() {
  counter <- new.env()
  sys.source(skip_without_checkout("..", "dev", "comment-share.R"), counter)
  counter
}

test_that("the counter reads comments, code and strings as C and R do", {
  counter <- comment_counter()
  c_cases <- list(
    list(c("/* a block", " * inside it", " */", "", "// a line"), c(comment = 4L, code = 0L)),
    list(c("int x; /* trailing */", "/* before */ int y;", "int z; // trailing"), c(comment = 0L, code = 3L)),
    list(c("const char *s = \"// /* no comment\";", "char q = '\"'; /* one */", "char r = '\\''; // two"),
         c(comment = 0L, code = 3L)),
    list(c("int a; /* opens", "still a comment", "ends */", "int b;"), c(comment = 2L, code = 2L))
  )
  for (case in c_cases) expect_identical(counter$comment_lines_c(case[[1]]), case[[2]], info = case[[1]])
  r_lines <- c("#' @param x documentation", "# a comment", "  # indented", "x <- 1 # trailing", "", "y <- '#'")
  expect_identical(counter$comment_lines_r(r_lines), c(comment = 2L, code = 2L))
})

test_that("comments are at most 18% of the product code, and the script fails above its limit", {
  counter <- comment_counter()
  root <- test_path("..", "..")
  shares <- counter$comment_share(root)
  expect_identical(shares$folder, c("R", "src", "inst/include", "total"))
  expect_lte(shares$share[shares$folder == "total"], 18)
  script <- file.path(root, "dev", "comment-share.R")
  rscript <- file.path(R.home("bin"), "Rscript")
  expect_identical(suppressWarnings(system2(rscript, c(script, "18", root), stdout = FALSE, stderr = FALSE)), 0L)
  expect_identical(suppressWarnings(system2(rscript, c(script, "1", root), stdout = FALSE, stderr = FALSE)), 1L)
})
