# make run: boot the driver on the built-in two-socket profile; make test: build and test.
# make test-sanitize: the same tests with AddressSanitizer and UndefinedBehaviorSanitizer;
# make fuzz: every fuzz target for FUZZ_SECONDS each.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
DEBIAN_PACKAGES := cmake ninja-build g++ clang lld pkg-config file libgtest-dev libgmock-dev \
  libbenchmark-dev libssl-dev libtomlplusplus-dev libcli11-dev nlohmann-json3-dev \
  acpica-tools tpm2-tools bsdextrautils xxd \
  ovmf qemu-system-x86 swtpm swtpm-tools mtools dosfstools cpio busybox-static linux-image-amd64 \
  xen-hypervisor-4.17-amd64 hyperfine valgrind libclang-rt-14-dev python3-clang libclang-dev \
  python3-jsonschema help2man

PREFIX ?= /usr/local
DESTDIR ?=
MUTATE_FILES ?=
MUTATE_SAMPLE ?=
MUTATE_SEED ?= 1
MUTATE_KNOWN ?=
# The sweep's mutants come from libclang's syntax tree, through Debian's python3-clang.
PYTHON := /usr/bin/python3

.PHONY: deps build run test firmware-test bench golden clean build-sanitize test-sanitize fuzz \
  mutate install

deps:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	  else \
	    echo "missing Debian packages; install them with:"; \
	    echo "  sudo apt-get install -y" $$missing; \
	    exit 1; \
	  fi; \
	fi

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/dmarsim run

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# install: dmarsim into PREFIX/bin, the host image it loads into PREFIX/lib/dmarsim, its man
# page and bash completion; DESTDIR stages it all under another root.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

build-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DDMAR_SANITIZE=ON -DDMAR_FIRMWARE_TEST=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)

test-sanitize: build-sanitize
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

fuzz: build-sanitize
	tests/fuzz/run $(SANITIZE_BUILD) $(FUZZ_SECONDS)

# The boots in stock firmware alone (OVMF, QEMU, swtpm, Linux); logs under $(BUILD)/firmware/.
firmware-test: build
	ctest --test-dir $(BUILD) --output-on-failure -L firmware

# bench: every figure against its baseline in the same binary (medians of 5 runs, the
# repetitions of all benchmarks interleaved in random order, so that a figure and its
# baseline see the same machine), then the summary of ratios; BENCH_FLAGS adds Google
# Benchmark options (a filter, say).
bench: build
	$(BUILD)/dmar_benchmarks --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
	  --benchmark_report_aggregates_only=true $(BENCH_FLAGS)

# mutate: plant one fault at a time in the driver and run the tests against each; the
# report (survivors, then a line per folder) is $(BUILD)/mutation/report.txt and .json.
# A survivor of the plain build's tests, and every listed equivalent, is judged again by
# the sanitizer build's, which is built first. MUTATE_FILES= limits it to path prefixes;
# MUTATE_SAMPLE=N draws N from every folder, plus listed equivalents of the sampled files
# (seed MUTATE_SEED); MUTATE_KNOWN=1 judges only the known survivors, to work them off.
# Fails on a survivor listed neither in tests/mutation/equivalent.txt nor among the known
# ones still to be killed (tests/mutation/survivors.txt), on a listed equivalent that is
# killed, and on an entry that matches no mutant.
mutate: build build-sanitize
	$(PYTHON) tests/mutation/sweep.py --build $(BUILD) --sanitize-build $(SANITIZE_BUILD) \
	  --jobs $(JOBS) --files "$(MUTATE_FILES)" \
	  $(if $(MUTATE_SAMPLE),--sample $(MUTATE_SAMPLE) --seed $(MUTATE_SEED)) \
	  $(if $(MUTATE_KNOWN),--known-only)

# golden: rewrite tests/golden/ from the current build, after a change meant to move outputs,
# and the pages made from the profile key table (docs/profiles.md, tests/fuzz/Profile.dict).
golden: build
	DMAR_GOLDEN_UPDATE=1 $(BUILD)/test_golden
	DMAR_GOLDEN_UPDATE=1 $(BUILD)/test_sim --gtest_filter='ProfileKeys.*'

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) out
