# Front door. `make run` starts the controller, `make test` runs every test.
# Each target installs what it needs and is missing first
# (scripts/install-deps.sh build|test|bench|fuzz).

BUILD      := build
TEST_BUILD := build/asan
JOBS       ?= $(shell nproc)
# A compiler cache, when the machine has one, lets several clones share builds.
CCACHE     := $(shell command -v ccache 2>/dev/null)
CMAKE_GEN  := cmake -G "Unix Makefiles" $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
MAKEFLAGS  += --no-print-directory

.PHONY: all deps build-deps build test run demo bench fuzz soak install package clean

all: build

# Everything any target needs.
deps:
	@bash scripts/install-deps.sh

build-deps:
	@bash scripts/install-deps.sh build

build: build-deps
	@$(CMAKE_GEN) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIBRANO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The test build: warnings as errors, AddressSanitizer and UBSan.
test:
	@bash scripts/install-deps.sh test
	@$(CMAKE_GEN) -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUIBRANO_SANITIZE=ON -DQUIBRANO_WERROR=ON >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)
	@ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS)

run: build
	@bash scripts/run.sh

demo: build
	@bash scripts/demo.sh

bench:
	@bash scripts/install-deps.sh bench
	@$(CMAKE_GEN) -S . -B build/bench-build -DCMAKE_BUILD_TYPE=Release -DQUIBRANO_TESTS=OFF -DQUIBRANO_BENCH=ON >/dev/null
	@cmake --build build/bench-build -j $(JOBS)
	@bash scripts/bench.sh

FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps.sh fuzz
	@CXX=clang++ $(CMAKE_GEN) -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIBRANO_TESTS=OFF -DQUIBRANO_FUZZ=ON >/dev/null
	@cmake --build build/fuzz -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh

SOAK_SECONDS ?= 900
soak: build
	@SOAK_SECONDS=$(SOAK_SECONDS) bash scripts/soak.sh

PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, built for the prefix /usr in its own folder; the .deb
# lands in build/package.
package: build-deps
	@$(CMAKE_GEN) -S . -B build/package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIBRANO_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build build/package -j $(JOBS)
	@cd build/package && cpack -G DEB
	@ls build/package/*.deb

clean:
	rm -rf $(BUILD)
