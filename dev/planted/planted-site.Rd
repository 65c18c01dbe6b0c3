% Copied into the man folder of make site's copy when VELMORA_PLANT_FAILURE
% is set: a help page with a link to a missing page, an image file that is
% missing, a data URI that is not an image, and an example that fails;
% make site-check must fail on each.
\name{planted_site}
\alias{planted_site}
\title{A page planted by VELMORA_PLANT_FAILURE}
\description{
  \href{planted-missing-page.html}{A missing page}.
  \figure{planted-missing.png}{A missing image}.
  \out{<img src="data:image/png;base64,cGxhbnRlZA==" alt="not an image">}
}
\examples{
stop("planted by VELMORA_PLANT_FAILURE: an example that fails")
}
