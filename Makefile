# Two entry points: `make run` (demo server with a sample volume; DEMO_LISTEN sets its address, default
# 127.0.0.1:8080) and `make test` (every test); `make fuzz` runs the fuzz targets for FUZZ_SECONDS each.
MAKEFLAGS += --no-print-directory
BUILD_DEBUG   := build/debug
BUILD_RELEASE := build/release
BUILD_FUZZ    := build/fuzz
FUZZ_SECONDS  ?= 60
JOBS          ?= $(shell nproc)

.PHONY: run test deps build-debug build-release bench fuzz format clean

deps:
	@scripts/install-deps

build-debug: deps
	@cmake -S . -B $(BUILD_DEBUG) -DCMAKE_BUILD_TYPE=Debug -DVELMOR_SANITIZE=ON -DVELMOR_BENCH=OFF -DVELMOR_WERROR=ON >/dev/null
	@cmake --build $(BUILD_DEBUG) -j $(JOBS)

build-release: deps
	@cmake -S . -B $(BUILD_RELEASE) -DCMAKE_BUILD_TYPE=Release -DVELMOR_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_RELEASE) -j $(JOBS)

test: build-debug
	@cd $(BUILD_DEBUG) && ctest --output-on-failure -j $(JOBS)

run: build-release
	@scripts/demo $(BUILD_RELEASE)/server/velmor-escrow $(BUILD_RELEASE)/client/seal_tool

bench: build-release
	@scripts/bench $(BUILD_RELEASE)

# libFuzzer with clang 14, AddressSanitizer and UBSan; fails when a target finds a defect. libFuzzer
# is in libclang-rt-14-dev, which clang-14 does not pull in.
fuzz:
	@scripts/install-deps clang-14 libclang-rt-14-dev
	@cmake --no-warn-unused-cli -S . -B $(BUILD_FUZZ) -DCMAKE_TOOLCHAIN_FILE=fuzz/toolchain.cmake -DCMAKE_BUILD_TYPE=Debug \
	  -DVELMOR_SANITIZE=ON -DVELMOR_FUZZ=ON -DVELMOR_TESTS=OFF -DVELMOR_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run $(BUILD_FUZZ)

# Applies .clang-format to every C++ source; .ci/run fails when a file differs from it.
format: deps
	@scripts/format

clean:
	rm -rf build
