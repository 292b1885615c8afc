# User-facing targets. Each build folder is configured once; later runs only build what changed.
NPROC := $(shell nproc)
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: run first-run test tsan bench deps build-release build-asan build-tsan clean

deps:
	@bash scripts/install-deps.sh

build/release/build.ninja:
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DBRELLWICK_TESTS=OFF -DBRELLWICK_BENCH=ON

build/asan/build.ninja:
	cmake -S . -B build/asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DBRELLWICK_SANITIZE=ON

build/tsan/build.ninja:
	cmake -S . -B build/tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DBRELLWICK_TSAN=ON

build-release: deps build/release/build.ninja
	cmake --build build/release --target brellwick

build-asan: deps build/asan/build.ninja
	cmake --build build/asan

build-tsan: deps build/tsan/build.ninja
	cmake --build build/tsan

run: build-release
	./build/release/brellwick

# A new user's first run on a virtual desktop, checked step by step (screenshots in build/screenshots).
first-run: deps
	bash scripts/first-run.sh

test: build-asan
	cd build/asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j$(NPROC)

# The tests under ThreadSanitizer; not part of make test.
tsan: build-tsan
	cd build/tsan && QT_QPA_PLATFORM=offscreen \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/support/tsan.supp" \
	  ctest --output-on-failure --no-tests=error -j$(NPROC)

bench: deps build/release/build.ninja
	cmake --build build/release
	bash scripts/run-benchmarks.sh build/release

clean:
	rm -rf build
