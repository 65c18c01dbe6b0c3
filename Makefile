# The two commands of the README:
#   make demo   install what is missing, install the package, encode a sample
#   make test   install what is missing, then run every test suite
# Other targets: install, rtest, rtest-cran, native, sanitize, valgrind, fuzz,
# cross, winexports, toolchains, tsan, archs, todays-r, check, bench,
# bench-capi, bench-forms, clean, and
# harness-check (by hand: proves that every suite fails when a test fails).
# Every target works under make -j.
#
# The package is installed into a private library, $(LIB), and every suite
# tests that copy: never whatever velmora the site library may hold.

R       ?= R
RSCRIPT ?= Rscript
BUILD   ?= scratch
LIB     := $(abspath $(BUILD))/lib

# Debian packages: what the demo needs, and what the tests (and the
# benchmarks) need besides. `deps` and `deps-demo` install the missing ones.
DEMO_PACKAGES = r-base-dev r-cran-jsonlite
TEST_PACKAGES = $(DEMO_PACKAGES) r-cran-testthat r-cran-withr r-cran-base64enc \
                r-cran-openssl r-cran-xfun r-cran-knitr r-cran-yaml aspell aspell-en \
                libgtest-dev googletest cmake ninja-build g++ binutils valgrind clang libclang-rt-dev libc++-dev libc++abi-dev \
                g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu \
                g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64-win32 qemu-user wine wine64 qpdf devscripts
# `make archs`: the host's tools, and what each architecture's root holds.
ARCHS_HOST_PACKAGES = debootstrap qemu-user-static
ARCHS_PACKAGES = r-base-dev r-cran-testthat r-cran-jsonlite r-cran-withr r-cran-base64enc r-cran-openssl
TEST_PACKAGES += $(ARCHS_HOST_PACKAGES)

# Where `make archs` keeps its roots (about 1.3 GB each), outside the
# checkout so that later runs reuse them.
ARCHS_CACHE ?= $(if $(XDG_CACHE_HOME),$(XDG_CACHE_HOME),/var/cache)/velmora-archs
# `make todays-r`: what each root of today's R holds besides the newest clang
# and libc++ (what `make check` needs, Debian's markdown for the vignette's
# build beside CRAN's knitr, and what CRAN's packages build from), and where
# they are kept.
TODAYS_R_PACKAGES = r-base-dev r-cran-testthat r-cran-jsonlite r-cran-withr r-cran-base64enc r-cran-openssl \
                    r-cran-knitr r-cran-markdown r-cran-yaml aspell aspell-en qpdf devscripts \
                    ca-certificates libssl-dev libuv1-dev pkgconf
TODAYS_R_CACHE ?= $(if $(XDG_CACHE_HOME),$(XDG_CACHE_HOME),/var/cache)/velmora-todays-r

# Seconds each fuzz target runs for in `make fuzz` (and so in `make test`).
FUZZ_SECONDS ?= 60

# The suites run the tests that CRAN would skip, except in rtest-cran.
export NOT_CRAN = true

# The R suites, against the private library: tests/harness/rsuite.R runs
# each test file in a child R of its own (RSUITE_JOBS at a time), so that a
# file that crashes R fails alone, and fails the run when an expectation
# fails, a child dies, or no test runs.
RSUITE_JOBS ?= 4
RSUITE = $(RSCRIPT) tests/harness/rsuite.R --jobs=$(RSUITE_JOBS)
WITH_LIB = R_LIBS=$(LIB)$${R_LIBS:+:$$R_LIBS}

.PHONY: demo test deps deps-demo install rtest rtest-cran native sanitize valgrind fuzz cross winexports toolchains archs todays-r check bench clean harness-check

demo: install-demo
	$(WITH_LIB) $(RSCRIPT) -e 'logo <- file.path(R.home("doc"), "html", "logo.jpg")' \
	  -e 'x <- readBin(logo, "raw", file.size(logo))' \
	  -e 'uri <- paste0("data:image/jpeg;base64,", velmora::b64encode(x))' \
	  -e 'cat(sprintf("%s: %d bytes -> %d characters\n%s...\n", logo, length(x), nchar(uri), substr(uri, 1, 72)))' \
	  -e 'stopifnot(identical(jsonlite::base64_dec(sub("^.*,", "", uri)), x))'

