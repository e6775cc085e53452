# Two commands: `make run` and `make test`. Each does its own set-up.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: all deps configure build run test test-asan test-main test-fuzz fuzz bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

# The whole suite: once in the normal build, then again with ASan+UBSan.
test: test-main test-asan

test-main: build
	@bash scripts/test.sh $(BUILD)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUINTARK_SANITIZE=ON -DQUINTARK_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	@bash scripts/test.sh $(ASAN_BUILD) --sanitized

# Fuzzing (fuzz/README.md): every target for FUZZ_SECONDS (default 180) each.
# The corpora are also replayed by the suite (ctest label "fuzz").
FUZZ_BUILD ?= build-fuzz
fuzz: deps
	@bash scripts/fuzz.sh $(FUZZ_BUILD)

# The suite's short fuzzing step: each target for 10 seconds.
test-fuzz: deps
	@FUZZ_SECONDS=10 bash scripts/fuzz.sh $(FUZZ_BUILD)

bench: build
	@bash scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
