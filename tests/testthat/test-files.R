# A path is the file file.info() describes, read to its end: the names that
# file() takes for something else, files whose reported size is not their
# content, and the files that cannot be read. The cases run in a child R
# whose standard input holds text of its own, so that a read of it shows,
# and which a time limit ends if a read blocks (run_file_child(), in
# helper-faults.R).

data_uri <- function(bytes, type = "application/octet-stream") paste0("data:", type, ";base64,", peer_encode(bytes))

test_that("each hostile path reads as the file it names, or gives velmora's file error", {
  skip_on_os("windows")
  skip_under_valgrind()
  dir <- withr::local_tempdir()
  input <- file.path(dir, "input.txt")
  writeLines("the child's standard input", input)
  # Files that file() would take for something else, made through "./".
  withr::with_dir(dir, {
    writeLines("a file named stdin", "./stdin")
    dir.create("file:")
    writeLines("a file in a folder named file:", "./file:/hostname")
    writeLines("a file named clipboard", "./clipboard")
    writeLines("a file named clipboard.txt", "./clipboard.txt")
    dir.create("folder")
  })
  fifo <- file.path(dir, "fifo")
  has_fifo <- nzchar(Sys.which("mkfifo")) && system2("mkfifo", shQuote(fifo)) == 0
  cases <- c(
    stdin = "attempt(b64datauri(file = 'stdin'))",
    file_url = "attempt(b64datauri(file = 'file:///hostname'))",
    clipboard = "attempt(b64datauri(file = 'clipboard'))",
    clipboard_txt = "attempt(b64datauri(file = 'clipboard.txt'))",
    proc = "attempt(b64datauri(file = '/proc/self/status'))",
    zero = "attempt(b64datauri(file = '/dev/zero'))",
    directory = "attempt(b64datauri(file = 'folder'))",
    missing = "attempt(b64datauri(file = 'nothing.png'))",
    fifo = if (has_fifo) paste(
      # The writer is a child process that opens the FIFO after the reader
      # is waiting, and writes in two parts, as a slow producer does.
      "system(\"(sleep 1; printf 'through a ' ; sleep 1; printf fifo) > fifo\", wait = FALSE);",
      "attempt(b64datauri(file = 'fifo', mime = 'text/plain'))"),
    # The streaming encoder opens paths the same way, for output too.
    stream = "attempt({ b64stream('stdin', 'clipboard.b64'); readLines('./clipboard.b64') })")
  cases <- cases[nzchar(cases)]
  result <- run_file_child(c("result <- list()", sprintf("result[['%s']] <- { %s }", names(cases), cases)),
                           dir, input)
  expect_null(result$log)
  expect_identical(result$stdin$value, data_uri(charToRaw("a file named stdin\n")))
  expect_identical(result$file_url$value, data_uri(charToRaw("a file in a folder named file:\n")))
  expect_identical(result$clipboard$value, data_uri(charToRaw("a file named clipboard\n")))
  expect_identical(result$stream$value, peer_encode(charToRaw("a file named stdin\n")))
  expect_identical(result$clipboard_txt$value, data_uri(charToRaw("a file named clipboard.txt\n"), "text/plain"))
  # A /proc file reports a size of 0 whatever it holds.
  proc <- rawToChar(decode(sub("^data:[^,]*,", "", result$proc$value)))
  expect_match(proc, "^Name:\t")
  expect_gt(nchar(proc), 100)
  if (has_fifo) expect_identical(result$fifo$value, data_uri(charToRaw("through a fifo"), "text/plain"))
  too_large <- c("velmora_too_large", "velmora_error", "error", "condition")
  expect_identical(result$zero$class, too_large)
  expect_match(result$zero$message, paste0("the file '/dev/zero' has more than ", limit_text, " bytes"), fixed = TRUE)
  file_error <- c("velmora_file_error", "velmora_error", "error", "condition")
  expect_identical(result$directory$class, file_error)
  expect_identical(result$directory$message, "'folder' is a directory: give the path of a file")
  expect_identical(result$directory$path, "folder")
  expect_identical(result$missing$class, file_error)
  expect_match(result$missing$message, "^there is no file 'nothing.png': check the path")
  expect_identical(result$missing$reason, "no such file")
})

test_that("a source that goes on is read to one byte past the limit, and no further", {
  limit <- input_limit
  con <- rawConnection(raw(limit + 10))
  on.exit(close(con))
  err <- tryCatch(velmora:::read_to_end(con, function() 0, quote(f()), "the file 'x'"), velmora_too_large = identity)
  expect_s3_class(err, "velmora_too_large")
  expect_identical(err$size, limit + 1)
  # What is left is what was not read.
  expect_length(readBin(con, "raw", 100), 9L)
})

