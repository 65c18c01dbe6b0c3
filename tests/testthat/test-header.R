# Compilers find nothing that memcheck would: the file is left out under
# valgrind.
skip_under_valgrind()

# The installed headers are compiled as a client would compile them: in every
# C and C++ edition a package may use, with every warning an error. The unit
# below calls each function through the binding, so a member typed wrongly,
# a cast the compiler flags, or a lost format check shows up here.

client_unit <- c(
  "#include <stdarg.h>",
  "#include <string.h>",
  "#include <velmora/binding.h>",
  "",
  "static velmoraapi velmora;",
  "",
  "const char *bindall(void);",
  "const char *bindall(void) { return velmorabind(&velmora); }",
  "",
  "int putf(bytebuf *buf, const char *fmt, ...) BUF_PRINTF_FORMAT(2, 3);",
  "int putf(bytebuf *buf, const char *fmt, ...)",
  "{",
  "    va_list ap;",
  "    va_start(ap, fmt);",
  "#ifdef IGNORED_RESULTS",
  "    velmoravprintf(&velmora, buf, fmt, ap);",
  "#endif",
  "    int status = velmoravprintf(&velmora, buf, fmt, ap);",
  "    va_end(ap);",
  "    return status;",
  "}",
  "",
  "SEXP useall(SEXP x);",
  "SEXP useall(SEXP x)",
  "{",
  "    bytebuf *buf = velmora.bufnew(64);",
  "    const unsigned char in[3] = {1, 2, 3};",
  "    char out[4];",
  "    size_t n = 3;",
  "    if (velmora.bufgrow(buf, 10) < 0)",
  "        return R_NilValue;",
  "    velmora.bufputc(buf, 'a');",
  "    velmora.bufput(buf, in, sizeof in);",
  "    velmora.bufputs(buf, \"de\");",
  "    velmora.bufprintf(buf, \"%zu bytes, %s, %d\", n, \"text\", 2);",
  "#ifdef WRONG_FORMAT",
  "    velmora.bufprintf(buf, \"%d\", \"not an int\");",
  "#endif",
  "    velmora.encodeblock(in, out, 3);",
  "#ifdef IGNORED_RESULTS",
  "    velmora.bufnew(8);",
  "    velmora.bufgrow(buf, 20);",
  "    velmora.bufcstr(buf);",
  "    velmoraputbase64(&velmora, buf, in, sizeof in);",
  "#endif",
  "    if (velmoraputbase64(&velmora, buf, in, sizeof in) < 0 || putf(buf, \"%zu\", n) < 0)",
  "        return R_NilValue;",
  "    if (velmora.bufprefix(buf, \"a\") == 0)",
  "        velmora.bufslurp(buf, 1);",
  "    n = strlen(velmora.bufcstr(buf));",
  "    velmora.bufreset(buf);",
  "    velmora.bufrelease(buf);",
  "    return n ? velmora.b64encode(x) : R_NilValue;",
  "}"
)

# buffer.h on its own, with no R header on the include path.
buffer_unit <- c(
  "#include <velmora/buffer.h>",
  "#if !defined(VELMORA_API_VERSION) || VELMORA_API_VERSION < 3",
  "#error no version, or an old one",
  "#endif",
  "int full(const bytebuf *buf);",
  "int full(const bytebuf *buf) { return buf->fill >= BUF_MAX_SIZE; }"
)

# The kernels' header on its own, as a client that writes base64 into memory
# of its own uses it: optimised or not, and with the portable kernel alone.
kernels_unit <- c(
  "#include <velmora/kernels.h>",
  "size_t encodeall(const unsigned char *in, size_t n, char *out);",
  "size_t encodeall(const unsigned char *in, size_t n, char *out)",
  "{",
  "    velmorachosenkernel()(in, n, out);",
  "    return velmoraencodedlength(n) + VELMORA_KERNEL_COUNT;",
  "}"
)

