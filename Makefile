# make run     - install what is missing, build, start the window
# make check   - the edit-build-test loop: build the development build and run
#                its own suites (port, link, incoming, window), without the
#                sanitizer build, the end-to-end runs, the guest, the package
#                and the fuzz run; installs nothing. About 8 s on a warm tree.
# make test    - install what is missing, check the formatting, build, run every
#                test: first the whole suite under AddressSanitizer and
#                UndefinedBehaviorSanitizer (clang, with a short fuzz run), then
#                the development build's suite. What CI runs: a test tier whose
#                programs are missing fails the configure here
#                (TERVANE_REQUIRE_ALL_TIERS), where make check and a plain
#                configure only warn that it is off.
# make package - install what is missing, build the release preset, make the
#                Debian package build-release/tervane_<version>_<arch>.deb
# make bench   - install what is missing, build, run the benchmarks: the
#                incoming area against the stock text box, long captures
#                (2.2 GB held, the compressed store beside the previous one;
#                about 10 GB of memory at its peak), a remote port through
#                ser2net (open time, bounded attempts, rate), a device that
#                comes back (time to the port open again), then the whole
#                program under a virtual display (throughput, idle, start-up).
#                Never part of make test.
# The builds are the CMake presets of CMakePresets.json (dev, asan, release),
# so an IDE that opens the project gets the same settings. Warnings are errors
# when TERVANE_WERROR=ON, which .ci/run sets.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build build-asan run check format-check test test-asan package bench clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

run: build
	./$(BUILD)/tervane

check:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset check -j $(JOBS)

# Every C++ file in the tree as clang-format would write it.
format-check: deps
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

# Every tier runs, in both builds (the variable reaches the prerequisites).
test: export TERVANE_REQUIRE_ALL_TIERS = ON
test: format-check build test-asan
	ctest --preset dev -j $(JOBS)

package: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	cd build-release && cpack -G DEB

bench: build
	./$(BUILD)/bench/incoming_bench
	./$(BUILD)/bench/history_bench
	./$(BUILD)/bench/hex_view_bench
	./$(BUILD)/bench/find_bench
	./$(BUILD)/bench/save_bench
	./$(BUILD)/bench/font_switch_bench
	./$(BUILD)/bench/remote_open_bench
	./$(BUILD)/bench/reopen_bench
	./$(BUILD)/bench/command_box_bench
	./$(BUILD)/bench/line_times_bench
	bench/throughput.sh $(BUILD)

clean:
	rm -rf build build-asan build-release