test_that("a source is read to its end whatever size was reported for it", {
  limit <- input_limit
  # The bytes the source holds, and the size reported: 0 as for a /proc
  # file or a FIFO, too small as for a file that grew, too large as for one
  # that shrank.
  cases <- list(c(0, 0), c(0, 5), c(5, 0), c(5, 5), c(5, 3), c(5, 9), c(65536, 0), c(65536, 65536), c(65537, 0), c(200001, 3), c(200001, 100000), c(100000, 200001),
                c(200001, 200001), c(limit, limit), c(limit, 0), c(limit, 7))
  for (case in cases) {
    bytes <- as.raw(seq_len(case[[1]]) %% 251)
    con <- rawConnection(bytes)
    got <- velmora:::read_to_end(con, function() case[[2]], quote(f()), "the file 'x'")
    close(con)
    expect_identical(got, bytes, label = sprintf("%d bytes reported as %d", case[[1]], case[[2]]))
  }
  con <- rawConnection(raw(limit + 1))
  on.exit(close(con))
  err <- tryCatch(velmora:::read_to_end(con, function() limit, quote(f()), "the file 'x'"), velmora_too_large = identity)
  expect_identical(err$size, limit + 1)
  # A size reported past the limit ends the read at once, once it is asked.
  con2 <- rawConnection(raw(70000))
  on.exit(close(con2), add = TRUE)
  err <- tryCatch(velmora:::read_to_end(con2, function() limit + 5, quote(f()), "the file 'x'"), velmora_too_large = identity)
  expect_identical(err$size, limit + 5)
  expect_length(readBin(con2, "raw", 1e5), 70000L - 65536L)
})

test_that("a file that cannot be opened gives velmora's file error with the system's reason", {
  skip_on_os("windows")
  skip_under_valgrind()
  wrapper <- NULL
  base <- tempdir()
  if (Sys.info()[["effective_user"]] == "root") {
    # Root reads any file: the case runs as nobody, where that can be done,
    # in a folder that nobody can reach (R CMD check's tempdir() is not).
    skip_if_not(nzchar(Sys.which("setpriv")), "running as root, and setpriv is not there to drop root")
    skip_if_not(dir.exists("/tmp"), "running as root, and no /tmp for a folder that nobody can reach")
    wrapper <- c(Sys.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups")
    base <- "/tmp"
  }
  dir <- tempfile("velmora-unreadable", tmpdir = base)
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  Sys.chmod(dir, "777", use_umask = FALSE)
  path <- file.path(dir, "secret.png")
  writeBin(as.raw(1:3), path)
  Sys.chmod(path, "000")
  input <- file.path(dir, "input.txt")
  file.create(input)
  lines <- c("result <- list(datauri = attempt(b64datauri(file = 'secret.png')),",
             "               stream = attempt(b64stream('secret.png')))")
  result <- run_file_child(lines, dir, input, wrapper)
  skip_if(!is.null(result$log) && grepl("there is no package called", result$log),
          "the child without root cannot load velmora from this library")
  expect_null(result$log)
  for (case in result) {
    expect_identical(case$class, c("velmora_file_error", "velmora_error", "error", "condition"))
    expect_identical(case$message, "cannot read 'secret.png': Permission denied")
    expect_identical(case$reason, "Permission denied")
    expect_identical(case$path, "secret.png")
  }
})

test_that("a name that is not UTF-8 and one starting with '~' are paths; a socket and a link loop keep the system's reason", {
  skip_on_os("windows")
  skip_under_valgrind()
  dir <- withr::local_tempdir()
  input <- file.path(dir, "input.txt")
  file.create(input)
  writeBin(as.raw(1:200), file.path(dir, "home.bin"))
  file.symlink("loop.a", file.path(dir, "loop.b"))
  file.symlink("loop.b", file.path(dir, "loop.a"))
  # A socket's file stays once the process that bound it is gone.
  has_socket <- nzchar(Sys.which("python3")) &&
    system2("python3", c("-c", shQuote("import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])"),
                         shQuote(file.path(dir, "socket")))) == 0
  lines <- c(
    "name <- rawToChar(as.raw(c(0x6e, 0xe9, 0x2e, 0x62, 0x69, 0x6e)))",
    "writeBin(as.raw(0:255), name)",
    "result <- list(",
    "  latin1 = attempt(b64stream(name)),",
    "  latin1_read = readBin(name, 'raw', 1000),",
    "  latin1_out = attempt({ b64stream(as.raw(1:5), name); readBin(name, 'raw', 100) }),",
    "  home = attempt(b64stream('~/home.bin')),",
    "  home_out = attempt({ b64stream(as.raw(7:9), '~/home.txt'); readChar('home.txt', 100) }),",
    "  loop = attempt(b64stream('loop.a')),",
    if (has_socket) "  socket = attempt(b64stream('socket')),",
    "  files = list.files(all.files = TRUE, no.. = TRUE))")
  result <- run_file_child(lines, dir, input, env = paste0("HOME=", shQuote(dir)))
  expect_null(result$log)
  expect_identical(result$latin1$value, peer_encode(as.raw(0:255)))
  expect_identical(result$latin1_read, as.raw(0:255))
  expect_identical(result$latin1_out$value, charToRaw(peer_encode(as.raw(1:5))))
  expect_identical(result$home$value, peer_encode(as.raw(1:200)))
  expect_identical(result$home_out$value, peer_encode(as.raw(7:9)))
  reasons <- list(loop = "Too many levels of symbolic links", socket = "No such device or address")
  for (case in intersect(names(reasons), names(result))) {
    err <- result[[case]]
    expect_identical(err$class, file_error_class, label = case)
    expect_identical(err$path, if (case == "loop") "loop.a" else "socket", label = case)
    expect_identical(err$reason, reasons[[case]], label = case)
    expect_identical(err$message, sprintf(read_form, err$path, err$reason), label = case)
  }
  expect_false(any(grepl("\\.tmp$", result$files, useBytes = TRUE)))
})