# Compiles `lines` as `lang` ("c" or "c++"); gives the status and output.
compile <- function(compiler, lang, std, lines, flags = character(), with_r = TRUE) {
  src <- withr::local_tempfile(fileext = if (lang == "c") ".c" else ".cpp")
  obj <- withr::local_tempfile(fileext = ".o")
  writeLines(lines, src)
  # R's own headers are the system's, as for any package: what -pedantic
  # finds in them (enum types fixed before C23, unnamed unions) is not
  # velmora's to fix, and must not hide what it finds in velmora's.
  includes <- c(paste0("-I", shQuote(system.file("include", package = "velmora"))),
                if (with_r) paste0("-isystem", shQuote(R.home("include"))))
  args <- c("-x", lang, paste0("-std=", std), "-Wall", "-Wextra", "-pedantic", "-Werror", "-O2",
            flags, includes, "-c", shQuote(src), "-o", shQuote(obj))
  output <- suppressWarnings(system2(compiler, args, stdout = TRUE, stderr = TRUE))
  list(status = attr(output, "status") %||% 0L, output = paste(output, collapse = "\n"))
}

# c2x is C23 to gcc 12 and clang 14 as to today's compilers.
editions <- list(c = c("c99", "c11", "c17", "c2x"), "c++" = c("c++11", "c++17", "c++20"))
cpp_editions <- c("c++11", "c++14", "c++17", "c++20")

# The compiler matrices find what a compiler front end finds, the same on
# every target; under emulation (the archs suite's arm64 and s390x, set by
# dev/archs.sh), where each compile takes seconds, the archs suite's kernel
# probe compiles the kernels' header in the oldest and newest editions
# instead, and these tests skip.
skip_if_emulated <- function() {
  skip_if(nzchar(Sys.getenv("VELMORA_EMULATED")), "compiler matrix: the kernel probe compiles here instead")
}
compilers <- list(gcc = c(c = "gcc", "c++" = "g++"), clang = c(c = "clang", "c++" = "clang++"))

for (family in names(compilers)) {
  test_that(paste("the headers compile cleanly with", family, "and keep the format check"), {
    skip_on_cran()
    skip_if_emulated()
    skip_on_os("windows")
    skip_if(!any(nzchar(Sys.which(compilers[[family]]))), paste("no", family, "compilers"))
    for (lang in names(editions)) {
      compiler <- compilers[[family]][[lang]]
      if (!nzchar(Sys.which(compiler))) next
      for (std in editions[[lang]]) {
        label <- paste(compiler, std)
        # In C++, old-style casts too: binding.h has none.
        clean <- compile(compiler, lang, std, client_unit, if (lang == "c++") "-Wold-style-cast")
        expect_identical(clean$status, 0L, label = label, info = clean$output)
        wrong <- compile(compiler, lang, std, client_unit, "-DWRONG_FORMAT")
        expect_true(wrong$status != 0, label = paste(label, "with a wrong format"))
        expect_match(wrong$output, "format", label = paste(label, "with a wrong format"))
        # Each of the five calls whose result says whether it worked, ignored.
        ignored <- compile(compiler, lang, std, client_unit, "-DIGNORED_RESULTS")
        expect_identical(lengths(regmatches(ignored$output, gregexpr("unused-result\\]", ignored$output))), 5L,
                         label = paste(label, "ignored results"), info = ignored$output)
        alone <- compile(compiler, lang, std, buffer_unit, with_r = FALSE)
        expect_identical(alone$status, 0L, label = paste(label, "buffer.h alone"), info = alone$output)
        for (flags in list("-O2", "-O0", "-DVELMORA_PORTABLE")) {
          kernels <- compile(compiler, lang, std, kernels_unit, flags, with_r = FALSE)
          expect_identical(kernels$status, 0L, label = paste(label, "kernels.h", flags), info = kernels$output)
        }
      }
    }
  })
}

