# write() of velmora::text and velmora::buffer, through the clientcpp
# fixture's page writer, against real faults. Each write runs in a child R;
# after it, what the write gave (went, failed(), reason()) and the bytes
# left in the target's folder.

# The page that the fixture builds of `images`, by a peer's encoder.
page_of <- function(images) {
  paste0("<html><body>\n", paste0("<img src=\"data:image/png;base64,", vapply(images, peer_encode, ""), "\">\n",
                                  collapse = ""), "</body></html>\n")
}

# A page past one of the text's buffers, and one that fits a buffer.
page_images <- function() {
  list(text = lapply(1:3, function(i) random_bytes(5e6)), buffer = list(random_bytes(4e6), random_bytes(2e6)))
}

read_text <- function(path) readChar(path, file.size(path), useBytes = TRUE)

wrote <- list(went = TRUE, failed = "none", reason = "")
refused <- function(reason, failed = "write") list(went = FALSE, failed = failed, reason = reason)
full_reason <- function(path) sprintf("cannot write '%s': No space left on device", path)

# Runs `lines` in a child R (run_file_child(), through `wrapper`) with the
# fixture attached, open_handles() defined and `values` as variables; they
# leave their result in `result`.
run_writer <- function(lines, values = list(), wrapper = NULL) {
  lib <- install_fixture("clientcpp")
  work <- withr::local_tempdir()
  saveRDS(values, file.path(work, "values.rds"))
  result <- run_file_child(c(sprintf("library(velmoraclientcpp, lib.loc = %s)", deparse(lib)),
                             paste("open_handles <-", paste(deparse(open_handles), collapse = "\n")),
                             "list2env(readRDS('values.rds'), globalenv())", lines),
                           work, "/dev/null", wrapper, timeout = 300)
  expect_null(result$log)
  result
}

test_that("a page written to a path replaces the file, or the file a link names, keeping its mode; a device in place", {
  skip_on_os("windows")
  skip_under_valgrind()
  withr::local_seed(51)
  images <- page_images()
  dir <- withr::local_tempdir()
  named <- function(kind, name) file.path(dir, paste0(kind, "-", name, ".html"))
  for (kind in names(images)) {
    for (name in c("kept", "real")) writeLines("old", named(kind, name))
    Sys.chmod(named(kind, "kept"), "640", use_umask = FALSE)
    file.symlink(basename(named(kind, "real")), named(kind, "link"))
    file.symlink(basename(named(kind, "later")), named(kind, "dangling"))
  }
  dir.create(file.path(dir, "folder"))
  result <- run_writer(c(
    "result <- list()",
    "for (kind in names(images)) {",
    "  for (name in c('new', 'kept', 'link', 'dangling'))",
    "    result[[paste(kind, name)]] <- write_page(images[[kind]], file.path(dir, paste0(kind, '-', name, '.html')), kind)",
    "  result[[paste(kind, 'folder')]] <- write_page(images[[kind]], file.path(dir, 'folder'), kind)",
    "  result[[paste(kind, 'null')]] <- write_page(images[[kind]], '/dev/null', kind)",
    "  result[[paste(kind, 'nowhere')]] <- write_page(images[[kind]], file.path(dir, 'nowhere', 'page.html'), kind)",
    "}",
    "result$string <- page_string(images$text)"), list(images = images, dir = dir))

  for (kind in names(images)) {
    page <- page_of(images[[kind]])
    for (name in c("new", "kept", "link", "dangling", "null"))
      expect_identical(result[[paste(kind, name)]], list(wrote), label = paste(kind, name))
    for (name in c("new", "kept", "real", "later"))
      expect_identical(read_text(named(kind, name)), page, label = paste(kind, name))
    expect_identical(file.mode(named(kind, "kept")), as.octmode("640"), label = kind)
    expect_identical(Sys.readlink(named(kind, c("link", "dangling"))), basename(named(kind, c("real", "later"))))
    expect_identical(result[[paste(kind, "folder")]],
                     list(refused(sprintf("'%s' is a directory: give the path of a file", file.path(dir, "folder")))))
    expect_identical(result[[paste(kind, "nowhere")]],
                     list(refused(sprintf("cannot write '%s': No such file or directory", file.path(dir, "nowhere", "page.html")))))
  }
  expect_gt(nchar(page_of(images$text)), velmora:::buffer_limit)
  # rstring() of the text given up: the whole page from its buffers, and
  # the text left empty to be filled again.
  expect_identical(result$string[1:2], list(page_of(images$text), TRUE))
  expect_gt(result$string[[3]], 1L)
  expect_identical(system2("test", c("-c", "/dev/null")), 0L)
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                  c("folder", basename(outer(names(images), c("new", "kept", "real", "later", "link", "dangling"), named))))
})

