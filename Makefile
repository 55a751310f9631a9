# Convenience entry points; everything is plain CMake underneath.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test test-sanitize run clean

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

clean:
	rm -rf build build-sanitize
