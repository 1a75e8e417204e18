# Wraps CMake: `make demo` shows the programs at work, `make test` builds and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
PREFIX ?= /usr/local

.PHONY: all release demo install deb bench test test-debug test-sanitize fuzz mutate format-check clean

all: release

release:
	$(CMAKE) -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF >/dev/null
	$(CMAKE) --build build/release -j $(JOBS)

demo: release
	@sh tools/run_demo.sh build/release build/demo

# `make install PREFIX=/some/where` puts bin/ and share/man/man1/ under that prefix.
install: release
	$(CMAKE) --install build/release --prefix "$(PREFIX)"

# The Debian package build/deb/vantomir_1.0_<arch>.deb, with Debian's hardening flags where
# dpkg-buildflags is there.
deb:
	DEB_BUILD_MAINT_OPTIONS=hardening=+all; export DEB_BUILD_MAINT_OPTIONS; \
	  CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS 2>/dev/null) $$(dpkg-buildflags --get CPPFLAGS 2>/dev/null)" \
	  LDFLAGS="$$(dpkg-buildflags --get LDFLAGS 2>/dev/null)" \
	  $(CMAKE) -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF -DQUILLMAR_DEB=ON >/dev/null
	$(CMAKE) --build build/deb -j $(JOBS)
	cd build/deb && cpack -G DEB

# Speed and memory of vantomir against an I/O floor; BENCH_ARGS="--runs 3" for a quicker look,
# BENCH_ARGS="--slow-flush-ms 10" for media whose flushes are slow (bench/slowflush.c preloaded).
CC ?= cc
bench: release
	$(CC) -O2 -shared -fPIC -o build/release/bench_slowflush.so bench/slowflush.c -ldl
	build/release/vantomir_bench --work build/bench-work \
	  --slow-flush-lib build/release/bench_slowflush.so $(BENCH_ARGS)

# The tests' trees go on a RAM disk where there is one: the runs flush their files and their whole
# file system, which on a disk that other work shares takes longer than all the rest of the
# tests. The power cuts make disks of their own. TEST_TMPDIR=/tmp runs them on the disk.
TEST_TMPDIR ?= $(shell [ "$$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ] && \
  echo /dev/shm || echo "$${TMPDIR:-/tmp}")
# CTest runs JOBS tests that work and, beside them, up to JOBS that mostly wait: the power cuts,
# for a journal's commit (tests/test_schedule.cmake says which tests take which slots).
TEST_SLOTS = {"version": {"major": 1, "minor": 0}, "local": [{"work": [{"id": "0", "slots": $(JOBS)}], \
  "wait": [{"id": "0", "slots": $(JOBS)}]}]}
define run_ctest
	echo '$(TEST_SLOTS)' >build/$(1)/test-slots.json
	cd build/$(1) && MAKEFLAGS= TMPDIR=$(TEST_TMPDIR) $(2) ctest --output-on-failure \
	  -j $$(( $(JOBS) * 2 ))
endef

# A library is an archive that needs the ones it uses only when a program is linked, so none
# waits for them to be built: the tests' objects start some 4 s sooner.
TEST_CONFIGURE = -DCMAKE_OPTIMIZE_DEPENDENCIES=ON

# Both halves at once, their builds drawing on one pool of JOBS compilers, each half's output
# shown whole when it ends.
BUILD_JOBS ?= -j $(JOBS)
test:
	@$(MAKE) --no-print-directory -k -j $(JOBS) -Otarget test-debug test-sanitize BUILD_JOBS=

test-debug:
	$(CMAKE) -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_WERROR=ON $(TEST_CONFIGURE) >/dev/null
	+$(CMAKE) --build build/debug $(BUILD_JOBS)
	$(call run_ctest,debug)

test-sanitize:
	$(CMAKE) -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_WERROR=ON -DQUILLMAR_SANITIZE=ON \
	  $(TEST_CONFIGURE) >/dev/null
	+$(CMAKE) --build build/sanitize $(BUILD_JOBS)
	$(call run_ctest,sanitize,ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1)

# libFuzzer targets of fuzz/, built with clang and the sanitizers; each runs FUZZ_SECONDS on a
# copy of its corpus, and any crash, leak, hang or sanitizer report fails.
FUZZ_CXX ?= $(shell command -v clang++ 2>/dev/null || command -v clang++-14 2>/dev/null || echo clang++)
FUZZ_SECONDS ?= 20

fuzz:
	CXX=$(FUZZ_CXX) $(CMAKE) -S . -B build/fuzz -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_FUZZ=ON -DQUILLMAR_TESTS=OFF -DQUILLMAR_WERROR=ON >/dev/null
	$(CMAKE) --build build/fuzz --target fuzzers -j $(JOBS)
	sh fuzz/run_fuzzers.sh build/fuzz $(FUZZ_SECONDS)

# Each slip of tools/mutate/slips.cmake made in a scratch copy, against the tests that guard the
# order; fails on a slip nothing catches. SLIP=<name> makes only that one.
mutate:
	$(CMAKE) -DSOURCE=. -DWORK=build/mutate -DONLY=$(SLIP) -P tools/mutate/mutate.cmake

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
