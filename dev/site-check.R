# Opens every page of the documentation site in headless Chromium and
# fails on what a reader would find broken:
#
#   Rscript dev/site-check.R SITE MAN
#
# - a link (<a href>, <link href>) to a file of the site that is missing;
# - an image that the browser did not load (a missing file, a data URI
#   that does not decode to an image, one from the network, which is
#   blocked);
# - an example or a vignette's code that did not run: "Error" in its
#   printed output (pkgdown's "#>", knitr's "##");
# - a help page of MAN (an .Rd file) without its page, and a home page that
#   does not show the README's image, a data URI.
# One line per problem, then "site-check: N pages, N problems".
args <- commandArgs(TRUE)
stopifnot(length(args) == 2)
site <- normalizePath(args[[1]])
man <- args[[2]]
chromium <- Sys.getenv("CHROMIUM", "chromium")
if (!nzchar(Sys.which(chromium))) stop("site-check: no ", chromium, " (dev/deps.sh test installs it)")

# Added to a copy of each page, beside it: after the page has loaded, the
# browser lists each image and whether it loaded, and each link's resolved
# address, in an element of the DOM that Chromium then prints.
probe <- '<script>
window.addEventListener("load", function () {
  var lines = [];
  Array.prototype.forEach.call(document.images, function (img) {
    lines.push((img.complete && img.naturalWidth > 0 ? "image-loaded " : "image-broken ") + img.src);
  });
  Array.prototype.forEach.call(document.querySelectorAll("a[href], link[href]"), function (a) {
    lines.push("link " + a.href);
  });
  var out = document.createElement("pre");
  out.id = "velmora-site-check";
  out.textContent = lines.join("\\n");
  document.body.appendChild(out);
});
</script>'

profile <- tempfile("chromium-profile")
on.exit(unlink(profile, recursive = TRUE))
# The page as Chromium leaves it once loaded, with nothing fetched from the
# network.
rendered <- function(path) {
  copy <- file.path(dirname(path), ".site-check-probe.html")
  on.exit(unlink(copy))
  html <- readLines(path, warn = FALSE, encoding = "UTF-8")
  writeLines(sub("</body>", paste0(probe, "</body>"), html, fixed = TRUE), copy, useBytes = TRUE)
  dom <- system2(chromium, c("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             shQuote(paste0("--user-data-dir=", profile)),
                             shQuote("--host-resolver-rules=MAP * ~NOTFOUND"),
                             "--dump-dom", shQuote(paste0("file://", copy))),
                 stdout = TRUE, stderr = FALSE)
  xml2::read_html(paste(dom, collapse = "\n"))
}

# The file a file:// address names, without its fragment or query; a
# folder's is its index.html.
local_file <- function(url) {
  path <- utils::URLdecode(sub("[?#].*$", "", sub("^file://", "", url)))
  if (dir.exists(path)) file.path(path, "index.html") else path
}

check_page <- function(page) {
  dom <- rendered(file.path(site, page))
  report <- xml2::xml_text(xml2::xml_find_first(dom, "//pre[@id='velmora-site-check']"))
  if (is.na(report)) return(paste(page, "did not load, or its probe did not run"))
  # The probe's copy stands for the page.
  lines <- gsub(".site-check-probe.html", basename(page), strsplit(report, "\n", fixed = TRUE)[[1]], fixed = TRUE)
  shorten <- function(x) ifelse(nchar(x) > 80, paste0(substr(x, 1, 80), "..."), x)
  broken_images <- sub("^image-broken ", "", grep("^image-broken ", lines, value = TRUE))
  links <- sub("^link ", "", grep("^link file://", lines, value = TRUE))
  missing <- unique(links[!file.exists(vapply(links, local_file, ""))])
  # The output of the examples and of the vignette's code, which ran for the
  # page: pkgdown marks it "#>", knitr "##". (The home page's is the README's
  # text.)
  ran <- if (startsWith(page, "reference/")) "//div[h2[@id='ref-examples']]//pre" else if (startsWith(page, "articles/")) "//pre"
  code <- if (!is.null(ran)) unlist(strsplit(xml2::xml_text(xml2::xml_find_all(dom, ran)), "\n", fixed = TRUE))
  errors <- grep("^(#>|##) *Error", code, value = TRUE)
  problems <- c(sprintf("%s: an image that does not load: %s", page, shorten(broken_images)),
                sprintf("%s: a link to a missing file: %s", page, sub(paste0("file://", site, "/"), "", missing, fixed = TRUE)),
                sprintf("%s: code whose output shows an error: %s", page, errors))
  if (page == "index.html" && !any(grepl("^image-loaded data:image/", lines)))
    problems <- c(problems, "index.html: the home page does not show the README's image, a data URI")
  problems
}

pages <- list.files(site, "\\.html$", recursive = TRUE)
topics <- sub("\\.Rd$", ".html", list.files(man, "\\.Rd$"))
problems <- c(sprintf("reference/%s: the help page has no page on the site", setdiff(topics, basename(pages))),
              unlist(lapply(pages, check_page)))
writeLines(problems)
cat(sprintf("site-check: %d pages, %d problems\n", length(pages), length(problems)))
if (length(pages) == 0 || length(problems)) quit(status = 1)
