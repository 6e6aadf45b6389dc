# Entry points of the Tesk native helpers. Every target installs what is missing
# first (scripts/install-deps), so a fresh Debian machine needs nothing else.
#
#   make demo    build, then run every helper once on this machine
#   make test    build every preset this machine can build and run the whole suite
#   make build   configure and build the presets
#   make dist    build the Windows deliverables and install them into dist/
#   make bench   benchmarks against the tools a user would run instead
#   make fuzz    run every fuzz target for FUZZ_SECONDS each
#   make stress  run the built suite STRESS_RUNS times beside a build load
#   make coverage  line and branch coverage of the programs (COVERAGE_RUNS merged runs)
#   make faults-long  the fault sweeps with every call of every path failed in turn

PRESETS      := host host-asan windows windows-arm64 windows-clang
TEST_PRESETS := host host-asan windows
JOBS         ?= $(shell nproc)
FUZZ_SECONDS ?= 60
STRESS_RUNS  ?= 10
COVERAGE_RUNS ?= 5

# The presets whose deliverables this machine can build; the macos preset
# needs a Mac (README.md, "Building for the real targets").
DIST_PRESETS := windows windows-arm64

.PHONY: all deps build test stress coverage faults-long demo bench fuzz dist clean $(addprefix build-,$(PRESETS))

all: build

deps:
	@scripts/install-deps

build: deps $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS)): build-%: deps
	@scripts/build-preset $* $(JOBS)

# One CTest run over all three presets, so the suite ends with one summary line.
test: build
	@scripts/run-suite $(JOBS) $(TEST_PRESETS)

# The built suite STRESS_RUNS times beside a build load (a tool for developers).
stress: build
	@scripts/stress-suite $(STRESS_RUNS)

# dist/ afresh: one folder per target, exactly what the packager copies.
dist: deps $(addprefix build-,$(DIST_PRESETS))
	@rm -rf dist
	@for preset in $(DIST_PRESETS); do cmake --install build/$$preset >/dev/null || exit 1; done
	@cd dist && find . -type f | sort | sed 's|^\./|dist/|'

# Source-based coverage of the macOS programs and addons, then the Windows
# programs' gcov figures when scripts/coverage-windows is there.
coverage: deps
	@RUNS=$(COVERAGE_RUNS) JOBS=$(JOBS) scripts/coverage

# The fault sweeps with EINTR as well and a higher bound, on both host presets.
faults-long: build-host build-host-asan
	@TESK_FAULT_SWEEP=long ctest --test-dir build/host -R 'tests/faults/sweep' --output-on-failure -V | grep -E 'calls failed|tests passed|tests failed'
	@TESK_FAULT_SWEEP=long ctest --test-dir build/host-asan -R 'tests/faults/sweep' --output-on-failure -V | grep -E 'calls failed|tests passed|tests failed'

demo: build
	@scripts/demo

bench: build
	@scripts/bench

fuzz: build-host-asan
	@scripts/fuzz build/host-asan $(FUZZ_SECONDS)

clean:
	rm -rf build dist
