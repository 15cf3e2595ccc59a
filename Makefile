# The two set-up commands of the README are `make demo` and `make test`.
# Both install what is missing, build, and then run the tool or the tests.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN  := -G Ninja

.PHONY: all deps build demo test install check-install bench coverage mutate sanitize tsan fuzz fuzz-smoke clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)/bin/zantiff

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Installs headers, libraries, the tool, the CMake package and zantiff.pc
# under PREFIX.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Installs into a temporary prefix and builds and runs the example host
# against it, with CMake and with pkg-config.
check-install: build
	@scripts/check-install.sh $(BUILD) samples/demo-multipage.tif

bench: build
	@scripts/run-bench.sh $(BUILD)

# Line and function coverage of src/ by the test suite (gcov, lcov).
coverage: deps
	@scripts/coverage.sh build-cov

# How many of a seeded sample of small faults put into src/ and platform/ the
# suite catches, with the tests that catch each (scripts/mutate.py; the work
# happens in a worktree under $(MUTATE_WORK), outside the checkout).
N           ?= 100
SEED        ?= 1
MUTATE_WORK ?= $(or $(TMPDIR),/tmp)/zantiff-mutate
mutate: deps
	@python3 scripts/mutate.py -n $(N) --seed $(SEED) --work $(MUTATE_WORK) --jobs $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# leak detection on.
sanitize: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZANTIFF_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The whole suite again under ThreadSanitizer: jobs run in parallel threads.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTIFF_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer targets (clang).
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZANTIFF_FUZZ=ON -DZANTIFF_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# A short run of every fuzz target over the seeds.
fuzz-smoke: fuzz
	@scripts/fuzz-smoke.sh $(FUZZ_BUILD) 30

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