# A client uses the function types and the binding, never the functions by
# name: the names stay free for its own functions, and a direct call, which
# would fail only when R loads the library, does not compile.
test_that("buffer.h leaves the functions' plain names to the client", {
  skip_on_cran()
  skip_if_emulated()
  skip_on_os("windows")
  unit <- c(
    "#include <velmora/binding.h>",
    "static int bufput(const char *text) { return text[0]; }",
    "int first(void);",
    "int first(void) { return bufput(\"x\"); }",
    "#ifdef DIRECT_CALL",
    "bytebuf *direct(void);",
    "bytebuf *direct(void) { return bufnew(16); }",
    "#endif"
  )
  for (family in names(compilers)) {
    for (lang in names(compilers[[family]])) {
      compiler <- compilers[[family]][[lang]]
      if (!nzchar(Sys.which(compiler))) next
      std <- if (lang == "c") "c99" else "c++11"
      own <- compile(compiler, lang, std, unit)
      expect_identical(own$status, 0L, label = compiler, info = own$output)
      direct <- compile(compiler, lang, std, unit, "-DDIRECT_CALL")
      expect_true(direct$status != 0, label = paste(compiler, "calling bufnew()"))
      expect_match(direct$output, "bufnew", label = paste(compiler, "calling bufnew()"))
    }
  }
})

# The C++ layer as a client uses it, after R's headers, which remap R's
# names (length, error, ...) unless R_NO_REMAP is defined.
cpp_unit <- c(
  "#include <Rinternals.h>",
  "#include <velmora/text.hpp>",
  "",
  "#include <stdexcept>",
  "#include <utility>",
  "",
  "static velmoraapi api;",
  "",
  "extern \"C\" SEXP useall(SEXP x);",
  "extern \"C\" SEXP useall(SEXP x)",
  "{",
  "    return velmora::entry([&] {",
  "        velmora::buffer a(api, 64), b(api, 16);",
  "        bool ok = a.put(\"text\") && a.put('c') && a.put(\"xy\", 2) && a.put(0) && a.ok() &&",
  "                  a.format(\"%zu %s\", a.size(), \"s\") && a.putbase64(\"abc\", 3) && a.reserve(100);",
  "#ifdef WRONG_FORMAT",
  "        ok = a.format(\"%d\", \"not an int\");",
  "#endif",
  "        velmora::text t(api, 64);",
  "        ok = ok && t.put(\"text\") && t.put('c') && t.put(\"xy\", 2) && t.format(\"%d\", 1) &&",
  "             t.putbase64(\"abc\", 3) && t.ok() && t.room() > 0 && t.count() == 1;",
  "        velmora::text u(std::move(t));",
  "        t = std::move(u);",
  "#ifdef IGNORED_RESULT",
  "        a.putbase64(\"abc\", 3);",
  "        t.put(\"x\");",
  "#endif",
  "        ok = ok && a.room() > 0 && velmora::rstring(t) != R_NilValue && t.failed() == velmora::failure::none &&",
  "             *t.reason() == '\\0' && *a.reason() == '\\0' && a.write(\"/dev/null\") && t.write(\"/dev/null\");",
  "        ok = ok && velmora::rstring(std::move(t)) != R_NilValue;",
  "        b = std::move(a);",
  "        velmora::buffer c(std::move(b));",
  "        c.slurp(1);",
  "        int n = velmora::unwindprotect([&] { return Rf_length(x); });",
  "        velmora::unwindprotect([&] { Rf_PrintValue(x); });",
  "        SEXP y = velmora::unwindprotect([&] { return Rf_duplicate(x); });",
  "        if (!ok || n < 0 || y == R_NilValue || c.capacity() < c.size())",
  "            throw std::runtime_error(\"failed\");",
  "        velmora::buffer d(api, 8);",
  "        api.bufrelease(d.release());",
  "        velmora::ready(api);",
  "        return velmora::rstring(c);",
  "    });",
  "}"
)

