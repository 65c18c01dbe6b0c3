# b64stream() against real faults: a device that is full, a file system that
# fills, pipes that fail, compressed data that is corrupt, a server that cuts
# its reply short, an interrupt, and an output that is the input itself.
# After each: the error and its call, the bytes in the target's folder, and
# what was left open.

# Runs `cases` (lists of a call, the path or description the error names,
# a pattern of its reason, its message's form, and values for the call) at
# every warning level, with `values` too, in a child R that a time limit
# ends should a read, a write or a pipe's close never return.
expect_faults <- function(cases, dir, values) {
  work <- withr::local_tempdir()
  saveRDS(list(cases = cases, values = values, dir = dir), file.path(work, "cases.rds"))
  helpers <- vapply(c("folder_state", "open_handles", "fault_of"), function(name)
    paste(name, "<-", paste(deparse(get(name)), collapse = "\n")), "")
  lines <- c(helpers, sprintf("input <- readRDS(%s)", deparse(file.path(work, "cases.rds"))), "result <- list()",
             "for (warn in c(-1, 0, 1, 2)) for (case in input$cases) {",
             "  message('running ', deparse(case$call)[1], ' with warn = ', warn)",
             "  env <- list2env(c(case$env, input$values))",
             "  outcome <- withr::with_options(list(warn = warn), fault_of(case$call, input$dir, env))",
             "  result[[length(result) + 1]] <- c(outcome, case[c('path', 'reason', 'form')], warn = warn)",
             "}")
  results <- run_file_child(lines, work, "/dev/null", timeout = 300)
  if (!is.null(results$log))
    return(fail(paste(c("the child gave no result:", utils::tail(strsplit(results$log, "\n")[[1]], 4)), collapse = "\n")))
  for (result in results) {
    expect_file_fault(result, result$path, result$reason, result$form,
                      label = paste0(paste(deparse(result$call), collapse = ""), " with warn = ", result$warn))
  }
}

fault <- function(call, path, reason, form, env = list()) list(call = call, path = path, reason = reason, form = form, env = env)

test_that("a write that fails is velmora's file error, never a count, and the target keeps its bytes", {
  skip_on_os("windows")
  skip_if_not(file.exists("/dev/full"), "there is no /dev/full")
  skip_under_valgrind()
  withr::local_seed(41)
  target <- local_old_target()
  dir <- dirname(target)
  full_link <- file.path(dir, "full.txt")
  file.symlink("/dev/full", full_link)
  small <- as.raw(1:3)
  large <- random_bytes(3e6)
  full <- "No space left on device"
  piped <- "cat >/dev/null; exit 4"
  cases <- list(
    # A few bytes wait in the buffer until the close, where the write fails.
    fault(quote(b64stream(small, "/dev/full")), "/dev/full", full, write_form),
    fault(quote(b64stream(large, "/dev/full")), "/dev/full", full, write_form),
    fault(quote(b64stream(small, full_link)), full_link, full, write_form),
    fault(quote(b64stream(small, file("/dev/full", raw = TRUE))), "/dev/full", full, connection_write_form),
    fault(quote(b64stream(large, file("/dev/full", raw = TRUE))), "/dev/full", full, connection_write_form),
    fault(quote(b64stream(large, pipe(piped))), piped, "^the command exited with status 4$", connection_write_form),
    fault(quote(b64stream(target, pipe(piped), linewidth = 76)), piped, "^the command exited with status 4$",
          connection_write_form),
    # A command that reads nothing: the write or the exit status fails.
    fault(quote(b64stream(small, pipe("exit 4"))), "exit 4", ".", connection_write_form),
    fault(quote(b64stream(large, pipe("exit 4"))), "exit 4", ".", connection_write_form))
  expect_faults(cases, dir, list(small = small, large = large, full_link = full_link, piped = piped, target = target))
  expect_identical(Sys.readlink(full_link), "/dev/full")

  # A connection given open stays the caller's, but its failed write is
  # still an error.
  for (warn in c(-1, 0, 1, 2)) {
    given <- file("/dev/full", "wb", raw = TRUE)
    result <- withr::with_options(list(warn = warn), fault_of(quote(b64stream(large, given)), dir))
    expect_file_fault(result, "/dev/full", full, connection_write_form, label = paste("given open, warn =", warn))
    expect_true(isOpen(given))
    try(suppressWarnings(close(given)), silent = TRUE)
  }
})

