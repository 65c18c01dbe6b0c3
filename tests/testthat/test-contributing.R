# CONTRIBUTING.md's lists, held against the tree. An item's paths are the
# backquoted ones before its colon; `<name>` stands for any name.

contributing_root <- function() dirname(skip_without_checkout("..", "CONTRIBUTING.md"))

listed_paths <- function(root) {
  lines <- readLines(file.path(root, "CONTRIBUTING.md"), encoding = "UTF-8")
  heading <- c(NA, sub("^## ", "", grep("^## ", lines, value = TRUE)))[cumsum(startsWith(lines, "## ")) + 1]
  items <- startsWith(lines, "- ")
  leads <- sub(": .*", "", lines[items])
  paths <- regmatches(leads, gregexpr("`[^`]+`", leads))
  split(gsub("`", "", unlist(paths)), rep(heading[items], lengths(paths)))
}

as_glob <- function(path) gsub("<[^>]+>", "*", path)

covered <- function(files, paths) {
  by_glob <- vapply(files, function(f) any(grepl(paste(glob2rx(as_glob(paths)), collapse = "|"), f)), NA)
  by_folder <- vapply(files, function(f) any(startsWith(f, paths[endsWith(paths, "/")])), NA)
  by_glob | by_folder
}

tree_texts <- local({
  texts <- NULL
  function(root) {
    if (!is.null(texts)) return(texts)
    top <- list.files(root, all.files = TRUE, no.. = TRUE)
    builds <- c("scratch", basename(Sys.getenv("BUILD")))
    top <- top[!top %in% c(".git", builds, "CONTRIBUTING.md") & !grepl("[.]Rcheck$|[.]tar[.]gz$", top)]
    files <- unlist(lapply(top, function(f) {
      if (!dir.exists(file.path(root, f))) return(f)
      file.path(f, list.files(file.path(root, f), recursive = TRUE, all.files = TRUE))
    }))
    read <- function(f) paste0(suppressWarnings(readChar(file.path(root, f), file.size(file.path(root, f)), useBytes = TRUE)), "")
    texts <<- setNames(vapply(files, read, ""), files)
  }
})

# The files that name every one of `words`, each as a word of its own.
naming_every <- function(root, words) {
  expect_gt(length(words), 0)
  texts <- tree_texts(root)
  for (w in words)
    texts <- texts[grepl(paste0("(?<![[:alnum:]_])\\Q", w, "\\E(?![[:alnum:]_])"), texts, perl = TRUE, useBytes = TRUE)]
  names(texts)
}

read_tree <- function(root, ...) readLines(file.path(root, ...))

# A shell script's `set -- ...` default list, and the labels of its case arms.
default_list <- function(lines) {
  strsplit(sub(".*[|][|] set -- ", "", grep("^\\[ \\$# -gt 0 \\] [|][|] set -- ", lines, value = TRUE)), " ")[[1]]
}
case_arms <- function(lines) {
  arms <- grep("^ *[[:alnum:]|_-]+[)] ", lines, value = TRUE)
  labels <- strsplit(sub("^ *([^)]+)[)].*", "\\1", arms), "|", fixed = TRUE)
  setNames(rep(sub("^ *[^)]+[)] *", "", arms), lengths(labels)), unlist(labels))
}

# Each list's check: what the tree already has of its kind is registered as
# the list says; it gives the files that registration took.
form_files <- function(root) {
  defined <- sub(" <- function.*", "", grep("^[[:alnum:]_.]+ <- function", read_tree(root, "R", "forms.R"), value = TRUE))
  exported <- sub("^export[(](.*)[)]$", "\\1", grep("^export[(]", read_tree(root, "NAMESPACE"), value = TRUE))
  forms <- intersect(defined, exported)
  expect_gt(length(forms), 2)
  naming_every(root, forms)
}