for (family in names(compilers)) {
  test_that(paste("the C++ layer compiles cleanly with", family, "and checks formats"), {
    skip_on_cran()
    skip_if_emulated()
    skip_on_os("windows")
    compiler <- compilers[[family]][["c++"]]
    skip_if(!nzchar(Sys.which(compiler)), paste("no", compiler))
    for (std in cpp_editions) {
      for (remap in c("", "-DR_NO_REMAP")) {
        label <- paste(compiler, std, remap)
        clean <- compile(compiler, "c++", std, cpp_unit, remap[nzchar(remap)])
        expect_identical(clean$status, 0L, label = label, info = clean$output)
        wrong <- compile(compiler, "c++", std, cpp_unit, c(remap[nzchar(remap)], "-DWRONG_FORMAT"))
        expect_true(wrong$status != 0, label = paste(label, "with a wrong format"))
        expect_match(wrong$output, "format", label = paste(label, "with a wrong format"))
        ignored <- compile(compiler, "c++", std, cpp_unit, c(remap[nzchar(remap)], "-DIGNORED_RESULT"))
        expect_true(ignored$status != 0, label = paste(label, "with an ignored result"))
        # The buffer's append and the text's, each flagged.
        expect_identical(lengths(regmatches(ignored$output, gregexpr("unused-result\\]", ignored$output))), 2L,
                         label = paste(label, "with ignored results"), info = ignored$output)
      }
      for (header in c("unwind.hpp", "buffer.hpp", "text.hpp")) {
        alone <- compile(compiler, "c++", std, sprintf("#include <velmora/%s>", header))
        expect_identical(alone$status, 0L, label = paste(compiler, std, header, "alone"), info = alone$output)
      }
      # First, without R_NO_REMAP: R's macros must not reach later headers.
      first <- compile(compiler, "c++", std, c(
        "#include <velmora/buffer.hpp>",
        "#include <string>",
        "#include <vector>",
        "std::size_t size(const std::string &s);",
        "std::size_t size(const std::string &s) { return s.length() + std::vector<int>(2).size(); }",
        "std::size_t count(SEXP x, const std::string &s);",
        "std::size_t count(SEXP x, const std::string &s)",
        "{",
        "    return s.length() + static_cast<std::size_t>(velmora::unwindprotect([&] { return Rf_length(x); }));",
        "}"))
      expect_identical(first$status, 0L, label = paste(compiler, std, "first"), info = first$output)
      noexceptions <- compile(compiler, "c++", std, "#include <velmora/buffer.hpp>", "-fno-exceptions")
      expect_true(noexceptions$status != 0, label = paste(compiler, std, "-fno-exceptions"))
      expect_match(noexceptions$output, "needs C++ exceptions", fixed = TRUE,
                   label = paste(compiler, std, "-fno-exceptions"))
    }
  })
}

# clang's every warning finds nothing in the C++ layer but what C++98 lacks
# (velmora needs C++11): the headers are included as a client's own, not as
# system headers. Clang 16 and later add warnings that flag a choice made on
# purpose: every pointer index (the hardening family), the kernel chosen as
# the library loads, and a continuation kept per library.
test_that("the C++ layer gives clang++ -Weverything nothing to say", {
  skip_on_cran()
  skip_if_emulated()
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("clang++")), "no clang++")
  version <- system2("clang++", "--version", stdout = TRUE)[1]
  major <- as.integer(sub(".*clang version ([0-9]+).*", "\\1", version))
  later <- if (isTRUE(major >= 16))
    c("-Wno-unsafe-buffer-usage", "-Wno-global-constructors", "-Wno-unknown-warning-option",
      "-Wno-unique-object-duplication")
  for (std in c("c++11", "c++20")) {
    result <- compile("clang++", "c++", std, cpp_unit,
                      c("-Weverything", "-Wno-c++98-compat", "-Wno-c++98-compat-pedantic", later))
    expect_identical(result$status, 0L, label = paste(version, std), info = result$output)
  }
})

# The example at the top of a C++ header: the indented block of its first
# comment, as a reader copies it.
header_example <- function(header) {
  lines <- readLines(system.file("include", "velmora", header, package = "velmora"))
  top <- lines[seq_len(match(" */", lines))]
  code <- grepl("^ \\*     ", top) | (top == " *" & c(FALSE, grepl("^ \\*     ", top[-length(top)])))
  block <- rle(code)
  first <- which(block$values)[1]
  span <- sum(block$lengths[seq_len(first - 1)]) + seq_len(block$lengths[first])
  sub("^ \\*( {5})?", "", top[span])
}

