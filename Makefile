# Two commands: `make run` and `make test`. Each does its own set-up.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
# Warnings are errors where we choose them: `make test` (every build of it) and
# CI, not the plain builds (`make build`, `make run`, `make bench`), so those
# still compile with another compiler. Switching between them changes the
# flags, so the build folder then recompiles.
WERROR     ?= OFF
# Line tables only: enough for every backtrace and sanitizer report, at about
# half the compile time of full debug information.
DEBUG_INFO ?= -g1

.PHONY: all deps deps-app configure build app-configure app-build run test phase-log test-asan test-main test-fuzz run-tests-main asan-build run-tests-asan \
        fuzz-build run-fuzz-short fuzz faults bench compile-commands install clean

all: build

# Everything: the application's packages and the suite's.
deps:
	@bash scripts/install-deps.sh all

deps-app:
	@bash scripts/install-deps.sh app

# The normal build: every target a plain configure has, benchmarks and the
# corpus replay programs included, so a target that stops compiling fails
# here (the suite runs no benchmark, and the fuzz step replays the corpora).
configure: deps
	@bash scripts/configure.sh $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINTARK_WERROR=$(WERROR) \
	  -DQUINTARK_BUILD_TESTS=ON -DQUINTARK_BUILD_BENCH=ON -DQUINTARK_BUILD_FUZZ=ON \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG"

build: configure
	@bash scripts/phase.sh "build ($(BUILD))" cmake --build $(BUILD) -j$(JOBS)

# `make run`: the application alone (no tests, benchmarks or fuzz targets),
# in a folder of its own so that it leaves the suite's build as it is.
APP_BUILD ?= build-app
app-configure: deps-app
	@bash scripts/configure.sh $(APP_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINTARK_WERROR=$(WERROR) \
	  -DQUINTARK_BUILD_TESTS=OFF -DQUINTARK_BUILD_BENCH=OFF -DQUINTARK_BUILD_FUZZ=OFF \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG"

app-build: app-configure
	@bash scripts/phase.sh "build ($(APP_BUILD))" cmake --build $(APP_BUILD) -j$(JOBS)

run: app-build
	@bash scripts/run.sh $(APP_BUILD)

# Installs the application bundle and the updater under PREFIX (README.md).
PREFIX ?= /usr/local
install: app-build
	@cmake --install $(APP_BUILD) --prefix "$(PREFIX)"

# An editor's compilation database (clangd): the same build, one entry per
# source file (no unity build, no precompiled header), configured only; linked at the top as
# compile_commands.json.
IDE_BUILD ?= build-ide
compile-commands: deps
	@bash scripts/configure.sh $(IDE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUINTARK_UNITY_BUILD=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
	@ln -sfn $(IDE_BUILD)/compile_commands.json compile_commands.json

# The whole suite: the normal build and its tests, the same with ASan+UBSan,
# then a short run of every fuzz target, which first replays each corpus under
# ASan+UBSan. Each step prints how long it took.
# At the end, each phase's wall and processor time.
test: phase-log test-main test-asan test-fuzz
	@bash scripts/phase.sh --summary

# Warnings are errors in every build of the suite, fuzz targets included.
test test-main test-asan test-fuzz: WERROR = ON
test: export QUINTARK_PHASE_LOG = $(CURDIR)/$(BUILD)-phases.txt
phase-log:
	@rm -f "$(QUINTARK_PHASE_LOG)"

test-main: build
	@$(MAKE) --no-print-directory run-tests-main WERROR=$(WERROR)

test-asan: asan-build
	@$(MAKE) --no-print-directory run-tests-asan WERROR=$(WERROR)

test-fuzz: fuzz-build
	@$(MAKE) --no-print-directory run-fuzz-short WERROR=$(WERROR)

# The corpus replays are left to the fuzz step, which runs them under the sanitizers.
run-tests-main:
	@bash scripts/phase.sh "test ($(BUILD))" bash scripts/test.sh $(BUILD) -LE fuzz

# The sanitized build runs everything but the tests that need a display (the
# web view's own processes are not ours), so it does not build those, nor the
# benchmarks, nor the corpus replays (the fuzz step replays every corpus
# under the same sanitizers). -Og keeps the instrumented tests quick and the
# reports exact, and compiles in a sixth less time than -O1.
asan-build: deps
	@bash scripts/configure.sh $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUINTARK_SANITIZE=ON -DQUINTARK_WERROR=$(WERROR) \
	  -DQUINTARK_BUILD_BENCH=OFF -DQUINTARK_BUILD_DISPLAY_TESTS=OFF -DQUINTARK_BUILD_FUZZ=OFF \
	  "-DCMAKE_C_FLAGS_DEBUG=-Og $(DEBUG_INFO)" "-DCMAKE_CXX_FLAGS_DEBUG=-Og $(DEBUG_INFO)"
	@bash scripts/phase.sh "build ($(ASAN_BUILD))" cmake --build $(ASAN_BUILD) -j$(JOBS)

run-tests-asan:
	@bash scripts/phase.sh "test ($(ASAN_BUILD))" bash scripts/test.sh $(ASAN_BUILD) --sanitized

# Fuzzing (fuzz/README.md): every target for FUZZ_SECONDS (default 180) each.
# A plain build also replays the corpora as tests (ctest label "fuzz").
FUZZ_BUILD ?= build-fuzz
fuzz: deps
	@JOBS=$(JOBS) bash scripts/fuzz.sh $(FUZZ_BUILD)

fuzz-build: deps
	@JOBS=$(JOBS) QUINTARK_WERROR=$(WERROR) FUZZ_BUILD_ONLY=1 bash scripts/phase.sh "build ($(FUZZ_BUILD))" bash scripts/fuzz.sh $(FUZZ_BUILD)

# The suite's short fuzzing step: each target for 10 seconds.
run-fuzz-short:
	@JOBS=$(JOBS) QUINTARK_WERROR=$(WERROR) FUZZ_SECONDS=10 bash scripts/phase.sh "fuzz ($(FUZZ_BUILD))" bash scripts/fuzz.sh $(FUZZ_BUILD)

# Every point of the fault sweeps (the updater's double faults and power
# cuts, the shell's power cuts); the suite runs a sample of each.
faults: build
	@QUINTARK_FULL_FAULT_SWEEP=1 bash scripts/phase.sh "faults ($(BUILD))" bash scripts/test.sh $(BUILD) -L faults

# Benchmarks in a build folder of their own, so that `make bench` leaves the
# suite's build as it is; only the benchmarks and what they run are built.
BENCH_BUILD ?= build-bench
bench: deps
	@bash scripts/configure.sh $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINTARK_WERROR=$(WERROR) \
	  -DQUINTARK_BUILD_BENCH=ON -DQUINTARK_BUILD_FUZZ=OFF -DQUINTARK_BUILD_DISPLAY_TESTS=OFF \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $(DEBUG_INFO) -DNDEBUG"
	@cmake --build $(BENCH_BUILD) -j$(JOBS) --target benchmarks
	@bash scripts/bench.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(APP_BUILD) $(IDE_BUILD)
