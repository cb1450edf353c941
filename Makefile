# Entry points: make demo, make test, make bench. Each one installs what it needs first.
JOBS    ?= $(shell nproc)
BUILD   ?= build
ASAN    ?= build-asan
TSAN    ?= build-tsan
FUZZ    ?= build-fuzz
CMAKE_FLAGS ?=

PACKAGE ?= build-package

.PHONY: all deps build demo package package-check-install test test-release test-asan test-tsan fuzz fuzz-smoke bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DVORLENT_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/vorlent info
	BUILD=$(BUILD) scripts/render-demo

# The Debian package, built in a tree of its own installed under /usr.
package: deps
	cmake -S . -B $(PACKAGE) -G Ninja -DVORLENT_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr $(CMAKE_FLAGS)
	cmake --build $(PACKAGE) -j $(JOBS)
	cd $(PACKAGE) && cpack
	tests/package/check-deb "$$(ls -t $(PACKAGE)/vorlent_*.deb | head -n 1)" resources/sample-picture.png

# A real apt install of the package in a mount namespace of overlays (root only; the machine is
# left as it was).
package-check-install: package
	tests/package/check-install "$$(ls -t $(PACKAGE)/vorlent_*.deb | head -n 1)" resources/sample-picture.png

test: deps test-release test-asan test-tsan fuzz-smoke

test-release: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DVORLENT_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DVORLENT_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build $(ASAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure

# ThreadSanitizer: only the tests labelled `threads` (the project's code on several threads at
# once), and only what they need is built.
test-tsan: deps
	cmake -S . -B $(TSAN) -G Ninja -DVORLENT_WERROR=ON -DVORLENT_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build $(TSAN) -j $(JOBS) --target threads_tests
	ctest --test-dir $(TSAN) -L threads -j $(JOBS) --output-on-failure

# Fuzzers need clang's libFuzzer; FUZZ_SECONDS sets how long each one runs.
FUZZ_SECONDS ?= 600
fuzz: deps
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ) -G Ninja
	cmake --build $(FUZZ) -j $(JOBS)
	mkdir -p $(FUZZ)/corpus/rsrc $(FUZZ)/corpus/picture
	$(FUZZ)/rsrc_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=4096 $(FUZZ)/corpus/rsrc fuzz/seeds/rsrc
	$(FUZZ)/picture_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
	  $(FUZZ)/corpus/picture fuzz/seeds/picture

fuzz-smoke:
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=20

bench: build
	bench/run

clean:
	rm -rf $(BUILD) $(PACKAGE) $(ASAN) $(TSAN) $(FUZZ) out