# Every test suite, named once: `test` runs them all, and harness-check
# proves that each fails when a test fails. A new suite is one word more
# here; if it reports the planted failure more than once (one per part, as
# valgrind's two halves), add a line HARNESS_PARTS_<suite> = <parts> below.
# A suite that builds tests/native or runs tests/harness/rsuite.R has the
# planted failure already (keep VELMORA_PLANT_FAILURE in its environment).
SUITES = rtest rtest-cran native sanitize tsan valgrind fuzz cross toolchains archs todays-r check
test: $(SUITES)

# Installs the missing Debian packages of $(1), waiting for a held apt lock.
define apt_install
	@command -v dpkg-query >/dev/null || { echo "not a Debian system: install $(1) by hand"; exit 0; }; \
	missing=$$(for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  sudo=; [ "$$(id -u)" = 0 ] || sudo=sudo; \
	  echo "installing:" $$missing; \
	  for try in 1 2 3 4 5 6 7 8 9 10; do \
	    $$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq && break; \
	    echo "apt-get update failed (a held lock?); trying again"; sleep 30; \
	  done; \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get -o DPkg::Lock::Timeout=600 \
	    install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps-demo:
	$(call apt_install,$(DEMO_PACKAGES))

deps:
	$(call apt_install,$(TEST_PACKAGES))

# One install recipe, reached from the demo (with only its own packages) or
# from the tests.
define install_package
	mkdir -p $(LIB)
	$(R) CMD INSTALL --no-test-load -l $(LIB) . >$(BUILD)/install.log 2>&1 || { cat $(BUILD)/install.log; exit 1; }
	@echo "velmora installed into $(LIB)"
endef

.PHONY: install-demo
install-demo: deps-demo
	$(install_package)

install: deps
	$(install_package)

# The R-level suite against the private install.
rtest: install
	$(WITH_LIB) $(RSUITE) --logs=$(BUILD)/rtest tests/testthat

# The same suite as CRAN runs it without the suggested packages: NOT_CRAN
# unset, and a site library that lacks those testthat does not bring (the
# rest of DESCRIPTION's Suggests: testthat, and withr and jsonlite, which it
# imports).
HIDDEN = base64enc openssl xfun knitr
CRAN_ENV = env -u NOT_CRAN R_LIBS=$(LIB) R_LIBS_USER=$(BUILD)/cran-site R_LIBS_SITE=$(BUILD)/cran-site
rtest-cran: install
	rm -rf $(BUILD)/cran-site && mkdir -p $(BUILD)/cran-site
	@for d in $$($(RSCRIPT) -e 'cat(.libPaths(), sep = "\n")'); do \
	  [ "$$d" = "$$($(RSCRIPT) -e 'cat(.Library)')" ] && continue; \
	  for p in "$$d"/*; do \
	    [ -e "$$p" ] || continue; \
	    name=$$(basename "$$p"); \
	    case " $(HIDDEN) velmora " in *" $$name "*) continue;; esac; \
	    [ -e $(BUILD)/cran-site/$$name ] || ln -s "$$p" $(BUILD)/cran-site/$$name; \
	  done; \
	done
	$(CRAN_ENV) $(RSCRIPT) -e 'stopifnot(!requireNamespace("base64enc", quietly = TRUE))'
	$(CRAN_ENV) $(RSUITE) --label=rtest-cran --logs=$(BUILD)/rtest-cran tests/testthat

# The GoogleTest suite for the buffer and the kernels. ctest stops a test
# that runs past CTEST_TIMEOUT seconds and fails it, here and in the
# sanitizer and thread builds.
CTEST_TIMEOUT ?= 300
native: deps
	cmake -S tests/native -B $(BUILD)/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/native -j 4
	cd $(BUILD)/native && ctest --output-on-failure --no-tests=error --timeout $(CTEST_TIMEOUT) -j 4

# The same suite under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer: any report fails the test it happens in.
sanitize: deps
	cmake -S tests/native -B $(BUILD)/asan -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/asan -j 4
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure --no-tests=error --timeout $(CTEST_TIMEOUT) -j 4

# The thread test of the native suite under ThreadSanitizer, in a build of
# its own: any report fails the test.
.PHONY: tsan
tsan: deps
	cmake -S tests/native -B $(BUILD)/tsan -DTSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/tsan -j 4
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure --no-tests=error --timeout $(CTEST_TIMEOUT) -j 4

# memcheck on the native suite (death tests fork and abort by design) and
# on the R suite against the private install: any error or definite leak
# fails, and only those leaks are reported (R and the peers' libraries keep
# many blocks that only look lost). The native build is its own, so that
# this target needs no other. Both halves run, and either failing fails it;
# the native main fails a run that selects no test. Each half has a time
# limit (the R half's is per file), past which it fails.
VALGRIND = valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
           --show-leak-kinds=definite,indirect \
           --suppressions=$(CURDIR)/tests/valgrind.supp
valgrind: install
	cmake -S tests/native -B $(BUILD)/valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/valgrind -j 4
	status=0; \
	timeout 3600 $(VALGRIND) $(BUILD)/valgrind/native_tests --gtest_filter='-*DeathTest*' --gtest_brief=1 || \
	  { echo "valgrind: the native suite failed"; status=1; }; \
	$(WITH_LIB) VELMORA_UNDER_VALGRIND=1 $(RSUITE) --timeout=1800 --r='$(R) -d "$(VALGRIND)" --vanilla --slave' \
	  --label=valgrind --logs=$(BUILD)/valgrind/r tests/testthat || status=1; \
	exit $$status

# libFuzzer targets, FUZZ_SECONDS each, from the committed corpus; new
# inputs and any crash go under $(BUILD)/fuzz. Each target runs even when
# one before it failed; a target that ran no input fails.
fuzz: deps
	CXX=clang++ cmake -S tests/native -B $(BUILD)/fuzz -DFUZZ=ON -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/fuzz -j 4
	@status=0; for t in buffer encode; do \
	  mkdir -p $(BUILD)/fuzz/corpus-$$t; \
	  if ! $(BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)/fuzz/ $(BUILD)/fuzz/corpus-$$t tests/native/corpus/$$t \
	    >$(BUILD)/fuzz/$$t.log 2>&1; then \
	    tail -60 $(BUILD)/fuzz/$$t.log; echo "fuzz_$$t: failed"; status=1; \
	  elif [ "$$(sed -n 's/^stat::number_of_executed_units: *//p' $(BUILD)/fuzz/$$t.log)" -gt 0 ] 2>/dev/null; then \
	    echo "fuzz_$$t: $$(grep -o 'Done [0-9]* runs in [0-9]* second' $(BUILD)/fuzz/$$t.log), no failure"; \
	  else \
	    tail -40 $(BUILD)/fuzz/$$t.log; echo "fuzz_$$t: ran no input"; status=1; \
	  fi; \
	done; exit $$status

# R CMD check --as-cran on the tarball built from a copy of the tree (R CMD
# build would copy $(BUILD) too), with CRAN's incoming checks on except
# those that need the network, spelling through aspell: tests/harness/rcheck.sh,
# which todays-r runs too. Any ERROR or WARNING fails, and so does any line
# inside a NOTE that tests/harness/check-allowed.txt does not allow. Before
# it: the CI workflow, which cannot run here, parses and names its runners.
# Each of the check's steps (tests, vignettes, examples) stops after 30
# minutes.
CHECK_ENV = _R_CHECK_CRAN_INCOMING_=true _R_CHECK_CRAN_INCOMING_REMOTE_=false \
            _R_CHECK_CRAN_INCOMING_USE_ASPELL_=true \
            _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false _R_CHECK_SYSTEM_CLOCK_=false \
            _R_CHECK_ELAPSED_TIMEOUT_=1800
WORKFLOW = .github/workflows/R-CMD-check.yaml
check: deps
	$(RSCRIPT) .github/check-workflow.R $(WORKFLOW)
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check/velmora
	tar -cf - --exclude=./$(BUILD) --exclude=./.git --exclude='*.o' --exclude='*.so' . | tar -xf - -C $(BUILD)/check/velmora
	CHECK_ENV='$(CHECK_ENV)' R='$(R)' tests/harness/rcheck.sh $(BUILD)/check

# The peer that only the benchmark compares against is not among the
# package's suggestions: b64 goes into $(LIB) where it installs (it needs a
# Rust toolchain, and is left out without one). bench.R writes
# bench/results.txt, bench/throughput.png and the table in bench/README.md.
bench: install
	-@for p in xfun b64; do $(WITH_LIB) $(RSCRIPT) -e \
	  "if (!requireNamespace('$$p', quietly = TRUE)) install.packages('$$p', lib = '$(LIB)')" \
	  >/dev/null 2>&1; done
	$(WITH_LIB) $(RSCRIPT) bench/bench.R bench

# The C API's three ways into a client's buffer: velmoraputbase64(), an
# encodeblock() loop, and b64encode() and a copy. bench/capi.R writes
# bench/capi-results.txt.
.PHONY: bench-capi
bench-capi: install
	$(WITH_LIB) $(RSCRIPT) bench/capi.R

# b64datauri(), b64url() and b64wrap() against the same jobs done by hand
# with b64encode() and against the peers that do them (the tests' peers).
# bench/forms.R writes bench/forms-results.txt.
.PHONY: bench-forms
bench-forms: install
	$(WITH_LIB) $(RSCRIPT) bench/forms.R

clean:
	rm -rf $(BUILD) src/*.o src/*.so src/*.dll
	./cleanup

# The native suite cross-built and run under qemu-user (aarch64, s390x
# big-endian, i686 32-bit) and Wine (64-bit Windows); and the export table
# of the package's DLL as R for Windows links it.
cross: winexports
	tests/native/cross/run.sh $(BUILD)/cross

winexports: deps
	tests/native/cross/winexports.sh $(BUILD)/cross/winexports

# The package as other toolchains build it: gcc, clang with libstdc++, clang
# with libc++ (as CRAN's clang machines build), gcc with -O3 -flto, and gcc
# linking as where the linker takes no version script (macOS), so that the
# exports rest on hidden visibility alone: its copy gets the Makevars that
# configure writes there, and skips configure. Each is a Makevars file given
# by R_MAKEVARS_USER, which the suite's own test builds inherit, and
# installs a copy of the tree into a library of its own. The export table
# must hold exactly the names of velmora-win.def's list, and the R suite
# runs against the builds in TOOLCHAINS_SUITE (gcc's is what rtest tests).
TOOLCHAINS       = gcc clang clang-libcxx gcc-lto gcc-visibility
TOOLCHAINS_SUITE = clang clang-libcxx gcc-lto
CLANG_CXX        = CXX CXX11 CXX14 CXX17 CXX20
MAKEVARS_gcc          =
MAKEVARS_clang        = 'CC = clang' $(foreach v,$(CLANG_CXX),'$(v) = clang++')
MAKEVARS_clang-libcxx = 'CC = clang' $(foreach v,$(CLANG_CXX),'$(v) = clang++ -stdlib=libc++')
MAKEVARS_gcc-lto      = $(foreach v,C CXX CXX11 CXX14 CXX17 CXX20,'$(v)FLAGS += -O3 -flto') 'LDFLAGS += -flto'
MAKEVARS_gcc-visibility =
NO_VERSION_SCRIPT     = sed 's|@EXPORT_LDFLAGS@||' src/Makevars.in >src/Makevars
PREPARE_gcc-visibility = ./cleanup && $(NO_VERSION_SCRIPT)
INSTALL_FLAGS_gcc-visibility = --no-configure

toolchains: $(TOOLCHAINS:%=toolchain-%)
	@echo "toolchains: $(TOOLCHAINS) built and checked"

.PHONY: $(TOOLCHAINS:%=toolchain-%)
$(TOOLCHAINS:%=toolchain-%): toolchain-%: deps
	rm -rf $(BUILD)/toolchains/$* && mkdir -p $(BUILD)/toolchains/$*/lib $(BUILD)/toolchains/$*/velmora
	printf '%s\n' $(MAKEVARS_$*) >$(BUILD)/toolchains/$*/Makevars
	tar -cf - --exclude=./$(BUILD) --exclude=./.git --exclude='*.o' --exclude='*.so' . | tar -xf - -C $(BUILD)/toolchains/$*/velmora
	cd $(BUILD)/toolchains/$* && (cd velmora && $(or $(PREPARE_$*),./cleanup)) && R_MAKEVARS_USER=$(CURDIR)/$(BUILD)/toolchains/$*/Makevars \
	  $(R) CMD INSTALL --no-test-load $(INSTALL_FLAGS_$*) -l lib velmora >install.log 2>&1 || { cat install.log; exit 1; }
	@cd $(BUILD)/toolchains/$* && \
	  nm -D --defined-only lib/velmora/libs/velmora.so | awk '{ print $$NF }' | sort >exports.txt && \
	  awk 'listed && NF { print $$1 } $$1 == "EXPORTS" { listed = 1 }' $(CURDIR)/src/velmora-win.def | sort >api.txt && \
	  { diff api.txt exports.txt || { echo "toolchain-$*: the export table is not the C API's"; exit 1; }; } && \
	  echo "toolchain-$*: exports exactly the $$(wc -l <api.txt) names of the C API"
	@case " $(TOOLCHAINS_SUITE) " in *" $* "*) \
	  R_MAKEVARS_USER=$(CURDIR)/$(BUILD)/toolchains/$*/Makevars R_LIBS=$(CURDIR)/$(BUILD)/toolchains/$*/lib$${R_LIBS:+:$$R_LIBS} \
	    $(RSUITE) --label=toolchain-$* --logs=$(BUILD)/toolchains/$*/rtest tests/testthat;; \
	esac

# Run by hand, never by `make test`: every suite of SUITES, made with
# VELMORA_PLANT_FAILURE=1 (one failing test more in each; for the memory
# checkers' suites, HARNESS_KIND_<suite>, a leak in the native main's
# planted test, which they must report), must fail and report that test, as
# many times as HARNESS_PARTS_<suite> says (1 if unset); `make -n test`
# must reach every suite; then every other planted kind of
# tests/harness/check.sh. Logs go to $(BUILD)/harness. With the suites'
# builds made, on a 15-core machine shared with other runs, it took 29
# minutes: archs 21 of them (most of that waiting for the roots' lock,
# which another checkout's run held), valgrind 3, everything else 5.
HARNESS_KIND_sanitize = leak
HARNESS_KIND_valgrind = leak
HARNESS_PARTS_valgrind = 2
HARNESS_PARTS_fuzz = 2
HARNESS_PARTS_cross = 4
HARNESS_PARTS_archs = 3
HARNESS_PARTS_todays-r = 6
# Assigned once, so that `make -n harness-check` does not run the suites.
HARNESS_MAKE := $(MAKE)
harness-check:
	MAKE='$(HARNESS_MAKE)' RSCRIPT='$(RSCRIPT)' LIB='$(LIB)' NATIVE_TESTS='$(BUILD)/native/native_tests' \
	  tests/harness/check.sh $(BUILD)/harness \
	  $(foreach s,$(SUITES),$(s):$(or $(HARNESS_PARTS_$(s)),1):$(or $(HARNESS_KIND_$(s)),1))

