# Copied into the R folder of make check's copy when VELMORA_PLANT_FAILURE
# is "warning": R code with a non-ASCII character, on which R CMD check
# gives a WARNING, which make check must fail on.
planted_warning <- function() "planted by VELMORA_PLANT_FAILURE: café"