test_that("a file system that fills mid-stream leaves no new file and the old target whole", {
  skip_under_valgrind()
  dir <- local_tmpfs("1m")
  withr::local_seed(42)
  target <- file.path(dir, "old.txt")
  old <- random_bytes(20000)
  writeBin(old, target)
  new <- file.path(dir, "new.txt")
  large <- random_bytes(2e6)
  # Text 1000 bytes longer than the room left: every write but the last
  # fits, and the last waits in the buffer until the close.
  barely <- random_bytes(3 * (free_bytes(dir) + 1000) / 4)
  # writeBin() gives R's reason for a short write, a close the system's.
  full <- "No space left on device|problem writing to connection"
  cases <- list(
    fault(quote(b64stream(large, target)), target, full, write_form),
    fault(quote(b64stream(large, new, linewidth = 64)), new, full, write_form),
    fault(quote(b64stream(barely, new)), new, full, write_form),
    fault(quote(b64stream(barely, target)), target, full, write_form),
    fault(quote(b64stream(large, file(new, raw = TRUE))), new, full, connection_write_form))
  for (case in cases) {
    result <- fault_of(case$call, dir)
    # A connection writes in place: what it wrote before the fault stays.
    if (is.call(case$call[[3]])) result$after$files <- result$after$files[names(result$after$files) != "new.txt"]
    expect_file_fault(result, case$path, case$reason, case$form)
    unlink(new)
  }
  expect_identical(readBin(target, "raw", 30000), old)
})

test_that("a read that fails, a pipe's exit status and corrupt compressed data are velmora's file error", {
  skip_on_os("windows")
  skip_under_valgrind()
  withr::local_seed(43)
  target <- local_old_target()
  dir <- dirname(target)
  new <- file.path(dir, "new.txt")
  sources <- withr::local_tempdir()
  exits <- "head -c 5000000 /dev/urandom; exit 3"
  killed <- "head -c 100000 /dev/zero; kill -TERM $$"
  cases <- list(
    fault(quote(b64stream(pipe(exits), target)), exits, "^the command exited with status 3$", connection_read_form),
    fault(quote(b64stream(pipe(exits), new)), exits, "^the command exited with status 3$", connection_read_form),
    fault(quote(b64stream(pipe(exits))), exits, "^the command exited with status 3$", connection_read_form),
    fault(quote(b64stream(pipe(killed), target)), killed, "15", connection_read_form))

  # Random bytes compressed, then damaged in the middle or cut short, read
  # by a decoding command, and by R's own decoders where they report the
  # fault: they give no sign of a cut gzip stream, of a damaged or cut bzip2
  # one, or (gzcon()) of either gzip fault, so no reader of them can tell.
  reported <- list(gzip = "middle", xz = c("middle", "cut"))
  bytes <- random_bytes(3e6)
  writers <- list(gzip = gzfile, bzip2 = bzfile, xz = xzfile)
  readers <- list(gzip = quote(gzfile), bzip2 = quote(bzfile), xz = quote(xzfile))
  damages <- list(middle = function(b) {
    at <- length(b) %/% 2 + 0:99
    b[at] <- !b[at]
    b
  }, cut = function(b) b[seq_len(length(b) %/% 2)])
  for (type in names(writers)) {
    whole <- file.path(sources, type)
    con <- writers[[type]](whole, "wb")
    writeBin(bytes, con)
    close(con)
    for (damage in names(damages)) {
      path <- file.path(sources, paste(damage, type, sep = "."))
      writeBin(damages[[damage]](readBin(whole, "raw", file.size(whole))), path)
      command <- sprintf("%s -dc < %s 2>/dev/null", type, shQuote(path))
      cases <- c(cases, list(
        fault(bquote(b64stream(pipe(.(command)), target)), command, "^the command exited with status [1-9]",
              connection_read_form)))
      if (damage %in% reported[[type]])
        cases <- c(cases, list(
          fault(bquote(b64stream(.(readers[[type]])(.(path)), target)), path, ".", connection_read_form),
          fault(bquote(b64stream(gzfile(.(path)), target, linewidth = 76)), path, ".", connection_read_form)))
    }
  }
  expect_faults(cases, dir, list(target = target, new = new, exits = exits, killed = killed))
})