test_that("a full device fails the write with the system's reason, and every write after it", {
  skip_on_os("windows")
  skip_if_not(file.exists("/dev/full"), "there is no /dev/full")
  skip_under_valgrind()
  withr::local_seed(52)
  # A small page waits in the C library's buffer until the close.
  images <- c(page_images(), list(small = list(as.raw(1:10))))
  dir <- withr::local_tempdir()
  link <- file.path(dir, "full.html")
  file.symlink("/dev/full", link)
  after <- file.path(dir, "after.html")
  result <- run_writer(c(
    "result <- list()",
    "for (kind in c('text', 'buffer')) for (set in c(kind, 'small')) {",
    "  result[[paste(kind, set)]] <- write_page(images[[set]], list('/dev/full', after), kind)",
    "  result[[paste(kind, set, 'link')]] <- write_page(images[[set]], link, kind)",
    "}"), list(images = images, link = link, after = after))
  for (kind in c("text", "buffer")) for (set in c(kind, "small")) {
    expect_identical(result[[paste(kind, set)]], rep(list(refused(full_reason("/dev/full"))), 2), label = paste(kind, set))
    expect_identical(result[[paste(kind, set, "link")]], list(refused(full_reason(link))), label = paste(kind, set))
  }
  expect_identical(Sys.readlink(link), "/dev/full")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "full.html")
})

test_that("a file system that fills mid-write leaves the old target whole and no new file", {
  skip_under_valgrind()
  # The text's page fills its first buffer's 16 MiB into the file system,
  # and the second meets the end.
  large <- local_tmpfs("18m")
  small <- local_tmpfs("1m")
  withr::local_seed(53)
  images <- page_images()
  for (dir in c(large, small)) writeBin(random_bytes(20000), file.path(dir, "old.html"))
  # A page 1000 bytes longer than the room left, the last of it written at
  # the close.
  images$barely <- list(random_bytes(3 * floor((free_bytes(small) + 1000 - 64) / 4)))
  cases <- list(list(dir = large, kind = "text", set = "text"), list(dir = small, kind = "buffer", set = "barely"))
  before <- lapply(cases, function(case) folder_state(case$dir))
  result <- run_writer(c(
    "result <- lapply(cases, function(case) lapply(c('old.html', 'new.html'), function(name)",
    "  write_page(images[[case$set]], file.path(case$dir, name), case$kind)[[1]]))"),
    list(images = images, cases = cases))
  for (i in seq_along(cases)) {
    dir <- cases[[i]]$dir
    expect_identical(result[[i]], lapply(file.path(dir, c("old.html", "new.html")), function(path) refused(full_reason(path))),
                     label = cases[[i]]$kind)
    expect_identical(folder_state(dir), before[[i]], label = cases[[i]]$kind)
  }
})

test_that("a new file that cannot replace the target is removed, the target as it was", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_under_valgrind()
  skip_if_not(Sys.info()[["effective_user"]] == "root", "a bind mount needs root")
  dir <- withr::local_tempdir()
  target <- file.path(dir, "page.html")
  writeBin(old_text, target)
  # A file mounted over the target cannot be renamed over (EBUSY).
  over <- withr::local_tempfile()
  writeBin(old_text, over)
  output <- suppressWarnings(system2("mount", c("--bind", shQuote(over), shQuote(target)), stdout = TRUE, stderr = TRUE))
  skip_if(!is.null(attr(output, "status")), paste("the bind mount was refused:", paste(output, collapse = " ")))
  withr::defer(system2("umount", shQuote(target)))
  before <- folder_state(dir)
  result <- run_writer("result <- lapply(c('text', 'buffer'), function(kind) write_page(list(as.raw(1:30)), target, kind)[[1]])",
                       list(target = target))
  for (went in result) {
    expect_identical(went[c("went", "failed")], list(went = FALSE, failed = "write"))
    expect_match(went$reason, sprintf("^cannot write '%s': cannot rename file .*Device or resource busy", target))
  }
  expect_identical(folder_state(dir), before)
})

