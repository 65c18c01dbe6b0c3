# Real faults for the file and stream tests, and what a user would look at
# after one: the bytes left in a folder, the connections and file
# descriptors left open, the condition and its call.

file_error_class <- c("velmora_file_error", "velmora_error", "error", "condition")

# The script of a child Rscript with velmora attached, in `dir`, whose
# `lines` leave their result in `result`, saved to `out`.
write_child_script <- function(lines, dir, out) {
  script <- file.path(dir, "child.R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")), "library(velmora)",
               sprintf("setwd(%s)", deparse(dir)),
               "attempt <- function(expr) tryCatch(list(value = expr), error = function(e)",
               "  list(class = class(e), message = conditionMessage(e), reason = e$reason, path = e$path))",
               lines, saving("result", out)), script)
  script
}

# The line of a child's script that saves `name` to `file` whole: written
# beside it and renamed, so that a reader polling for the file never
# reads a part.
saving <- function(name, file) {
  sprintf("saveRDS(%s, %s); invisible(file.rename(%s, %s))", name, deparse(paste0(file, ".part")),
          deparse(paste0(file, ".part")), deparse(file))
}

# Runs `lines` in a child Rscript (see write_child_script()), its standard
# input the file `stdin_from`, through `wrapper` (a command that runs the
# rest of its arguments) when given, ended after `timeout` seconds. Gives
# the result, or the child's output when it gave none.
run_file_child <- function(lines, dir, stdin_from, wrapper = NULL, env = character(), timeout = 120) {
  out <- file.path(dir, "result.rds")
  script <- write_child_script(lines, dir, out)
  rscript <- file.path(R.home("bin"), "Rscript")
  # The child's temporary files go in `dir`, which a child without root
  # can write.
  log <- suppressWarnings(system2(if (is.null(wrapper)) rscript else wrapper[1],
                                  c(wrapper[-1], if (!is.null(wrapper)) rscript, shQuote(script)),
                                  stdin = stdin_from, stdout = TRUE, stderr = TRUE, timeout = timeout,
                                  env = c(paste0("TMPDIR=", shQuote(dir)), env)))
  if (!file.exists(out)) return(list(log = paste(log, collapse = "\n")))
  readRDS(out)
}

# Starts Rscript `script` in the background, its pid written to `pid_file`,
# with SIGINT at its default: a background child of a shell starts with it
# ignored, which newer R keeps, and perl gives it back before R starts.
start_interruptible <- function(script, pid_file) {
  system2("sh", c("-c", shQuote(sprintf("echo $$ > %s; exec perl -e %s %s %s", shQuote(pid_file),
                                        shQuote('$SIG{INT} = "DEFAULT"; exec @ARGV or die'),
                                        shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script)))),
          wait = FALSE, stdout = FALSE, stderr = FALSE)
}

# A wrapper for run_file_child() under which no file grows past `kb`
# KiB: an output that feeds on its own input ends there.
file_size_limit <- function(kb) c("sh", "-c", shQuote(sprintf('ulimit -f %d && exec "$0" "$@"', 2 * kb)))

# Runs the child Rscript `script` (of write_child_script(), its result
# saved to `result_file`) in the background and sends it SIGINT once a
# file named as `appears` says (a hidden .tmp file) is in `out`, which must
# be the only one then. Gives the
# child's result, or NULL (a failure) when it did not start or gave none
# within a minute.
interrupt_child <- function(script, out, result_file, appears = "^\\..*\\.tmp$") {
  pid_file <- tempfile("pid")
  on.exit(unlink(c(pid_file, result_file)))
  start_interruptible(script, pid_file)
  pid <- NULL
  temporary <- character()
  for (i in 1:6000) {
    if (is.null(pid) && file.exists(pid_file) && length(line <- readLines(pid_file))) pid <- as.integer(line)
    temporary <- list.files(out, appears, all.files = TRUE)
    if (!is.null(pid) && length(temporary)) break
    Sys.sleep(0.01)
  }
  if (is.null(pid)) {
    fail("the child R did not start")
    return(NULL)
  }
  expect_length(temporary, 1L)
  tools::pskill(pid, tools::SIGINT)
  for (i in 1:600) if (!file.exists(result_file)) Sys.sleep(0.1)
  if (!file.exists(result_file)) {
    tools::pskill(pid)
    fail("the interrupted child gave no result")
    return(NULL)
  }
  readRDS(result_file)
}

# Every file in `dir` by its size and the MD5 sum of its bytes, which a
# failure shows in a line where a file's bytes would take minutes to
# compare (a FIFO or socket, of size 0, is not read).
folder_state <- function(dir) {
  paths <- list.files(dir, all.files = TRUE, no.. = TRUE, full.names = TRUE)
  sizes <- file.size(paths)
  sums <- ifelse(dir.exists(paths) | sizes == 0, "", tools::md5sum(ifelse(sizes == 0, "/dev/null", paths)))
  stats::setNames(sprintf("%.0f bytes %s", sizes, sums), basename(paths))
}

# The connections and file descriptors this R process holds after a gc(),
# and the warnings of the connections that the gc() had to close.
open_handles <- function() {
  closed <- character()
  # At warn = 2 a warning would reach no handler as one.
  withr::with_options(list(warn = 0), withCallingHandlers(gc(), warning = function(w) {
    closed <<- c(closed, conditionMessage(w))
    invokeRestart("muffleWarning")
  }))
  list(connections = getAllConnections(), closed_by_gc = closed,
       fds = if (dir.exists("/proc/self/fd")) length(list.files("/proc/self/fd")))
}

