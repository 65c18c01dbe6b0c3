# The two commands of the README:
#   make demo   install what is missing, install the package, encode a sample
#   make test   install what is missing, then run every test suite
# Other targets: install, rtest, rtest-cran, native, sanitize, valgrind, fuzz,
# cross, winexports, check, bench, clean. Every target works under make -j.
#
# The package is installed into a private library, $(LIB), and every suite
# tests that copy: never whatever velmora the site library may hold.

R       ?= R
RSCRIPT ?= Rscript
BUILD   ?= scratch
LIB     := $(abspath $(BUILD))/lib

# Debian packages: what the demo needs, and what the tests and the benchmark
# need besides. `deps` and `deps-demo` install the missing ones.
DEMO_PACKAGES = r-base-dev r-cran-jsonlite
TEST_PACKAGES = $(DEMO_PACKAGES) r-cran-testthat r-cran-withr r-cran-base64enc \
                r-cran-openssl r-cran-xfun r-cran-bench r-cran-knitr r-cran-markdown \
                libgtest-dev googletest cmake ninja-build g++ binutils valgrind clang libclang-rt-dev \
                g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu \
                g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64-win32 qemu-user wine wine64 qpdf
# `make archs`: the host's tools, and what each architecture's root holds.
ARCHS_HOST_PACKAGES = debootstrap qemu-user-static
ARCHS_PACKAGES = r-base-dev r-cran-testthat r-cran-jsonlite r-cran-withr r-cran-base64enc r-cran-openssl
TEST_PACKAGES += $(ARCHS_HOST_PACKAGES)

# Where `make archs` keeps its roots (about 1.3 GB each), outside the
# checkout so that later runs reuse them.
ARCHS_CACHE ?= $(if $(XDG_CACHE_HOME),$(XDG_CACHE_HOME),/var/cache)/velmora-archs

# Seconds each fuzz target runs for in `make fuzz` (and so in `make test`).
FUZZ_SECONDS ?= 60

# The suites run the tests that CRAN would skip, except in rtest-cran.
export NOT_CRAN = true

# The R suites, against the private library.
TESTTHAT = testthat::test_dir("tests/testthat", package = "velmora", load_package = "installed", stop_on_failure = TRUE)
WITH_LIB = R_LIBS=$(LIB)$${R_LIBS:+:$$R_LIBS}

.PHONY: demo test deps deps-demo install rtest rtest-cran native sanitize valgrind fuzz cross winexports check bench clean
.PHONY: archs

demo: install-demo
	$(WITH_LIB) $(RSCRIPT) -e 'logo <- file.path(R.home("doc"), "html", "logo.jpg")' \
	  -e 'x <- readBin(logo, "raw", file.size(logo))' \
	  -e 'uri <- paste0("data:image/jpeg;base64,", velmora::b64encode(x))' \
	  -e 'cat(sprintf("%s: %d bytes -> %d characters\n%s...\n", logo, length(x), nchar(uri), substr(uri, 1, 72)))' \
	  -e 'stopifnot(identical(jsonlite::base64_dec(sub("^.*,", "", uri)), x))'

test: rtest rtest-cran native sanitize valgrind fuzz cross check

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
	$(WITH_LIB) $(RSCRIPT) -e '$(TESTTHAT)'

# The same suite as CRAN runs it without the suggested packages: NOT_CRAN
# unset, and a site library that lacks those testthat does not bring.
HIDDEN = base64enc openssl bench xfun knitr markdown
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
	env -u NOT_CRAN R_LIBS=$(LIB) R_LIBS_USER=$(BUILD)/cran-site R_LIBS_SITE=$(BUILD)/cran-site \
	  $(RSCRIPT) -e 'stopifnot(!requireNamespace("base64enc", quietly = TRUE))' -e '$(TESTTHAT)'

# The GoogleTest suite for the buffer and the kernels.
native: deps
	cmake -S tests/native -B $(BUILD)/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/native -j 4
	cd $(BUILD)/native && ctest --output-on-failure -j 4

# The same suite under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer: any report fails the test it happens in.
sanitize: deps
	cmake -S tests/native -B $(BUILD)/asan -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/asan -j 4
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j 4

