# Convenience entry points; everything is plain CMake underneath.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test test-sanitize test-tsan run bench bench-smoke clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DKIVCONF_SANITIZE=ON -DKIVCONF_BENCH=OFF"

# ThreadSanitizer: only the programs whose tests run code in several threads
# (ctest label "threads": the thread tests and the servers' own tests).
test-tsan:
	$(MAKE) build-tsan/build.ninja BUILD=build-tsan CMAKE_FLAGS="-DKIVCONF_TSAN=ON -DKIVCONF_BENCH=OFF"
	cmake --build build-tsan -j $(JOBS) --target kivconf_threads_tests
	ctest --test-dir build-tsan -L threads -j $(JOBS) --output-on-failure

# The sample installation, read locally: no server needed.
run: build
	$(BUILD)/bin/kivconf --local examples/tambrix/kivconfig.cfg dump

# Loading, parsing and fetch benchmarks with their ratio table (bench/README.md);
# the smoke run takes the smallest size only, for CI.
bench: build
	$(BUILD)/bin/kivconf_bench

bench-smoke: build
	$(BUILD)/bin/kivconf_bench --smoke

clean:
	rm -rf build build-sanitize build-tsan