# Each header's example is a .Call entry of a package of its own, bound in
# R_init, and gives what it says.
test_that("the C++ headers' examples compile cleanly and run", {
  skip_on_cran()
  skip_under_valgrind()
  skip_if_emulated()
  examples <- list(buffer.hpp = list(call = "hello", arg = "world", want = "Hello, world!"),
                   text.hpp = list(call = "greetings", arg = NULL,
                                   want = paste0("<html><body>\n", paste0("<p>Hello, ", 1:100000, "!</p>\n", collapse = ""),
                                                 "</body></html>\n")))
  lib <- withr::local_tempdir()
  for (header in names(examples)) {
    code <- header_example(header)
    expect_match(code[1], sprintf("#include <velmora/%s>", header), fixed = TRUE)
    clean <- compile("g++", "c++", "c++11", code)
    expect_identical(clean$status, 0L, label = header, info = paste(clean$output, paste(code, collapse = "\n"), sep = "\n"))
    name <- paste0("example", sub("[.]hpp$", "", header))
    pkg <- file.path(withr::local_tempdir(), name)
    dir.create(file.path(pkg, "src"), recursive = TRUE)
    writeLines(c(paste("Package:", name), "Version: 0.0.1", "Title: A Header's Example", "Description: The example.",
                 "License: MIT", "Imports: velmora", "LinkingTo: velmora", "NeedsCompilation: yes"),
               file.path(pkg, "DESCRIPTION"))
    writeLines(c(sprintf("useDynLib(%s)", name), "importFrom(velmora, b64encode)"), file.path(pkg, "NAMESPACE"))
    writeLines(c(code, sprintf("extern \"C\" void R_init_%s(DllInfo *) { velmorabind(&api); }", name)),
               file.path(pkg, "src", "example.cpp"))
    installed <- install_copy(pkg, lib)
    expect_identical(installed$status, 0L, info = installed$log)
  }
  file <- withr::local_tempfile()
  child <- run_child(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "invisible(lapply(c('examplebuffer', 'exampletext'), loadNamespace))",
    sprintf("res <- list(hello = .Call('hello', 'world', PACKAGE = 'examplebuffer'),"),
    "  string = .Call('greetings', NULL, PACKAGE = 'exampletext'),",
    sprintf("  written = .Call('greetings', %s, PACKAGE = 'exampletext'))", deparse(file)),
    "saveRDS(res, commandArgs(TRUE)[1])"))
  expect_identical(child$status, 0L)
  expect_identical(child$value$hello, examples$buffer.hpp$want)
  expect_identical(child$value$string, examples$text.hpp$want)
  expect_null(child$value$written)
  expect_identical(readChar(file, file.size(file), useBytes = TRUE), examples$text.hpp$want)
})

# The vignette's cpp11 and Rcpp clients, with the framework's headers as
# system headers, as R includes neither velmora's nor theirs.
test_that("the vignette's cpp11 and Rcpp clients compile cleanly", {
  skip_on_cran()
  skip_if_emulated()
  skip_on_os("windows")
  for (lang in c("cpp11", "rcpp")) {
    framework <- c(cpp11 = "cpp11", rcpp = "Rcpp")[[lang]]
    code <- vignette_code(lang)
    expect_gt(length(code), 20)
    if (!requireNamespace(framework, quietly = TRUE)) next
    include <- paste0("-isystem", shQuote(system.file("include", package = framework)))
    for (compiler in c("g++", "clang++")[nzchar(Sys.which(c("g++", "clang++")))]) {
      result <- compile(compiler, "c++", "c++17", code, include)
      expect_identical(result$status, 0L, label = paste(framework, compiler),
                       info = paste(result$output, paste(code, collapse = "\n"), sep = "\n"))
    }
  }
})

