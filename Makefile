# Convenience entry points; everything is plain CMake underneath.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test test-sanitize run bench bench-smoke clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DKIVCONF_SANITIZE=ON -DKIVCONF_BENCH=OFF"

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
	rm -rf build build-sanitize
