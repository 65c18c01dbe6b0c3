# The client packages kept under tests/ (not in the tarball): each installs
# into a new library, after a counting build of velmora if asked, which
# lives until the calling file's tests are done.
install_fixture <- function(name, counting = FALSE) {
  skip_on_cran()
  skip_under_valgrind()
  fixture <- skip_without_checkout(name)
  lib <- withr::local_tempdir(.local_envir = testthat::teardown_env())
  if (counting) {
    skip_without_counting_build()
    installed <- install_counting_build(lib)
    expect_identical(installed$status, 0L, info = installed$log)
  }
  withr::local_libpaths(lib, action = "prefix")
  installed <- install_copy(fixture, lib)
  expect_identical(installed$status, 0L, info = installed$log)
  lib
}

# The shared library of package `pkg` installed in `lib`.
fixture_dll <- function(lib, pkg) {
  list.files(file.path(lib, pkg, "libs"), full.names = TRUE, recursive = TRUE,
             pattern = paste0("^", pkg, "\\", .Platform$dynlib.ext, "$"))[1]
}