# The R suite in real R on i386, arm64 (NEON) and s390x (big-endian), each
# in a Debian root under $(ARCHS_CACHE), built once from this machine's apt
# sources and entered with chroot (arm64 and s390x under qemu-user-static).
archs: deps
	ARCHS_PACKAGES='$(ARCHS_PACKAGES)' ARCHS_SCRATCH=$(BUILD) ARCHS_MAKEFLAGS=-j2 tests/archs/run.sh $(ARCHS_CACHE)

# Today's R as CRAN runs it: R 4.6 from Debian testing and R 4.5 from trixie,
# in amd64 roots under $(TODAYS_R_CACHE) built and entered as archs builds
# and enters its roots. In each: R CMD check --as-cran as `make check` runs
# it, the R suite with the root's gcc and with its newest clang and libc++
# (the client fixtures' tests among them), and the vignette built with
# CRAN's current packages, taken from the CRAN of this R's repos option.
todays-r: deps
	@cran=$$($(RSCRIPT) -e 'cat(getOption("repos")[["CRAN"]])'); \
	echo "TODAYS_R_CRAN=$$cran tests/archs/todays-r.sh $(TODAYS_R_CACHE)"; \
	TODAYS_R_PACKAGES='$(TODAYS_R_PACKAGES)' TODAYS_R_CHECK_ENV='$(CHECK_ENV)' TODAYS_R_CRAN="$$cran" \
	  ARCHS_SCRATCH=$(BUILD) ARCHS_MAKEFLAGS=-j2 tests/archs/todays-r.sh $(TODAYS_R_CACHE)
