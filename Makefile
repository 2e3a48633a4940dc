# Top-level entry points. `make run` and `make test` install what is missing
# (Debian packages), configure, build, and then run or test. `make run` builds
# only the program; `make test` and `make build` build everything.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Further CMake options, e.g. CMAKE_ARGS=-DDRIFT_WERROR=ON (as CI does). When
# given, they are applied to an existing build folder as well.
CMAKE_ARGS ?=

# Debian packages the build and the tests need.
PACKAGES := cmake make g++ pkg-config libsdl2-dev libcli11-dev libpng-dev libfreetype-dev \
            fonts-pc libgtest-dev libgmock-dev libbenchmark-dev python3 libsoxr-dev libsndfile1-dev zlib1g-dev \
            sox dosbox xvfb xdotool x11-utils openbox

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build run dos test bench clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ] || [ -n "$(strip $(CMAKE_ARGS))" ]; then \
	  echo cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS); \
	  cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target drift
	$(BUILD_DIR)/src/host/drift $(ARGS)

# DRIFT.COM, the program for DOS (needs a 386 or later), and FRAMECST.COM
# beside it, which measures a frame's cost: README, "DOS".
dos: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target drift_com drift_framecost
	@for f in DRIFT.COM FRAMECST.COM; do \
	  echo "$(BUILD_DIR)/src/platform/dos/$$f: $$(stat -c %s $(BUILD_DIR)/src/platform/dos/$$f) bytes"; \
	done

# --timeout: the limit of any test that does not set its own (they all do).
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

bench: build
	$(BUILD_DIR)/bench/drift_bench

clean:
	rm -rf $(BUILD_DIR)