# memcheck on the native suite (death tests fork and abort by design) and
# on the R suite against the private install: any error or definite leak
# fails, and only those leaks are reported (R and the peers' libraries keep
# many blocks that only look lost). The native build is its own, so that
# this target needs no other.
VALGRIND = valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
           --show-leak-kinds=definite,indirect \
           --suppressions=$(CURDIR)/tests/valgrind.supp
valgrind: install
	cmake -S tests/native -B $(BUILD)/valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/valgrind -j 4
	$(VALGRIND) $(BUILD)/valgrind/native_tests --gtest_filter='-*DeathTest*' --gtest_brief=1
	$(WITH_LIB) VELMORA_UNDER_VALGRIND=1 $(R) -d "$(VALGRIND)" --vanilla --slave -e '$(TESTTHAT)'

# libFuzzer targets, FUZZ_SECONDS each, from the committed corpus; new
# inputs and any crash go under $(BUILD)/fuzz.
fuzz: deps
	CXX=clang++ cmake -S tests/native -B $(BUILD)/fuzz -DFUZZ=ON -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/fuzz -j 4
	@for t in buffer encode; do \
	  mkdir -p $(BUILD)/fuzz/corpus-$$t; \
	  $(BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)/fuzz/ $(BUILD)/fuzz/corpus-$$t tests/native/corpus/$$t \
	    >$(BUILD)/fuzz/$$t.log 2>&1 || { tail -40 $(BUILD)/fuzz/$$t.log; exit 1; }; \
	  echo "fuzz_$$t: $$(grep -o 'Done [0-9]* runs in [0-9]* second' $(BUILD)/fuzz/$$t.log), no failure"; \
	done

# R CMD check --as-cran on the tarball built from a copy of the tree (R CMD
# build would copy $(BUILD) too), with the checks that need the network
# off: any ERROR or WARNING fails, and so does a NOTE that cran-comments.md
# does not explain.
check: deps
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check/velmora
	tar -cf - --exclude=./$(BUILD) --exclude=./.git --exclude='*.o' --exclude='*.so' . | tar -xf - -C $(BUILD)/check/velmora
	cd $(BUILD)/check && $(R) CMD build velmora >build.log 2>&1 || { cat build.log; exit 1; }
	cd $(BUILD)/check && _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false _R_CHECK_SYSTEM_CLOCK_=false \
	  $(R) CMD check --as-cran --no-manual velmora_*.tar.gz | tee check.log
	@! grep -E '^\* .*\.\.\. (ERROR|WARNING)' $(BUILD)/check/check.log
	@grep -q '^Status: OK\|^Status: [0-9]* NOTE' $(BUILD)/check/check.log
	@grep -E '^\* .*\.\.\. NOTE' $(BUILD)/check/check.log | sed -E 's/^\* (.*) \.\.\. NOTE$$/\1/' | \
	  while read -r note; do \
	    grep -qxF "allowed: $$note" cran-comments.md || { echo "check: unexplained NOTE: $$note"; exit 1; }; \
	  done

# Peers missing from Debian's packages go into $(LIB) where they install;
# b64 needs a Rust toolchain and is left out without one. bench.R writes
# bench/results.txt, bench/throughput.png and the README's table.
bench: install
	-@for p in xfun b64; do $(WITH_LIB) $(RSCRIPT) -e \
	  "if (!requireNamespace('$$p', quietly = TRUE)) install.packages('$$p', lib = '$(LIB)')" \
	  >/dev/null 2>&1; done
	$(WITH_LIB) $(RSCRIPT) bench/bench.R bench

clean:
	rm -rf $(BUILD) src/*.o src/*.so src/*.dll

# The native suite cross-built and run under qemu-user (aarch64, s390x
# big-endian, i686 32-bit) and Wine (64-bit Windows); and the export table
# of the package's DLL as R for Windows links it.
cross: winexports
	tests/native/cross/run.sh $(BUILD)/cross

winexports: deps
	tests/native/cross/winexports.sh $(BUILD)/cross/winexports

# The R suite in real R on i386, arm64 (NEON) and s390x (big-endian), each
# in a Debian root under $(ARCHS_CACHE), built once from this machine's apt
# sources and entered with chroot (arm64 and s390x under qemu-user-static).
archs: deps
	ARCHS_PACKAGES='$(ARCHS_PACKAGES)' ARCHS_SCRATCH=$(BUILD) ARCHS_MAKEFLAGS=-j2 tests/archs/run.sh $(ARCHS_CACHE)
