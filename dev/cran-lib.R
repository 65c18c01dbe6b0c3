# CRAN's current versions of some packages and of everything they need, in
# a library of their own, for todays-r-root.sh's vignette builds and
# framework tests; reused while CRAN has the same versions.
#
#   Rscript cran-lib.R REPOS LIB PKG...
args <- commandArgs(TRUE)
repos <- args[1]
lib <- args[2]
pkgs <- args[-(1:2)]
ap <- available.packages(repos = repos)
base <- rownames(installed.packages(lib.loc = .Library, priority = "base"))
deps <- tools::package_dependencies(pkgs, ap, which = c("Depends", "Imports", "LinkingTo"), recursive = TRUE)
need <- setdiff(unique(c(pkgs, unlist(deps))), base)
if (length(absent <- setdiff(need, rownames(ap))))
  stop("not on CRAN: ", paste(absent, collapse = ", "))
versions <- sort(paste(need, ap[need, "Version"]))
stamp <- file.path(lib, "cran-versions")
if (file.exists(stamp) && identical(readLines(stamp), versions)) {
  cat("reusing", lib, "\n")
} else {
  unlink(lib, recursive = TRUE)
  dir.create(lib, recursive = TRUE)
  install.packages(need, lib = lib, repos = repos, dependencies = FALSE, Ncpus = 2, quiet = TRUE)
  if (length(lost <- setdiff(need, rownames(installed.packages(lib.loc = lib)))))
    stop("not installed from CRAN: ", paste(lost, collapse = ", "))
  writeLines(versions, stamp)
}
cat(versions, sep = "\n")