test_that("an interrupt mid-write reaches R as one, leaving the old file or the whole page, no new file and nothing open", {
  skip_on_os("windows")
  skip_under_valgrind()
  skip_if_not(nzchar(Sys.which("perl")), "no perl to give the child R its SIGINT")
  lib <- install_fixture("clientcpp")
  withr::local_seed(54)
  images <- page_images()$text
  dir <- withr::local_tempdir()
  out <- file.path(dir, "out")
  dir.create(out)
  saveRDS(images, file.path(dir, "images.rds"))
  whole_dir <- withr::local_tempdir()
  writeChar(page_of(images), file.path(whole_dir, "page.html"), eos = NULL, useBytes = TRUE)
  whole <- folder_state(whole_dir)[["page.html"]]
  # A connection opened for the write is closed; what it was given stays.
  outputs <- c(old.html = "file.path('out', 'old.html')", new.html = "file.path('out', 'new.html')",
               connection = "file(file.path('out', 'page.html'))")
  for (target in names(outputs)) {
    unlink(list.files(out, all.files = TRUE, no.. = TRUE, full.names = TRUE))
    if (target == "old.html") writeBin(old_text, file.path(out, target))
    before <- folder_state(out)
    result_file <- file.path(dir, "result.rds")
    script <- write_child_script(c(
      sprintf("library(velmoraclientcpp, lib.loc = %s)", deparse(lib)),
      "images <- readRDS('images.rds')",
      "start <- list(connections = length(getAllConnections()), fds = length(list.files('/proc/self/fd')))",
      sprintf("outcome <- tryCatch(repeat write_page(images, %s), interrupt = function(i) class(i))", outputs[[target]]),
      "result <- list(outcome = outcome, connections = length(getAllConnections()) - start$connections,",
      "               fds = length(list.files('/proc/self/fd')) - start$fds)"), dir, result_file)
    appears <- if (target == "connection") "^page[.]html$" else "^\\..*\\.tmp$"
    result <- interrupt_child(script, out, result_file, appears)
    if (is.null(result)) next
    expect_identical(result, list(outcome = c("interrupt", "condition"), connections = 0L, fds = 0L), label = target)
    if (target == "connection") next
    after <- folder_state(out)
    expect(identical(after, before) || identical(after, stats::setNames(whole, target)),
           sprintf("%s: the folder holds %s", target, paste(names(after), after, collapse = ", ")))
  }
})

test_that("a page written to a connection opens and closes it when it is not open, and a failed one says why", {
  skip_on_os("windows")
  skip_under_valgrind()
  withr::local_seed(55)
  images <- page_images()
  dir <- withr::local_tempdir()
  piped <- "cat >/dev/null; exit 4"
  result <- run_writer(c(
    "result <- list()",
    "before <- open_handles()",
    "for (kind in names(images)) {",
    "  at <- function(name) file.path(dir, paste0(kind, '-', name))",
    "  given <- file(at('open'), 'wb')",
    "  raw_con <- rawConnection(raw(0), 'wb')",
    "  text_con <- textConnection('lines', 'w', local = TRUE)",
    "  writeLines('old', at('readonly'))",
    "  readonly <- file(at('readonly'), 'rb')",
    "  outputs <- list(file = file(at('file')), open = given, gzfile = gzfile(at('gz')), raw = raw_con,",
    "    text = text_con, pipe = pipe(paste('cat >', shQuote(at('pipe')))), readonly = readonly,",
    "    failing = pipe(piped), full = file('/dev/full', raw = TRUE))",
    "  went <- lapply(outputs, function(output) write_page(images[[kind]], output, kind)[[1]])",
    "  open <- vapply(list(given = given, readonly = readonly, raw = raw_con, text = text_con), isOpen, NA)",
    "  writeBin(charToRaw('and more'), given)",
    "  close(given); close(readonly)",
    "  gz <- gzfile(at('gz'), 'rb')",
    "  result[[kind]] <- list(went = went, open = open, raw = rawToChar(rawConnectionValue(raw_con)),",
    "    text = paste0(paste(lines, collapse = '\\n'), '\\n'), gz = rawToChar(readBin(gz, 'raw', 1e8)))",
    "  close(gz); close(raw_con); close(text_con)",
    "}",
    "# A page small enough to wait in the C library's buffer fails at the close,",
    "# which still lets go of the connection, before any collection; and so",
    "# does a connection that cannot be opened.",
    "for (name in c('closing', 'nowhere')) {",
    "  connections <- getAllConnections()",
    "  output <- if (name == 'closing') file('/dev/full', raw = TRUE) else file(file.path(dir, 'nowhere', 'page.html'))",
    "  result[[name]] <- c(write_page(list(as.raw(1:30)), output)[[1]], let_go = identical(getAllConnections(), connections))",
    "}",
    "result$handles <- identical(open_handles(), before)"), list(images = images, dir = dir, piped = piped))

  for (kind in names(images)) {
    page <- page_of(images[[kind]])
    res <- result[[kind]]
    at <- function(name) file.path(dir, paste0(kind, "-", name))
    for (output in c("file", "open", "gzfile", "raw", "text", "pipe"))
      expect_identical(res$went[[output]], wrote, label = paste(kind, output))
    expect_identical(res$went$readonly, refused("output is a connection that cannot be written"), label = kind)
    expect_identical(res$went$failing, refused(sprintf("cannot write the connection ('%s'): the command exited with status 4",
                                                       piped)), label = kind)
    expect_identical(res$went$full[c("went", "failed")], list(went = FALSE, failed = "write"), label = kind)
    expect_match(res$went$full$reason, "^cannot write the connection \\('/dev/full'\\): .*(No space left on device|problem writing)")
    expect_identical(res$open, c(given = TRUE, readonly = TRUE, raw = TRUE, text = TRUE), label = kind)
    expect_identical(res[c("raw", "text", "gz")], list(raw = page, text = page, gz = page), label = kind)
    expect_identical(read_text(at("file")), page, label = kind)
    expect_identical(read_text(at("pipe")), page, label = kind)
    expect_identical(read_text(at("open")), paste0(page, "and more"), label = kind)
    expect_identical(read_text(at("readonly")), "old\n", label = kind)
  }
  expect_identical(result$closing[c("went", "failed", "let_go")], list(went = FALSE, failed = "write", let_go = TRUE))
  expect_identical(result$nowhere, c(refused(sprintf("cannot open the connection output ('%s'): No such file or directory",
                                                     file.path(dir, "nowhere", "page.html"))), let_go = TRUE))
  expect_match(result$closing$reason, "^cannot write the connection \\('/dev/full'\\): .*No space left on device")
  expect_true(result$handles)
})

