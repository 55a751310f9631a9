# Convenience entry points; everything is plain CMake underneath. These are
# the developers' builds: warnings are errors here (a plain cmake build keeps
# them warnings). BUILD_TYPE applies to build/; the sanitizer build is Debug.
# PREFIX is where the package installs (the distribution's layout).
BUILD      ?= build
BUILD_TYPE ?= Release
PREFIX     ?= /usr
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build configure test test-sanitize test-tsan run package bench bench-smoke clean

all: build

# Configuring again is cheap, and keeps a build directory made before a
# change of these flags in step with them.
configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DKIVCONF_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-sanitize:
	$(MAKE) test BUILD=build-sanitize BUILD_TYPE=Debug CMAKE_FLAGS="-DKIVCONF_SANITIZE=ON -DKIVCONF_BENCH=OFF"

# ThreadSanitizer: only the programs whose tests run library or server code
# in several threads (ctest label "threads": the thread tests, the servers'
# own tests, the client and common tests with threads of their own). The
# servers run as children of the tests, so every report goes to a file of
# build-tsan/tsan-reports, and any file there fails the run.
TSAN_REPORTS = $(CURDIR)/build-tsan/tsan-reports
test-tsan:
	$(MAKE) configure BUILD=build-tsan BUILD_TYPE=RelWithDebInfo CMAKE_FLAGS="-DKIVCONF_TSAN=ON -DKIVCONF_BENCH=OFF"
	cmake --build build-tsan -j $(JOBS) --target kivconf_threads_tests
	rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	TSAN_OPTIONS="log_path=$(TSAN_REPORTS)/report $$TSAN_OPTIONS" \
	  ctest --test-dir build-tsan -L threads -j $(JOBS) --output-on-failure; status=$$?; \
	  if [ -n "$$(ls -A $(TSAN_REPORTS))" ]; then \
	    cat $(TSAN_REPORTS)/*; echo "ThreadSanitizer reports: $(TSAN_REPORTS)"; exit 1; fi; \
	  exit $$status

# The sample installation, read locally: no server needed.
run: build
	$(BUILD)/bin/kivconf --local examples/tambrix/kivconfig.cfg dump

# The Debian packages, built by dpkg-buildpackage from debian/ and checked
# by lintian: $(BUILD)/debian/*.deb (scripts/debian-packages.sh).
package:
	JOBS=$(JOBS) scripts/debian-packages.sh $(BUILD)/debian

# Loading, parsing and fetch benchmarks with their ratio table (bench/README.md);
# the smoke run takes the smallest size only, for CI.
bench: build
	$(BUILD)/bin/kivconf_bench

bench-smoke: build
	$(BUILD)/bin/kivconf_bench --smoke

clean:
	rm -rf build build-sanitize build-tsan