test_that("a reply cut short by a server on 127.0.0.1 is velmora's file error, with no file at the target", {
  skip_under_valgrind()
  skip_if_not(capabilities("libcurl"), "R has no libcurl")
  dir <- withr::local_tempdir()
  target <- file.path(dir, "page.txt")
  for (reply in c("short", "none")) {
    port <- local_http_server(reply, count = 2)
    address <- sprintf("http://127.0.0.1:%d/", port)
    for (call in list(quote(b64stream(url(address), target)),
                      quote(b64stream(url(address, method = "libcurl"), target, linewidth = 76)))) {
      result <- fault_of(call, dir)
      # libcurl may meet the fault while the connection opens.
      expect_file_fault(result, address, ".", c(connection_open_form, connection_read_form),
                        label = paste(reply, paste(deparse(call), collapse = "")))
      expect_false(file.exists(target))
    }
  }
})

test_that("an interrupt mid-stream leaves no new file, the target as it was, and is still an interrupt", {
  skip_on_os("windows")
  skip_under_valgrind()
  skip_if_not(nzchar(Sys.which("perl")), "no perl to give the child R its SIGINT")
  dir <- withr::local_tempdir()
  out <- file.path(dir, "out")
  dir.create(out)
  for (target in c("old.txt", "new.txt")) {
    unlink(list.files(dir, full.names = TRUE))
    if (target == "old.txt") writeBin(old_text, file.path(out, target))
    before <- folder_state(out)
    result_file <- file.path(dir, "result.rds")
    # A producer that goes on until its reader closes the pipe.
    script <- write_child_script(c(
      "start <- list(connections = length(getAllConnections()), fds = length(list.files('/proc/self/fd')))",
      "producer <- 'while head -c 65536 /dev/urandom; do sleep 0.05; done'",
      sprintf("outcome <- tryCatch(b64stream(pipe(producer), file.path('out', %s)),", deparse(target)),
      "                    interrupt = function(i) class(i))",
      "closed <- character()",
      "withCallingHandlers(gc(), warning = function(w) {",
      "  closed <<- c(closed, conditionMessage(w)); invokeRestart('muffleWarning') })",
      "result <- list(outcome = outcome, closed = closed,",
      "               connections = length(getAllConnections()) - start$connections,",
      "               fds = length(list.files('/proc/self/fd')) - start$fds)"), dir, result_file)
    result <- interrupt_child(script, out, result_file)
    if (is.null(result)) next
    expect_identical(result$outcome, c("interrupt", "condition"), label = target)
    expect_identical(result$closed, character(), label = target)
    expect_identical(result$connections, 0L, label = target)
    expect_identical(result$fds, 0L, label = target)
    expect_identical(folder_state(out), before, label = target)
  }
})

