# Comment share of the product code: comment-only lines over comment and code
# lines, per folder and in total. Roxygen lines (#') are documentation and
# blank lines are neither; a line inside /* */ is a comment.
#   Rscript dev/comment-share.R [limit-percent] [checkout]
# fails when the total is above the limit.

comment_lines_r <- function(lines) {
  lines <- trimws(lines)
  lines <- lines[nzchar(lines) & !startsWith(lines, "#'")]
  c(comment = sum(startsWith(lines, "#")), code = sum(!startsWith(lines, "#")))
}

# A character scanner, so that quotes and comment markers inside strings and
# comments are read as C reads them.
comment_lines_c <- function(lines) {
  comment <- 0L
  code <- 0L
  in_block <- FALSE
  for (line in lines) {
    chars <- strsplit(line, "")[[1]]
    has_code <- FALSE
    has_comment <- in_block
    quote <- ""
    i <- 1L
    while (i <= length(chars)) {
      ch <- chars[i]
      pair <- paste0(ch, if (i < length(chars)) chars[i + 1L] else "")
      if (in_block) {
        if (pair == "*/") {
          in_block <- FALSE
          i <- i + 1L
        }
      } else if (nzchar(quote)) {
        if (ch == "\\") i <- i + 1L else if (ch == quote) quote <- ""
      } else if (pair == "//") {
        has_comment <- TRUE
        break
      } else if (pair == "/*") {
        has_comment <- TRUE
        in_block <- TRUE
        i <- i + 1L
      } else if (ch == "\"" || ch == "'") {
        quote <- ch
        has_code <- TRUE
      } else if (!grepl("\\s", ch)) {
        has_code <- TRUE
      }
      i <- i + 1L
    }
    if (has_code) code <- code + 1L else if (has_comment) comment <- comment + 1L
  }
  c(comment = comment, code = code)
}

folder_counts <- function(dir) {
  files <- list.files(dir, recursive = TRUE, full.names = TRUE,
                      pattern = "\\.(R|c|cpp|h|hpp)$")
  counts <- vapply(files, function(path) {
    lines <- readLines(path, warn = FALSE)
    if (grepl("\\.R$", path)) comment_lines_r(lines) else comment_lines_c(lines)
  }, c(comment = 0L, code = 0L))
  rowSums(counts)
}

comment_share <- function(root = ".") {
  folders <- c("R", "src", "inst/include")
  counts <- sapply(file.path(root, folders), folder_counts)
  counts <- cbind(counts, total = rowSums(counts))
  colnames(counts) <- c(folders, "total")
  data.frame(folder = colnames(counts), comment = counts["comment", ],
             code = counts["code", ],
             share = round(100 * counts["comment", ] /
                             colSums(counts), 1),
             row.names = NULL)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  limit <- if (length(args) >= 1L) as.numeric(args[[1]]) else 100
  shares <- comment_share(if (length(args) >= 2L) args[[2]] else ".")
  print(shares, row.names = FALSE)
  total <- shares$share[shares$folder == "total"]
  if (total > limit) {
    message(sprintf("comment share %.1f%% is above %g%%", total, limit))
    quit(status = 1L)
  }
}
