# Two entry points: `make run` (demo server) and `make test` (every test).
MAKEFLAGS += --no-print-directory
BUILD_DEBUG   := build/debug
BUILD_RELEASE := build/release
JOBS          ?= $(shell nproc)

.PHONY: run test deps build-debug build-release bench clean

deps:
	@scripts/install-deps

build-debug: deps
	@cmake -S . -B $(BUILD_DEBUG) -DCMAKE_BUILD_TYPE=Debug -DVELMOR_SANITIZE=ON -DVELMOR_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_DEBUG) -j $(JOBS)

build-release: deps
	@cmake -S . -B $(BUILD_RELEASE) -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_RELEASE) -j $(JOBS)

test: build-debug
	@cd $(BUILD_DEBUG) && ctest --output-on-failure -j $(JOBS)

run: build-release
	@scripts/demo $(BUILD_RELEASE)/server/velmor-escrow

bench: build-release
	@scripts/bench $(BUILD_RELEASE)

clean:
	rm -rf build