test_that("an output that is the input's own file is refused, by any spelling, and the input keeps its bytes", {
  skip_on_os("windows")
  skip_under_valgrind()
  dir <- withr::local_tempdir()
  input <- as.raw(seq_len(300000) %% 256)
  writeBin(input, file.path(dir, "in.bin"))
  writeBin(input, file.path(dir, "wb.bin"))
  dir.create(file.path(dir, "sub"))
  file.symlink("in.bin", file.path(dir, "link.bin"))
  file.symlink(".", file.path(dir, "here"))
  file.link(file.path(dir, "in.bin"), file.path(dir, "hard.bin"))
  cases <- c(
    dot = "b64stream('in.bin', './in.bin')",
    up_and_down = "b64stream('in.bin', 'sub/../in.bin')",
    absolute = "b64stream('in.bin', file.path(getwd(), 'in.bin'))",
    link = "b64stream('in.bin', 'link.bin')",
    link_as_input = "b64stream('link.bin', 'in.bin')",
    folder_link = "b64stream('in.bin', 'here/in.bin')",
    file = "b64stream('in.bin', file('in.bin'))",
    append = "b64stream('in.bin', file('in.bin', 'ab'))",
    append_by_link = "b64stream('in.bin', file('link.bin', 'ab', raw = TRUE))",
    input_file = "b64stream(file('in.bin'), 'in.bin')",
    input_gzfile = "b64stream(gzfile('in.bin'), './in.bin')",
    both_connections = "b64stream(file('in.bin'), file('./in.bin', 'ab'))",
    # R empties the file as it opens it, before b64stream() is called.
    write = "b64stream('wb.bin', file('wb.bin', 'wb'))",
    hard_link = "b64stream('in.bin', 'hard.bin')")
  lines <- c("files <- list.files(all.files = TRUE, no.. = TRUE)", "result <- list()",
             sprintf(paste("result[['%s']] <- list(outcome = attempt(%s), in.bin = readBin('in.bin', 'raw', 1e7),",
                           "wb.bin = file.size('wb.bin'), files = identical(list.files(all.files = TRUE, no.. = TRUE), files));",
                           "closeAllConnections()"), names(cases), cases))
  # Should the refusal fail, the output feeds on its input: the limit ends it.
  result <- run_file_child(lines, dir, file.path(dir, "in.bin"), file_size_limit(20000))
  expect_null(result$log)
  for (name in setdiff(names(cases), "hard_link")) {
    outcome <- result[[name]]$outcome
    expect_identical(outcome$class, c("velmora_invalid_argument", "velmora_error", "error", "condition"), label = name)
    expect_match(outcome$message %||% "", "is the input", label = name)
    expect_identical(result[[name]]$in.bin, input, label = name)
    expect_identical(result[[name]]$wb.bin, if (name == "write") 0 else as.numeric(length(input)), label = name)
    expect_true(result[[name]]$files, label = name)
  }
  # A hard link is a name of its own: the text replaces it, not the input.
  expect_identical(result$hard_link$outcome$value, as.numeric(nchar(peer_encode(input))))
  expect_identical(result$hard_link$in.bin, input)
  expect_identical(readChar(file.path(dir, "hard.bin"), 1e7), peer_encode(input))
})

test_that("a path's text replaces a regular file keeping its mode and links, and goes into a device or FIFO in place", {
  skip_on_os("windows")
  dir <- withr::local_tempdir()
  x <- random_bytes(1000)
  text <- peer_encode(x)
  kept <- file.path(dir, "kept.txt")
  writeLines("old", kept)
  Sys.chmod(kept, "640", use_umask = FALSE)
  expect_identical(b64stream(x, kept), as.numeric(nchar(text)))
  expect_identical(file.mode(kept), as.octmode("640"))
  expect_identical(readChar(kept, 1e4), text)

  writeLines("old", file.path(dir, "real.txt"))
  file.symlink("real.txt", file.path(dir, "link.txt"))
  file.symlink("later.txt", file.path(dir, "dangling.txt"))
  for (link in c("link.txt", "dangling.txt")) {
    b64stream(x, file.path(dir, link))
    expect_identical(readChar(file.path(dir, Sys.readlink(file.path(dir, link))), 1e4), text, label = link)
  }
  expect_identical(Sys.readlink(file.path(dir, c("link.txt", "dangling.txt"))), c("real.txt", "later.txt"))

  expect_identical(b64stream(x, "/dev/null"), as.numeric(nchar(text)))
  expect_identical(system2("test", c("-c", "/dev/null")), 0L)
  if (nzchar(Sys.which("mkfifo")) && nzchar(Sys.which("timeout"))) {
    fifo <- file.path(dir, "fifo")
    got <- file.path(dir, "got.txt")
    expect_identical(system2("mkfifo", shQuote(fifo)), 0L)
    system(sprintf("timeout 60 cat %s > %s", shQuote(fifo), shQuote(got)), wait = FALSE)
    b64stream(x, fifo)
    for (i in 1:300) if (!isTRUE(file.size(got) >= nchar(text))) Sys.sleep(0.1)
    expect_identical(readChar(got, 1e4), text)
    expect_identical(system2("test", c("-p", shQuote(fifo))), 0L)
  }
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                  c("kept.txt", "real.txt", "link.txt", "dangling.txt", "later.txt", if (exists("fifo")) c("fifo", "got.txt")))
})

