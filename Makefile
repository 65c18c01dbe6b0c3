# The two commands of the README:
#   make demo   install what is missing, install the package, encode a sample
#   make test   install what is missing, then run every test suite
# Other targets: install, rtest, native, sanitize, valgrind, fuzz, check, bench.

R       ?= R
RSCRIPT ?= Rscript
BUILD   ?= build

# Debian packages the tests and the benchmark need; `deps` installs the missing ones.
DEBIAN_PACKAGES = r-base-dev r-cran-testthat r-cran-withr r-cran-jsonlite \
                  r-cran-base64enc r-cran-openssl r-cran-bench \
                  libgtest-dev cmake g++ binutils valgrind clang libclang-rt-14-dev

# Seconds each fuzz target runs for in `make fuzz` (and so in `make test`).
FUZZ_SECONDS ?= 60

export NOT_CRAN = true

.PHONY: demo test deps install rtest native sanitize valgrind fuzz check bench clean

demo: deps install
	$(RSCRIPT) -e 'logo <- file.path(R.home("doc"), "html", "logo.jpg")' \
	  -e 'x <- readBin(logo, "raw", file.size(logo))' \
	  -e 'uri <- paste0("data:image/jpeg;base64,", velmora::b64encode(x))' \
	  -e 'cat(sprintf("%s: %d bytes -> %d characters\n%s...\n", logo, length(x), nchar(uri), substr(uri, 1, 72)))' \
	  -e 'stopifnot(identical(jsonlite::base64_dec(sub("^.*,", "", uri)), x))'

test: deps install rtest native sanitize valgrind fuzz check

deps:
	@command -v dpkg-query >/dev/null || { echo "deps: not a Debian system; install the packages of DEBIAN_PACKAGES by hand"; exit 0; }; \
	missing=$$(for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  sudo=; [ "$$(id -u)" = 0 ] || sudo=sudo; \
	  echo "installing:" $$missing; \
	  $$sudo apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq --no-install-recommends $$missing; \
	fi

install:
	$(R) CMD INSTALL --no-test-load .

# The R-level suite against the installed package.
rtest:
	$(RSCRIPT) -e 'testthat::test_dir("tests/testthat", package = "velmora", load_package = "installed", stop_on_failure = TRUE)'

# The GoogleTest suite for the buffer and the kernels.
native:
	cmake -S tests/native -B $(BUILD)/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/native -j 4
	cd $(BUILD)/native && ctest --output-on-failure -j 4

# The same suite under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer: any report fails the test it happens in.
sanitize:
	cmake -S tests/native -B $(BUILD)/asan -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/asan -j 4
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j 4

# memcheck on the native suite (death tests fork and abort by design) and
# on the R suite against the installed package: any error or definite leak
# fails.
VALGRIND = valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
           --suppressions=$(CURDIR)/tests/valgrind.supp
valgrind: native
	$(VALGRIND) $(BUILD)/native/native_tests --gtest_filter='-*DeathTest*' --gtest_brief=1
	VELMORA_UNDER_VALGRIND=1 $(R) -d "$(VALGRIND)" --vanilla --slave -e \
	  'testthat::test_dir("tests/testthat", package = "velmora", load_package = "installed", stop_on_failure = TRUE)'

# libFuzzer targets, FUZZ_SECONDS each, from the committed corpus; new
# inputs and any crash go under $(BUILD)/fuzz.
fuzz:
	CXX=clang++ cmake -S tests/native -B $(BUILD)/fuzz -DFUZZ=ON -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/fuzz -j 4
	@for t in buffer encode; do \
	  mkdir -p $(BUILD)/fuzz/corpus-$$t; \
	  $(BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)/fuzz/ $(BUILD)/fuzz/corpus-$$t tests/native/corpus/$$t \
	    >$(BUILD)/fuzz/$$t.log 2>&1 || { tail -40 $(BUILD)/fuzz/$$t.log; exit 1; }; \
	  echo "fuzz_$$t: $$(grep -o 'Done [0-9]* runs in [0-9]* second' $(BUILD)/fuzz/$$t.log), no failure"; \
	done

# R CMD check on the built tarball: any ERROR or WARNING fails.
check:
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && $(R) CMD build --no-manual ../.. >build.log 2>&1 || { cat build.log; exit 1; }
	cd $(BUILD)/check && _R_CHECK_CRAN_INCOMING_REMOTE_=false $(R) CMD check --no-manual velmora_*.tar.gz | tee check.log
	@! grep -E '^\* .*\.\.\. (ERROR|WARNING)' $(BUILD)/check/check.log
	@grep -q '^Status: OK\|^Status: [0-9]* NOTE' $(BUILD)/check/check.log

# b64 is a peer only where it installs (it needs a Rust toolchain).
bench: deps install
	-@$(RSCRIPT) -e 'if (!requireNamespace("b64", quietly = TRUE)) install.packages("b64")' >/dev/null 2>&1
	$(RSCRIPT) bench/bench.R bench | tee bench/results.txt

clean:
	rm -rf $(BUILD) src/*.o src/*.so

# The native suite cross-built and run under qemu-user (aarch64, s390x
# big-endian, i686 32-bit) and Wine (64-bit Windows); and the export table
# of the package's DLL as R for Windows links it.
.PHONY: cross winexports
test: cross
cross: winexports
	tests/native/cross/run.sh $(BUILD)/cross
winexports:
	tests/native/cross/winexports.sh $(BUILD)/cross/winexports
