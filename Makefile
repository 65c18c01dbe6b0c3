# velmora's commands. The README's two:
#   make demo    install what is missing, install the package, encode a sample
#   make test    install what is missing, then run every test suite
# and the edit-test loop:
#   make quick   the R suite, the native suite and its sanitizers
#
# Each suite is a script in dev/, whose first lines say what it runs and
# catches (tests/README.md has the whole picture); this file says which
# suites there are, what each needs first, and which `make test` runs. A new
# suite is one script and one line here, and its name in SUITES.
# `make site` builds the documentation site into $(BUILD)/site/site.
# `make harness-check` (by hand) proves that every suite of SUITES fails
# when a test fails (`make harness-check SUITES="rtest check"`: those
# alone); `make bench`, `bench-capi`, `bench-forms`, `bench-lists`, `bench-page` and `bench-stream` write the
# figures in bench/. Every target works under make -j, in a clone made with Windows
# line endings and in a path with spaces.
#
# The package is built from a fresh copy of the sources (dev/build.sh) into
# a private library, $(BUILD)/lib, and every suite tests that copy: never
# the site library's velmora, never an object file left in src/.

R       ?= R
RSCRIPT ?= Rscript
BUILD   ?= scratch
# Where the archs and today's-R roots are kept (0.7 to 1.5 GB each), outside
# the checkout so that later runs reuse them.
CACHE          ?= $(if $(XDG_CACHE_HOME),$(XDG_CACHE_HOME),/var/cache)
ARCHS_CACHE    ?= $(CACHE)/velmora-archs
TODAYS_R_CACHE ?= $(CACHE)/velmora-todays-r
export R RSCRIPT
# Made absolute (even when given on the command line) without abspath,
# which would split a path with spaces.
override BUILD := $(if $(filter /%,$(BUILD)),$(BUILD),$(CURDIR)/$(BUILD))
export BUILD
# The suites run the tests that CRAN would skip, except in rtest-cran.
export NOT_CRAN = true

SUITES = rtest rtest-cran native sanitize tsan valgrind fuzz cross toolchains archs todays-r check site-check
.PHONY: demo test quick deps deps-demo install install-demo site $(SUITES) bench bench-capi bench-forms bench-lists bench-page bench-stream harness-check clean

test: $(SUITES)
quick: rtest native sanitize

demo: install-demo;  dev/demo.sh
deps-demo:;          dev/deps.sh demo
deps:;               dev/deps.sh test
install-demo: deps-demo; dev/build.sh "$(BUILD)"
install: deps;       dev/build.sh "$(BUILD)"

rtest: install;      dev/rtest.sh
rtest-cran: install; dev/rtest-cran.sh
native: deps;        dev/native.sh native
sanitize: deps;      dev/native.sh sanitize
tsan: deps;          dev/native.sh tsan
valgrind: install native; dev/valgrind.sh
fuzz: deps;          dev/fuzz.sh
cross: deps;         dev/cross.sh "$(BUILD)/cross" && dev/winexports.sh "$(BUILD)/cross/winexports"
toolchains: install; dev/toolchains.sh
archs: deps;         dev/archs.sh "$(ARCHS_CACHE)"
todays-r: deps;      dev/todays-r.sh "$(TODAYS_R_CACHE)"
check: deps;         $(RSCRIPT) .github/check-workflow.R .github/workflows/R-CMD-check.yaml && dev/roxygen-check.sh "$(BUILD)/roxygen" && dev/check.sh "$(BUILD)/check"
site: install;       dev/site.sh "$(BUILD)/site"
site-check: site;    dev/site-check.sh "$(BUILD)/site"

bench: install;      R_LIBS="$(BUILD)/lib" $(RSCRIPT) bench/bench.R bench
bench-capi: install; R_LIBS="$(BUILD)/lib" $(RSCRIPT) bench/capi.R
bench-forms: install; R_LIBS="$(BUILD)/lib" $(RSCRIPT) bench/forms.R
bench-lists: install; R_LIBS="$(BUILD)/lib" $(RSCRIPT) bench/lists.R
bench-page: install; R_LIBS="$(BUILD)/lib" $(RSCRIPT) bench/page.R
bench-stream: install; R_LIBS="$(BUILD)/lib" $(RSCRIPT) bench/stream.R

# Assigned once, so that `make -n harness-check` does not run the suites.
HARNESS_MAKE := $(MAKE)
harness-check:;      MAKE='$(HARNESS_MAKE)' dev/harness-check.sh "$(BUILD)/harness" $(SUITES)

clean:;              rm -rf "$(BUILD)" src/*.o src/*.so src/*.dll && ./cleanup