test_that("progress works for sources of no or unknown size, and a stream leaves nothing open", {
  skip_on_os("windows")
  x <- random_bytes(5000)
  dir <- withr::local_tempdir()
  empty <- file.path(dir, "empty.bin")
  file.create(empty)
  path <- file.path(dir, "x.bin")
  writeBin(x, path)
  fifo <- file.path(dir, "fifo")
  has_fifo <- nzchar(Sys.which("mkfifo")) && system2("mkfifo", shQuote(fifo)) == 0
  cases <- list(
    list(quote(b64stream(raw(0), progress = TRUE)), ""),
    list(quote(b64stream(empty, progress = TRUE)), ""),
    list(quote(b64stream(pipe(paste("cat", shQuote(path))), progress = TRUE)), peer_encode(x)),
    list(quote(b64stream("/proc/self/cmdline", progress = TRUE)), NA))
  # R's gzcon() itself reads memory it has not set (memcheck says so).
  if (!nzchar(Sys.getenv("VELMORA_UNDER_VALGRIND")))
    cases <- c(cases, list(list(quote(b64stream(gzcon(rawConnection(x)), progress = TRUE)), peer_encode(x))))
  if (has_fifo) cases <- c(cases, list(list(quote(b64stream(fifo, progress = TRUE)), peer_encode(x))))
  for (case in cases) {
    label <- deparse(case[[1]])
    if (has_fifo && identical(case[[1]][[2]], quote(fifo)))
      system(sprintf("cat %s > %s", shQuote(path), shQuote(fifo)), wait = FALSE)
    shown <- capture.output(text <- eval(case[[1]]), type = "message")
    if (!is.na(case[[2]])) expect_identical(text, case[[2]], label = label)
    else expect_gt(nchar(text), 0)
    expect_gt(sum(nchar(shown)), 0, label = label)
  }

  # What a stream that works opens, it closes.
  out <- file.path(dir, "out.txt")
  gz <- file.path(dir, "x.gz")
  con <- gzfile(gz, "wb")
  writeBin(x, con)
  close(con)
  for (call in list(quote(b64stream(path, out)), quote(b64stream(file(path), file(out))),
                    quote(b64stream(gzfile(gz), out, linewidth = 76)),
                    quote(b64stream(pipe(paste("cat", shQuote(path))), out)),
                    quote(b64stream(x, pipe(paste("cat >", shQuote(out))))))) {
    before <- open_handles()
    b64stream_value <- eval(call)
    expect_identical(open_handles(), before, label = deparse(call))
    expect_identical(gsub("\n", "", readChar(out, 1e5)), peer_encode(x), label = deparse(call))
  }
})

test_that("the last line end counts toward the string limit", {
  # 3 bytes are "AQID\n" at width 4, the line end in the piece, and at width
  # 5, where it comes after the last piece.
  for (case in list(c(width = 4, limit = 4), c(width = 4, limit = 5), c(width = 5, limit = 4), c(width = 5, limit = 5))) {
    con <- rawConnection(as.raw(1:3))
    put_text <- raw(0)
    outcome <- tryCatch(
      velmora:::encode_stream(function(n) readBin(con, "raw", n),
                              function(p) put_text <<- c(put_text, if (is.raw(p)) p else charToRaw(p)),
                              case[["width"]], "\n", FALSE, TRUE, case[["limit"]], quote(f())),
      velmora_too_large = identity)
    close(con)
    label <- paste(names(case), case, collapse = " ")
    if (case[["limit"]] == 4) {
      expect_s3_class(outcome, "velmora_too_large")
      expect_identical(conditionCall(outcome), quote(f()), label = label)
      expect_lte(length(put_text), 4, label = label)
    } else {
      expect_identical(outcome, 5, label = label)
      expect_identical(rawToChar(put_text), "AQID\n", label = label)
    }
  }
})

test_that("a line end of '=' with the URL-safe alphabet and a media type with an apostrophe are refused", {
  for (call in list(quote(b64stream(as.raw(1:3), linewidth = 4, newline = "=", url = TRUE)),
                    quote(b64stream(as.raw(1:3), newline = "=", url = TRUE)),
                    quote(b64datauri(as.raw(1), mime = "image/png'")))) {
    err <- tryCatch(eval(call), error = identity)
    expect_s3_class(err, "velmora_invalid_argument")
    if (inherits(err, "condition")) expect_identical(conditionCall(err), call)
  }
})
