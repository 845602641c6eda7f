# Front door for the usual tasks; CMake does the building.
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
# Most end-to-end tests spend their time waiting for the door or a clock,
# so two more run at once than there are cores (on a small machine that
# nearly halves the time; more would starve the tests that time a reply).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
BUILD := build
ASAN := build-asan
FUZZ := build-fuzz
MUTANTS_BUILD := build-mutants
MUTANTS ?= 40
SEED ?= 20
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
# The normal builds (programs, tests, benchmarks, package) with Debian's
# build flags, hardening included (tools/configure).
CONFIGURE := tools/configure
# What `make demo`, `make install` and `make package` need: no test, no benchmark.
PROGRAMS := tollnote tollnote-msgbase tollnote-sample-bbs man_pages doc_files

.PHONY: all deps test-deps programs build asan test fuzz mutants demo bench install uninstall package pictures clean

all: build

# What a fresh Debian machine lacks is installed first (apt-get): the build
# packages always, the test packages only for the tests.
deps:
	@tools/install-deps

test-deps:
	@tools/install-deps --test

# The programs alone. A build directory that is not configured yet is
# configured without tests; one that is keeps its choice of tests.
programs: deps
	@if [ -f $(BUILD)/CMakeCache.txt ]; then $(CONFIGURE) $(BUILD) >/dev/null; \
	 else $(CONFIGURE) $(BUILD) -DBUILD_TESTING=OFF >/dev/null; fi
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# Everything, tests included.
build: test-deps
	@$(CONFIGURE) $(BUILD) -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

asan: test-deps
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTOLLNOTE_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)

# Every test, in a normal build and again under ASan and UBSan. After each
# suite, no-leftovers fails the run if any process the tests started (found
# by ancestry) is still running, and lists them.
test: build asan
	cd $(BUILD) && ./no-leftovers ctest --output-on-failure -j $(TEST_JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ../$(BUILD)/no-leftovers ctest --output-on-failure -j $(TEST_JOBS)

# Every fuzz target for FUZZ_SECONDS each, FUZZ_JOBS at a time (clang's
# libFuzzer with ASan and UBSan); prints executions, coverage, findings.
fuzz:
	@tools/install-deps --fuzz
	@cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLNOTE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) tools/fuzz-run $(FUZZ)

# What the tests let through: MUTANTS seeded one-line mutants (SEED picks
# them) and the named ones of tools/mutants.named, each rebuilt in
# $(MUTANTS_BUILD) and run against its file's tests (tools/mutants.map).
# For people, not for CI: it takes a while.
mutants: test-deps
	@MUTANTS=$(MUTANTS) SEED=$(SEED) JOBS=$(JOBS) tools/mutants $(MUTANTS_BUILD)

# The door in local mode on a sample BBS: you are the caller.
demo: programs
	@tools/run-demo $(BUILD)

# Benchmarks are built only here (their baselines use the test packages).
bench: test-deps
	@$(CONFIGURE) $(BUILD) -DTOLLNOTE_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@bench/run-all $(BUILD)

# The door, tollnote-msgbase, tollnote-sample-bbs, their man pages and the
# documents; DESTDIR is honoured. uninstall takes them away again.
install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall: programs
	@DESTDIR="$(DESTDIR)" tools/uninstall $(BUILD) "$(PREFIX)"

# build/tollnote_VERSION_ARCH.deb, the same files under /usr; two runs on
# one commit give the same bytes (packaging/build-deb).
package: programs
	@packaging/build-deb $(BUILD)

# The README's pictures of a post, from a real run (needs the test packages).
pictures: build
	@tools/make-pictures $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(MUTANTS_BUILD) build-fuzz-coverage
