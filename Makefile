# Entry points of the Tesk native helpers. Every target installs what is missing
# first (scripts/install-deps), so a fresh Debian machine needs nothing else.
#
#   make demo    build, then run every helper once on this machine
#   make test    build every preset this machine can build and run the whole suite
#   make build   configure and build the presets
#   make bench   benchmarks against the tools a user would run instead
#   make fuzz    run every fuzz target for FUZZ_SECONDS each

PRESETS      := host host-asan windows windows-arm64
TEST_PRESETS := host host-asan windows
JOBS         ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps build test demo bench fuzz clean $(addprefix build-,$(PRESETS))

all: build

deps:
	@scripts/install-deps

build: deps $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS)): build-%: deps
	@cmake --preset $* -S . --log-level=WARNING >/dev/null
	@cmake --build build/$* -j $(JOBS) -- --no-print-directory -s

# One CTest run over all three presets, so the suite ends with one summary line.
# The Wine session (prefix and wineserver) is started outside CTest's pipes.
test: build
	@printf 'subdirs(%s)\n' "$(TEST_PRESETS)" > build/CTestTestfile.cmake
	@TESK_BUILD_DIR=$(CURDIR)/build/windows scripts/wine-session start
	@status=0; ctest --test-dir build -j $(JOBS) --output-on-failure --timeout 900 || status=$$?; \
	 TESK_BUILD_DIR=$(CURDIR)/build/windows scripts/wine-session stop; exit $$status

demo: build
	@scripts/demo

bench: build
	@scripts/bench

fuzz: build-host-asan
	@scripts/fuzz build/host-asan $(FUZZ_SECONDS)

clean:
	rm -rf build
