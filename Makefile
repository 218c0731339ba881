# make run   - install what is missing, build, start the window
# make test  - install what is missing, build, run every test: first the whole
#              suite under AddressSanitizer and UndefinedBehaviorSanitizer
#              (clang, with a short fuzz run), then the release build's suite
# make package - install what is missing, build, make the Debian package
#              build/tervane_<version>_<arch>.deb
# make bench - install what is missing, build, run the benchmarks: the
#              incoming area against the stock text box, then the whole
#              program under a virtual display (throughput, idle, start-up).
#              Never part of make test.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVANE_WERROR=ON

.PHONY: deps build build-asan run test test-asan package bench clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) \
	  -DTERVANE_SANITIZE=ON -DTERVANE_FUZZ=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	./$(BUILD)/tervane

test-asan: build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test: build test-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	./$(BUILD)/bench/incoming_bench
	bench/throughput.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