test_that("each cause of a failure is told by failed() and reason(), and a write after one writes nothing", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_under_valgrind()
  dir <- withr::local_tempdir()
  path <- file.path(dir, "never.html")
  # In the C locale L"\u0100" has no multibyte form: the C library cannot
  # format it.
  result <- run_writer(c(
    "invisible(Sys.setlocale('LC_CTYPE', 'C'))",
    "result <- list(probe = failures(path), toolarge = write_page(list(raw(13e6)), path, 'buffer'))"), list(path = path))
  limit <- c(buffer = "the text does not fit velmora's buffer", text = "the text is too long for an R string")
  want <- list()
  for (cause in c("limit", "format", "moved")) for (kind in c("buffer", "text")) {
    want[[paste(kind, cause)]] <- refused(switch(cause, limit = limit[[kind]], format = "the format could not be formatted",
                                                 moved = "it was moved from"), cause)
  }
  expect_identical(result$probe, want[names(result$probe)])
  expect_setequal(names(result$probe), names(want))
  expect_identical(result$toolarge, list(refused(limit[["buffer"]], "limit")))

  # Memory that runs out under a limit on the child's address space, which
  # under qemu-user bounds the emulator instead.
  skip_if(nzchar(Sys.getenv("VELMORA_EMULATED")), "ulimit -v bounds qemu, not the R it runs")
  limited <- run_writer(c("invisible(Sys.setlocale('LC_CTYPE', 'C'))",
                          "result <- failures(path, fill = TRUE)[c('text filled', 'buffer filled')]"), list(path = path),
                        c("sh", "-c", shQuote('ulimit -v 400000 && exec "$0" "$@"')))
  expect_identical(limited, list(`text filled` = refused("out of memory", "memory"),
                                 `buffer filled` = refused("out of memory", "memory")))
  expect_false(file.exists(path))
})

test_that("velmora's allocations refused are a memory failure, and nothing is left held after it or a text given up", {
  lib <- install_fixture("clientcpp", counting = TRUE)
  images <- quote(list(as.raw(1:5), as.raw(rep(1:255, 8e4))))
  dir <- withr::local_tempdir()
  path <- file.path(dir, "never.html")
  child <- run_child(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "library(velmoraclientcpp)",
    "live <- function() .Call('live_blocks', PACKAGE = 'velmora')",
    "refuse <- function() Sys.setenv(VELMORA_TEST_REFUSE = 'realloc')",
    "invisible(Sys.setlocale('LC_CTYPE', 'C'))",
    sprintf("probe <- failures(%s, refuse)[c('buffer refused', 'text refused')]", deparse(path)),
    "Sys.unsetenv('VELMORA_TEST_REFUSE')",
    sprintf("string <- page_string(%s)[[1]]", deparse(images)),
    "invisible(gc())",
    "saveRDS(list(probe = probe, string = string, live = live()), commandArgs(TRUE)[1])"))
  expect_identical(child$status, 0L)
  expect_identical(child$value, list(probe = list(`buffer refused` = refused("out of memory", "memory"),
                                                  `text refused` = refused("out of memory", "memory")),
                                     string = page_of(eval(images)), live = 0L))
  expect_false(file.exists(path))
})
