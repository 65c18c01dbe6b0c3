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

`%||%` <- function(a, b) if (is.null(a)) b else a

# c2x is C23 to gcc 12 and clang 14 as to today's compilers.
editions <- list(c = c("c99", "c11", "c17", "c2x"), "c++" = c("c++11", "c++17", "c++20"))
compilers <- list(gcc = c(c = "gcc", "c++" = "g++"), clang = c(c = "clang", "c++" = "clang++"))

for (family in names(compilers)) {
  test_that(paste("the headers compile cleanly with", family, "and keep the format check"), {
    skip_on_cran()
    skip_on_os("windows")
    skip_if(!any(nzchar(Sys.which(compilers[[family]]))), paste("no", family, "compilers"))
    for (lang in names(editions)) {
      compiler <- compilers[[family]][[lang]]
      if (!nzchar(Sys.which(compiler))) next
      for (std in editions[[lang]]) {
        label <- paste(compiler, std)
        clean <- compile(compiler, lang, std, client_unit)
        expect_identical(clean$status, 0L, label = label, info = clean$output)
        wrong <- compile(compiler, lang, std, client_unit, "-DWRONG_FORMAT")
        expect_true(wrong$status != 0, label = paste(label, "with a wrong format"))
        expect_match(wrong$output, "format", label = paste(label, "with a wrong format"))
        alone <- compile(compiler, lang, std, buffer_unit, with_r = FALSE)
        expect_identical(alone$status, 0L, label = paste(label, "buffer.h alone"), info = alone$output)
      }
    }
  })
}

# <velmora/buffer.hpp> as a C++ client uses it, after R's headers, which
# remap R's names (length, error, ...) unless R_NO_REMAP is defined.
cpp_unit <- c(
  "#include <Rinternals.h>",
  "#include <velmora/buffer.hpp>",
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
  "        bool ok = a.put(\"text\") && a.put('c') && a.put(\"xy\", 2) &&",
  "                  a.format(\"%zu %s\", a.size(), \"s\") && a.putbase64(\"abc\", 3) && a.reserve(100);",
  "#ifdef WRONG_FORMAT",
  "        ok = a.format(\"%d\", \"not an int\");",
  "#endif",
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

cpp_editions <- c("c++11", "c++14", "c++17", "c++20")

for (family in names(compilers)) {
  test_that(paste("the C++ layer compiles cleanly with", family, "and checks formats"), {
    skip_on_cran()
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
      }
      alone <- compile(compiler, "c++", std, "#include <velmora/buffer.hpp>")
      expect_identical(alone$status, 0L, label = paste(compiler, std, "alone"), info = alone$output)
    }
  })
}

# The vignette's C blocks, put together in order, are one client source file:
# what it tells package authors to write must compile as it stands. Only the
# (DL_FUNC) casts of R's routine table, R's own idiom, may be flagged.
test_that("the vignette's C code compiles cleanly", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("gcc")), "no gcc")
  vignette <- c(test_path("..", "..", "vignettes", "capi.Rhtml"),
                system.file("doc", "capi.Rhtml", package = "velmora"))
  vignette <- vignette[file.exists(vignette)][1]
  skip_if(is.na(vignette), "the vignette source is not available")
  lines <- readLines(vignette)
  opens <- grep("^<pre><code class=\"language-c\">", lines)
  closes <- grep("^</code></pre>$", lines)
  expect_length(opens, 5)
  code <- unlist(lapply(opens, function(open) {
    block <- lines[open:(min(closes[closes > open]) - 1)]
    block[1] <- sub("^<pre><code[^>]*>", "", block[1])
    block
  }))
  # What a reader copies is the text the browser shows.
  code <- gsub("&amp;", "&", gsub("&gt;", ">", gsub("&lt;", "<", code)))
  result <- compile("gcc", "c", "c99", code, "-Wno-cast-function-type")
  expect_identical(result$status, 0L, info = paste(result$output, paste(code, collapse = "\n"), sep = "\n"))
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
    clean <- compile(mingw, "c", std, unit, with_r = FALSE)
    expect_identical(clean$status, 0L, label = std, info = clean$output)
    wrong <- compile(mingw, "c", std, unit, "-DWRONG_FORMAT", with_r = FALSE)
    expect_true(wrong$status != 0, label = paste(std, "with a wrong format"))
  }
})
