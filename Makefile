# Thin wrapper over CMake; every target installs missing packages first,
# but with DEPS=none (for a machine where they come from elsewhere: README,
# "Platforms"), and scripts/install-deps itself installs nothing where there
# is no dpkg or apt-get.
DEPS ?=
INSTALL_DEPS = $(if $(filter none,$(DEPS)),:,scripts/install-deps)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
ARGS ?= parse by-user
DIR ?= examples/sample
JOBS ?= $(shell nproc)

.PHONY: all deps build test run sanitize tsan check-headers fuzz format bench bench-smoke install \
        package clean dist dist-test uninstall

all: build

deps:
	@$(INSTALL_DEPS)

# build, run and install make the program alone; test adds the suite and
# what it needs (GoogleTest, RE2, nlohmann JSON) to the same build, once.
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

$(BUILD)/build.ninja: CMakeLists.txt | deps
	$(CONFIGURE)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	@$(INSTALL_DEPS) test docs
	@{ test -f $(BUILD)/build.ninja && grep -qx 'QUILLMARK_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt; } 2>/dev/null || \
	  { echo '$(CONFIGURE) -DQUILLMARK_TESTS=ON'; $(CONFIGURE) -DQUILLMARK_TESTS=ON; }
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	cd $(DIR) && "$(CURDIR)/$(BUILD)/quillmark" $(ARGS)

# The whole suite, end-to-end tests included, against an ASan + UBSan build.
sanitize: deps
	@$(INSTALL_DEPS) test docs
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMARK_SANITIZE=ON \
	  -DQUILLMARK_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Fails when a file of src/ outside src/os/ includes a system header.
check-headers:
	@scripts/check-system-headers

# The threaded tests against a ThreadSanitizer build of the portable system
# layer, whose threads share one table of descriptors (ThreadSanitizer does
# not follow Linux's table per thread). The gtest suites that search, collect,
# sort or format on several threads, in the program itself or in the binary
# they run, but for those that limit address space, of which ThreadSanitizer
# reserves more than any limit there. Each report is written to
# $(TSAN_BUILD)/reports/, from every process, even one whose status a test
# does not look at; any report fails the run.
TSAN_BUILD ?= build-tsan
TSAN_TESTS = ^(SearchTest|CollectTest|ParallelTest|DifferentialTest|TodoTest|HostileTest|ParseTest|ReportTest|LimitsTest|WorkSchedulerTest|DeepChainTest|DescriptorBudgetTest|WalkThreadsTest|HugeDirTest)[.]
TSAN_SKIPPED = ^LimitsTest[.](AddressSpace|OutOfMemoryLeavesNoPartialReport)$$

tsan: deps
	@$(INSTALL_DEPS) test tsan
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMARK_PORTABLE=ON \
	  -DQUILLMARK_TSAN=ON -DQUILLMARK_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	rm -rf $(TSAN_BUILD)/reports && mkdir -p $(TSAN_BUILD)/reports
	@cd $(TSAN_BUILD) && status=0; \
	  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$(abspath $(TSAN_BUILD))/reports/tsan" \
	    ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)' -E '$(TSAN_SKIPPED)' || status=$$?; \
	  if [ -n "$$(ls reports)" ]; then \
	    cat reports/*; echo "tsan: ThreadSanitizer reports in $(TSAN_BUILD)/reports" >&2; exit 1; \
	  fi; \
	  exit $$status

# The other builds CI runs, each in build-NAME/ and through the whole suite:
# clang, the portable implementation of the system calls, and cross builds
# for arm64 and for big-endian s390x whose tests run under qemu-user, and
# for 64-bit Windows with MinGW-w64, whose tests run under Wine.
clang_FLAGS = -DCMAKE_CXX_COMPILER=clang++
portable_FLAGS = -DQUILLMARK_PORTABLE=ON
arm64_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-aarch64.cmake
s390x_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-s390x.cmake
windows_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-mingw64.cmake
clang_DEPS = clang
arm64_DEPS = arm64
s390x_DEPS = s390x
windows_DEPS = windows
PLATFORMS = clang portable arm64 s390x windows

.PHONY: $(PLATFORMS)
$(PLATFORMS): deps
	@$(INSTALL_DEPS) test docs $($@_DEPS)
	cmake -S . -B build-$@ -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_TESTS=ON $($@_FLAGS) \
	  $(CMAKE_FLAGS)
	cmake --build build-$@ -j $(JOBS)
	cd build-$@ && ctest --output-on-failure -j $(JOBS)

# Builds the libFuzzer targets of tests/fuzz with clang and runs each for
# FUZZ_SECONDS. New inputs go to $(FUZZ_CORPUS)/NAME beside the seeds of
# tests/fuzz/corpus/NAME, which are only read: outside the checkout, since
# the inputs a fuzzer finds hold lines that would stop a run of quillmark
# over it. An input that fails is saved as $(FUZZ_BUILD)/NAME-crash-* and
# stops the run.
FUZZ_BUILD ?= build-fuzz
FUZZ_CORPUS ?= $(or $(TMPDIR),/tmp)/quillmark-fuzz-corpus
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= match writer timestamp scanner

fuzz: deps
	@$(INSTALL_DEPS) fuzz
	cmake -S tests/fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_CORPUS)/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/$${t}_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -dict=tests/fuzz/$$t.dict -artifact_prefix=$(FUZZ_BUILD)/$$t- \
	    $(FUZZ_CORPUS)/$$t tests/fuzz/corpus/$$t; \
	done

# The program, the tests, the references they share and the fuzz targets.
FORMAT_FILES = $(wildcard src/*.cpp src/*/*.h src/*/*.cpp tests/*.cpp tests/*.h \
                 tests/testing/*.h tests/testing/*.cpp tests/fuzz/*.cpp)

format:
	@$(INSTALL_DEPS) format
	clang-format -i $(FORMAT_FILES)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(PLATFORMS:%=build-%)

# Benchmarks (minutes; not part of test or CI) and a quick run of the same script.
# COLD=1: only the timings on a cold page cache, as root (bench/README.md).
bench: build
	@$(INSTALL_DEPS) bench
	COLD='$(COLD)' bench/run.sh

bench-smoke: build
	@$(INSTALL_DEPS) bench
	bench/run.sh --smoke

# Installation and packaging; PREFIX and DESTDIR as usual.
PREFIX ?= /usr/local
# make install keeps a record of what it put down (cmake/install_record.cmake)
# for make uninstall, which takes the same PREFIX and DESTDIR.
INSTALL_RECORD ?= $(abspath $(BUILD))/install_record.txt
install: build
	QUILLMARK_INSTALL_RECORD=$(INSTALL_RECORD) cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	cmake -DQUILLMARK_INSTALL_STEP=uninstall -DRECORD=$(INSTALL_RECORD) \
	  -DROOT="$(DESTDIR)$(PREFIX)" -P cmake/install_record.cmake

package: build
	@$(INSTALL_DEPS) package
	cd $(BUILD) && cpack -G DEB

# Release archives for x86-64 and arm64 Linux, the source archive and
# SHA256SUMS, in $(DIST)/ (scripts/make-dist); dist-test unpacks and runs
# them (tests/install/dist_test.sh), and makes them a second time to compare.
DIST ?= build-dist
dist: deps
	@scripts/install-deps arm64 windows
	scripts/make-dist $(DIST)

dist-test: build dist
	@scripts/install-deps docs arm64
	tests/install/dist_test.sh $(DIST) $(BUILD)