# The vignette's C++ package, installed against the counting build: a bad
# argument is an R error that leaves no buffer behind.
test_that("the vignette's C++ code runs and leaks nothing on a bad argument", {
  skip_on_cran()
  skip_under_valgrind()
  skip_without_counting_build()
  pkg <- file.path(withr::local_tempdir(), "mypkg")
  dir.create(file.path(pkg, "src"), recursive = TRUE)
  writeLines(c("Package: mypkg", "Version: 0.0.1", "Title: The Vignette's C++ Code",
               "Description: The vignette's C++ code.", "License: MIT", "Imports: velmora",
               "LinkingTo: velmora", "NeedsCompilation: yes"), file.path(pkg, "DESCRIPTION"))
  writeLines(c("useDynLib(mypkg, .registration = TRUE)", "importFrom(velmora, b64encode)"),
             file.path(pkg, "NAMESPACE"))
  writeLines(vignette_code("cpp"), file.path(pkg, "src", "mypkg.cpp"))
  lib <- withr::local_tempdir()
  installed <- install_copy(pkg, lib)
  expect_identical(installed$status, 0L, info = installed$log)
  child <- run_counting_child(c(
    "uri <- function(x, type) tryCatch(.Call('C_datauri', x, type, PACKAGE = 'mypkg'), error = conditionMessage)",
    "invisible(loadNamespace('mypkg'))",
    "res <- list(good = uri(as.raw(0:255), 'image/png'),",
    "  badx = vapply(1:10, function(i) uri(1:3, 'image/png'), ''),",
    "  badtype = vapply(1:10, function(i) uri(as.raw(1:3), 1), ''),",
    "  live = live())",
    "page <- function(images, path = NULL) tryCatch(.Call('C_page', images, path, PACKAGE = 'mypkg'), error = conditionMessage)",
    "sizes <- c(7e6, 200, 6e6)",
    "images <- withr::with_seed(16, lapply(sizes, function(n) as.raw(sample.int(256L, n, TRUE) - 1L)))",
    "res$page <- page(images); res$images <- images",
    "file <- tempfile(); res$written <- page(images, file); res$file <- readBin(file, 'raw', 3e7)",
    "res$full <- page(images, '/dev/full')",
    "# The second image is no raw vector: an R error while the text holds its buffers.",
    "res$badpage <- vapply(1:10, function(i) page(list(images[[2]], 1:3)), '')",
    "res$pagelive <- live()",
    "saveRDS(res, commandArgs(TRUE)[1])"
  ), lib)
  expect_identical(child$status, 0L)
  res <- child$value
  expect_identical(res$good, paste0("data:image/png;base64,", peer_encode(as.raw(0:255))))
  expect_match(res$badx, "RAW()", fixed = TRUE)
  expect_match(res$badtype, "STRING_ELT()", fixed = TRUE)
  expect_identical(res$live, 0L)
  # The page passes one buffer's 16 MiB, and is whole.
  img <- function(x, i) sprintf("<img src=\"data:image/png;base64,%s\" alt=\"image %d\">\n", peer_encode(x), i)
  want <- paste0("<html><body>\n", paste(mapply(img, res$images, seq_along(res$images)), collapse = ""),
                 "</body></html>\n")
  expect_gt(nchar(want), velmora:::buffer_limit)
  expect_identical(res$page, want)
  expect_null(res$written)
  expect_identical(rawToChar(res$file), want)
  expect_identical(res$full, "cannot write '/dev/full': No space left on device")
  expect_match(res$badpage, "RAW()", fixed = TRUE)
  expect_identical(res$pagelive, 0L)
})

# MinGW's gcc checks a plain printf format by Microsoft's rules, which reject
# "%zu"; velmora formats it, so the header must not make that a warning.
test_that("with MinGW's gcc, bufprintf accepts %zu and still checks formats", {
  skip_on_cran()
  mingw <- "x86_64-w64-mingw32-gcc"
  skip_if(!nzchar(Sys.which(mingw)), "no MinGW cross compiler")
  unit <- c(
    "#include <velmora/buffer.h>",
    "void put(bytebuf *buf, size_t n, bufprintffn *print);",
    "void put(bytebuf *buf, size_t n, bufprintffn *print)",
    "{",
    "    bufprintf(buf, \"%zu bytes\", n);",
    "    print(buf, \"%zu bytes\", n);",
    "#ifdef WRONG_FORMAT",
    "    print(buf, \"%d\", \"not an int\");",
    "#endif",
    "}"
  )
  for (std in editions$c) {
    # bufprintf() itself is declared where velmora is built.
    clean <- compile(mingw, "c", std, unit, "-DVELMORA_BUILDING", with_r = FALSE)
    expect_identical(clean$status, 0L, label = std, info = clean$output)
    wrong <- compile(mingw, "c", std, unit, c("-DVELMORA_BUILDING", "-DWRONG_FORMAT"), with_r = FALSE)
    expect_true(wrong$status != 0, label = paste(std, "with a wrong format"))
  }
})