kernel_files <- function(root) {
  header <- "inst/include/velmora/kernels.h"
  table <- read_tree(root, header)
  includes <- function(lines) sub('^#include "(kernels/)?([^"]+)".*', "\\2", grep('^#include "', lines, value = TRUE))
  families <- includes(table)
  rows <- regmatches(table, regexec('[{]"[^"]+", velmoraencode([[:alnum:]]+), [[:alnum:]_]+, "([^"]*)"[}]', table))
  rows <- do.call(rbind, rows[lengths(rows) > 0])
  expect_setequal(paste0(rows[, 2], ".h"), families)
  family_files <- file.path("inst/include/velmora/kernels", families)
  defines <- mapply(function(f, stem) any(grepl(paste0("void velmoraencode", stem, "("), read_tree(root, f), fixed = TRUE)),
                    family_files, rows[match(families, paste0(rows[, 2], ".h")), 2])
  expect_true(all(defines), label = paste("a row's encoder not in its header:", paste(families[!defines], collapse = ", ")))
  helpers <- unlist(lapply(family_files, function(f) includes(read_tree(root, f))))
  expect_setequal(list.files(file.path(root, "inst/include/velmora/kernels")), union(families, helpers))
  features <- unique(unlist(strsplit(rows[, 3], " ", fixed = TRUE)))
  probe <- "tests/native/test_base64.cpp"
  known <- vapply(features, function(f) any(grepl(sprintf('feature == "%s"', f), read_tree(root, probe), fixed = TRUE)), NA)
  expect_true(all(known), label = paste("cpuhas() cannot tell", paste(features[!known], collapse = ", ")))
  unique(c(header, family_files, probe, naming_every(root, families)))
}

arch_files <- function(root) {
  scripts <- c(archs = "dev/archs.sh", roots = "dev/roots.sh", cross = "dev/cross.sh", harness = "dev/harness-check.sh")
  archs <- default_list(read_tree(root, scripts[["archs"]]))
  expect_true(all(archs %in% names(case_arms(read_tree(root, scripts[["roots"]])))), label = "every root architecture has a qemu_name()")
  targets <- default_list(read_tree(root, scripts[["cross"]]))
  runners <- case_arms(read_tree(root, scripts[["cross"]]))[targets]
  expect_false(anyNA(runners), label = "every cross target has a runner")
  toolchains <- file.path("tests/native/cross", paste0(targets, ".cmake"))
  expect_true(all(file.exists(file.path(root, toolchains))), label = "every cross target has a toolchain file")
  parts <- case_arms(read_tree(root, scripts[["harness"]]))[c("archs", "cross")]
  expect_identical(unname(parts), sprintf("echo %d ;;", c(length(archs), length(targets))))
  emulated <- targets[startsWith(runners, 'echo "qemu-')]
  unique(unname(c(scripts, toolchains, naming_every(root, archs), naming_every(root, emulated))))
}

suite_files <- function(root) {
  make <- read_tree(root, "Makefile")
  suites <- strsplit(sub("^SUITES = ", "", grep("^SUITES = ", make, value = TRUE)), " ")[[1]]
  rows <- grep("^[|] `make ", read_tree(root, "tests", "README.md"), value = TRUE)
  first_cells <- sub(" [|].*", "", sub("^[|] ", "", rows))
  scripts <- unlist(lapply(suites, function(suite) {
    rule <- grep(paste0("^\\Q", suite, "\\E:"), make, value = TRUE, perl = TRUE)
    row <- rows[grepl(paste0("`(make )?", suite, "`"), first_cells)]
    used <- regmatches(rule, gregexpr("dev/[[:alnum:]_.-]+", rule))[[1]]
    expect_length(row, 1)
    expect_gt(length(used), 0)
    for (script in used) expect_match(row, paste0("`", script, "`"), fixed = TRUE, label = suite)
    used
  }))
  expect_true(all(file.exists(file.path(root, scripts))))
  unique(c("Makefile", "tests/README.md", scripts, naming_every(root, suites)))
}

test_that("every path CONTRIBUTING.md names is in the tree", {
  root <- contributing_root()
  paths <- unique(unlist(listed_paths(root)))
  expect_gt(length(paths), 30)
  found <- vapply(paths, function(p) length(Sys.glob(file.path(root, as_glob(p)))) > 0, NA)
  expect_true(all(found), label = paste("not in the tree:", paste(paths[!found], collapse = ", ")))
})

test_that("each list of files to touch names every file that registers its kind", {
  root <- contributing_root()
  listed <- listed_paths(root)
  checks <- list("To add a form" = form_files, "To add a kernel" = kernel_files,
                 "To add an architecture" = arch_files, "To add a suite" = suite_files)
  for (heading in names(checks)) {
    files <- checks[[heading]](root)
    missing <- files[!covered(files, listed[[heading]])]
    expect_true(length(listed[[heading]]) > 0 && !length(missing),
                label = paste0(heading, ": not listed: ", paste(missing, collapse = ", ")))
  }
})
