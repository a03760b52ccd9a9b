# The two commands of the README: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean

deps:
	@tools/install-deps

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=OFF
	cmake --build build -j$(JOBS)

run: build
	./build/velmora --bench "$$HOME" --size 1024

test: deps
	tools/run-tests

bench: build
	bench/compare-fio --tmpfs 1024

clean:
	rm -rf build build-asan build-tsan build-release
