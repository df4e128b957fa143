# Entry points for a fresh clone: `make run` and `make test` set up what is missing first.
# `make run` installs and builds only what the run needs; `make test` the rest.
PRESET ?= default
BUILD := build/$(PRESET)
ADOS := $(BUILD)/app/ados
PREFIX ?= /usr/local

.PHONY: all deps configure build run test golden asan-test tsan-test bench fuzz install format clean

all: build

deps:
	@tools/deps.sh test

# Configured again each time: a tree first set up for `make run` finds GoogleTest later.
configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build --preset $(PRESET)

run:
	@tools/deps.sh run
	@[ -f $(BUILD)/build.ninja ] || cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) --target ados
	@tools/run.sh $(ADOS) $(ARGS)

# A summary line per suite and the failures in full; the whole log is in $(BUILD)/ctest.log.
test: build
	@rm -f $(BUILD)/ctest.xml; ctest --preset $(PRESET) --output-on-failure --output-junit ctest.xml >$(BUILD)/ctest.log 2>&1; \
	  python3 tools/test_summary.py $(BUILD)/ctest.xml

bench:
	@tools/deps.sh bench
	@tools/bench.sh

fuzz:
	@tools/deps.sh fuzz
	@tools/fuzz.sh 60

# Records the whole sessions of tests/golden again, after a change that alters them on purpose.
golden:
	@[ -f $(BUILD)/build.ninja ] || cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) --target ados pa1175sim
	@tests/golden/golden.py $(ADOS) $(BUILD)/app/pa1175sim --update

asan-test:
	@$(MAKE) --no-print-directory PRESET=asan test

# The threads of the bench's server and its hub, under ThreadSanitizer.
tsan-test:
	@$(MAKE) --no-print-directory PRESET=tsan test

# Both programs, their manual pages and bash completion under PREFIX.
install:
	@tools/deps.sh install
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) --target ados pa1175sim man_pages
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
