# Entry points for a fresh clone: `make run` and `make test` set up what is missing first.
PRESET ?= default
BUILD := build/$(PRESET)
ADOS := $(BUILD)/app/ados

.PHONY: all deps configure build run test asan-test bench fuzz format clean

all: build

deps:
	@tools/deps.sh

$(BUILD)/build.ninja:
	cmake --preset $(PRESET) >/dev/null

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build --preset $(PRESET)

run: build
	@tools/run.sh $(ADOS)

test: build
	ctest --preset $(PRESET)

bench:
	@tools/deps.sh
	@tools/bench.sh

fuzz:
	@tools/deps.sh
	@tools/fuzz.sh 60

asan-test:
	@$(MAKE) --no-print-directory PRESET=asan test

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
