# The two commands of the README: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean

deps:
	@tools/install-deps

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS)

# The window where there is a display; without one, a measurement of the home folder instead.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		./build/velmora; \
	else \
		echo "make run: kein Bildschirm (DISPLAY und WAYLAND_DISPLAY leer), Messung ohne Fenster im Home-Ordner"; \
		./build/velmora --bench "$$HOME" --size 1024; \
	fi

test: deps
	tools/run-tests

bench: build
	bench/compare-fio --tmpfs 1024 3

clean:
	rm -rf build build-asan build-tsan
