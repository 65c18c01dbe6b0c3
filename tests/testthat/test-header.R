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
  "#if !defined(VELMORA_API_VERSION) || VELMORA_API_VERSION < 2",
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

# <velmora/text.hpp> (and the buffer.hpp it includes) as a C++ client uses
# it, after R's headers, which remap R's names (length, error, ...) unless
# R_NO_REMAP is defined.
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
  "        ok = ok && a.room() > 0 && velmora::rstring(t) != R_NilValue;",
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
      alone <- compile(compiler, "c++", std, "#include <velmora/buffer.hpp>")
      expect_identical(alone$status, 0L, label = paste(compiler, std, "alone"), info = alone$output)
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

# The vignette's code blocks in `lang` ("c" or "cpp"), put together in order:
# each language's blocks are one client source file, the text a reader
# copies from the page the browser shows.
vignette_code <- function(lang) {
  vignette <- c(test_path("..", "..", "vignettes", "capi.Rhtml"),
                system.file("doc", "capi.Rhtml", package = "velmora"))
  vignette <- vignette[file.exists(vignette)][1]
  skip_if(is.na(vignette), "the vignette source is not available")
  lines <- readLines(vignette)
  opens <- grep(sprintf("^<pre><code class=\"language-%s\">", lang), lines)
  closes <- grep("^</code></pre>$", lines)
  code <- unlist(lapply(opens, function(open) {
    block <- lines[open:(min(closes[closes > open]) - 1)]
    block[1] <- sub("^<pre><code[^>]*>", "", block[1])
    block
  }))
  gsub("&amp;", "&", gsub("&gt;", ">", gsub("&lt;", "<", code)), fixed = TRUE)
}

# The vignette names every header that velmora installs.
test_that("the vignette lists every installed header", {
  include <- system.file("include", package = "velmora")
  headers <- list.files(include, recursive = TRUE, pattern = "[.]h(pp)?$")
  expect_gt(length(headers), 4)
  vignette <- c(test_path("..", "..", "vignettes", "capi.Rhtml"), system.file("doc", "capi.Rhtml", package = "velmora"))
  vignette <- vignette[file.exists(vignette)][1]
  skip_if(is.na(vignette), "the vignette source is not available")
  text <- paste(readLines(vignette), collapse = "\n")
  # Those under velmora/kernels/ by their own names, the others in full.
  names <- ifelse(startsWith(headers, "velmora/kernels/"), basename(headers), headers)
  named <- vapply(names, function(h) grepl(paste0("<code>", h, "</code>"), text, fixed = TRUE), NA)
  expect_true(all(named), label = paste("not named:", paste(headers[!named], collapse = ", ")))
})

# What the vignette tells package authors to write must compile as it
# stands. Only the (DL_FUNC) casts of R's routine table, R's own idiom, may
# be flagged.
test_that("the vignette's C and C++ code compiles cleanly", {
  skip_on_cran()
  skip_if_emulated()
  skip_on_os("windows")
  for (lang in c("c", "cpp")) {
    compiler <- c(c = "gcc", cpp = "g++")[[lang]]
    if (!nzchar(Sys.which(compiler))) next
    code <- vignette_code(lang)
    expect_gt(length(code), if (lang == "c") 50 else 30)
    result <- compile(compiler, if (lang == "c") "c" else "c++", if (lang == "c") "c99" else "c++11",
                      code, "-Wno-cast-function-type")
    expect_identical(result$status, 0L, label = lang,
                     info = paste(result$output, paste(code, collapse = "\n"), sep = "\n"))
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
    "page <- function(images) tryCatch(.Call('C_page', images, PACKAGE = 'mypkg'), error = conditionMessage)",
    "sizes <- c(7e6, 200, 6e6)",
    "set.seed(16)",
    "images <- lapply(sizes, function(n) as.raw(sample.int(256L, n, TRUE) - 1L))",
    "res$page <- page(images); res$images <- images",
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
