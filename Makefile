# Thin wrapper over CMake; every target installs missing packages first.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
ARGS ?= parse by-user
DIR ?= examples/sample
JOBS ?= $(shell nproc)

.PHONY: all deps build test run sanitize format bench bench-smoke install package clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/install-deps docs
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	cd $(DIR) && "$(CURDIR)/$(BUILD)/quillmark" $(ARGS)

sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMARK_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

format:
	clang-format -i src/*.cpp src/*/*.h src/*/*.cpp tests/*.cpp tests/*.h

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)

# Benchmarks (minutes; not part of test or CI) and a quick run of the same script.
bench: build
	@scripts/install-deps bench
	bench/run.sh

bench-smoke: build
	@scripts/install-deps bench
	bench/run.sh --smoke

# Installation and packaging; PREFIX and DESTDIR as usual.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB
