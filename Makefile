# Front door for the usual tasks; CMake does the building.
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
BUILD := build
ASAN := build-asan
FUZZ := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)

.PHONY: all deps build asan test fuzz demo bench install clean

all: build

# What a fresh Debian machine lacks is installed first (apt-get).
deps:
	@tools/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

asan: deps
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTOLLNOTE_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)

# Every test, in a normal build and again under ASan and UBSan.
test: build asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each, FUZZ_JOBS at a time (clang's
# libFuzzer with ASan and UBSan); prints executions, coverage, findings.
fuzz:
	@tools/install-deps --fuzz
	@cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLNOTE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) tools/fuzz-run $(FUZZ)

# The door in local mode on a sample BBS: you are the caller.
demo: build
	@tools/run-demo $(BUILD)

bench: build
	@bench/run-all $(BUILD)

install: build
	install -d $(DESTDIR)$(PREFIX)/bin
	install -m 755 $(BUILD)/tollnote $(DESTDIR)$(PREFIX)/bin/tollnote
	install -m 755 $(BUILD)/tollnote-msgbase $(DESTDIR)$(PREFIX)/bin/tollnote-msgbase

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