# Evaluates `call`, giving the condition it ended in (or its value) and
# what `dir` and this process held before and after.
fault_of <- function(call, dir, env = parent.frame()) {
  before <- list(files = folder_state(dir), handles = open_handles())
  outcome <- tryCatch(eval(call, env), error = identity)
  list(condition = outcome, call = call, before = before,
       after = list(files = folder_state(dir), handles = open_handles()))
}

# That a fault_of() result is velmora's file error for the user's call,
# with `path`, a reason matching `reason`, the message of one of `form`
# (sprintf() formats of the path and the reason), and nothing left changed
# or open.
expect_file_fault <- function(result, path, reason, form, label = paste(deparse(result$call), collapse = "")) {
  err <- result$condition
  expect(inherits(err, "velmora_file_error"), sprintf("%s gave %s, not velmora's file error", label,
                                                      if (inherits(err, "condition")) paste(class(err), collapse = "/") else
                                                        paste("the value", format(err))))
  if (!inherits(err, "condition")) return(invisible())
  expect_identical(class(err), file_error_class, label = label)
  expect_identical(conditionCall(err), result$call, label = label)
  expect_identical(err$path, path, label = label)
  expect_match(err$reason %||% "", reason, label = label)
  messages <- sprintf(form, path, err$reason)
  expect(conditionMessage(err) %in% messages, sprintf("%s: the message is \"%s\", not %s", label, conditionMessage(err),
                                                      paste0("\"", messages, "\"", collapse = " or ")))
  expect_identical(result$after$files, result$before$files, label = label)
  expect_identical(result$after$handles, result$before$handles, label = label)
}

old_text <- charToRaw("the old text\n")

# A new folder holding a target, old.txt, that has text of its own; gives
# the target's path.
local_old_target <- function(envir = parent.frame()) {
  target <- file.path(withr::local_tempdir(.local_envir = envir), "old.txt")
  writeBin(old_text, target)
  target
}

read_form <- "cannot read '%s': %s"
write_form <- "cannot write '%s': %s"
connection_read_form <- "cannot read the connection input ('%s'): %s"
connection_write_form <- "cannot write the connection output ('%s'): %s"
connection_open_form <- "cannot open the connection input ('%s'): %s"

# Mounts a tmpfs of `size` at a new folder until the calling test ends;
# skips where mounting is refused (it needs root and mount rights).
local_tmpfs <- function(size = "1m", envir = parent.frame()) {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not(Sys.info()[["effective_user"]] == "root", "mounting a tmpfs needs root")
  dir <- tempfile("tmpfs")
  dir.create(dir)
  output <- suppressWarnings(system2("mount", c("-t", "tmpfs", "-o", paste0("size=", size), "tmpfs", shQuote(dir)),
                                     stdout = TRUE, stderr = TRUE))
  if (!is.null(attr(output, "status"))) {
    unlink(dir, recursive = TRUE)
    skip(paste("mounting a tmpfs was refused:", paste(output, collapse = " ")))
  }
  withr::defer({
    system2("umount", shQuote(dir))
    unlink(dir, recursive = TRUE)
  }, envir = envir)
  dir
}

# The bytes free in the file system of `dir`, as df counts them.
free_bytes <- function(dir) {
  as.numeric(system2("df", c("-B1", "--output=avail", shQuote(dir)), stdout = TRUE)[[2]])
}

# Starts a child Rscript that serves `count` HTTP requests on 127.0.0.1,
# answering each as `reply` says ("short": a body shorter than its
# Content-Length; "none": the connection closed without a reply), and that
# ends after at most 60 seconds. Gives its port; the server is stopped when
# the calling test ends.
local_http_server <- function(reply, count = 2, envir = parent.frame()) {
  skip_on_os("windows")
  dir <- withr::local_tempdir(.local_envir = envir)
  port_file <- file.path(dir, "port")
  pid_file <- file.path(dir, "pid")
  server <- file.path(dir, "server.R")
  writeLines(c(
    "setTimeLimit(elapsed = 60)",
    "writeLines(as.character(Sys.getpid()), commandArgs(TRUE)[2])",
    "for (port in sample(20000:60000, 50)) {",
    "  socket <- tryCatch(serverSocket(port), error = function(e) NULL)",
    "  if (!is.null(socket)) break",
    "}",
    "writeLines(as.character(port), commandArgs(TRUE)[1])",
    sprintf("for (i in seq_len(%d)) {", count),
    "  con <- socketAccept(socket, blocking = TRUE, open = 'r+b', timeout = 60)",
    "  repeat { line <- readLines(con, 1); if (!length(line) || !nzchar(sub('\\r$', '', line))) break }",
    sprintf("  if (%s) {", deparse(reply == "short")),
    "    writeBin(charToRaw('HTTP/1.1 200 OK\\r\\nContent-Length: 100000\\r\\nConnection: close\\r\\n\\r\\n'), con)",
    "    writeBin(as.raw(rep(65, 5000)), con)",
    "  }",
    "  close(con)",
    "}"), server)
  system2(file.path(R.home("bin"), "Rscript"), shQuote(c(server, port_file, pid_file)), wait = FALSE,
          stdout = FALSE, stderr = FALSE)
  withr::defer({
    if (file.exists(pid_file)) tools::pskill(as.integer(readLines(pid_file)))
  }, envir = envir)
  for (i in 1:200) {
    if (file.exists(port_file) && length(port <- readLines(port_file))) return(as.integer(port))
    Sys.sleep(0.05)
  }
  skip("the local HTTP server did not start")
}
