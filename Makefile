# The two commands of the README: `make run` and `make test`. Both install what is missing first:
# `make run` only what building and running need, `make test` the test tools as well.
JOBS ?= $(shell nproc)

.PHONY: deps deps-test build run test deb bench clean

deps:
	@tools/install-deps

deps-test:
	@tools/install-deps --test

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=OFF -DBUILD_TESTING=OFF
	cmake --build build -j$(JOBS)

# The window where there is a display; without one, a measurement of the home folder instead.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		./build/velmora; \
	else \
		echo "make run: kein Bildschirm (DISPLAY und WAYLAND_DISPLAY leer), Messung ohne Fenster im Home-Ordner"; \
		./build/velmora --bench "$$HOME" --size 1024; \
	fi

test: deps-test
	tools/run-tests

# The Debian package, from a build of its own with Debian's hardening flags and without tests.
deb: deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	CFLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF
	cmake --build build-deb -j$(JOBS)
	cd build-deb && cpack -G DEB
	@ls -l build-deb/velmora_*.deb

bench: deps-test build
	bench/compare-fio --tmpfs 1024

clean:
	rm -rf build build-asan build-tsan build-release build-deb
