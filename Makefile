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
            sox dosbox xvfb xdotool x11-utils openbox emscripten binaryen chromium python3-websocket

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build run dos web web-serve test bench clean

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

# The web page (src/web): Emscripten builds it in WEB_DIR, and the page's
# files land in WEB_DIR/page. The build-time generators come from BUILD_DIR.
# Emscripten's tools need Debian's node modules (NODE_PATH).
WEB_DIR ?= build-web
WEB_PORT ?= 8000
WEB_ENV := NODE_PATH=/usr/share/nodejs
web: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target mkfont mkdocblock songc
	@if [ ! -f $(WEB_DIR)/CMakeCache.txt ] || [ -n "$(strip $(CMAKE_ARGS))" ]; then \
	  echo emcmake cmake -S . -B $(WEB_DIR) -DDRIFT_BUILD_WEB=ON ...; \
	  $(WEB_ENV) emcmake cmake -S . -B $(WEB_DIR) -DCMAKE_BUILD_TYPE=Release -DDRIFT_BUILD_WEB=ON \
	    -DDRIFT_NATIVE_BUILD_DIR=$(abspath $(BUILD_DIR)) $(CMAKE_ARGS); \
	fi
	$(WEB_ENV) cmake --build $(WEB_DIR) -j $(JOBS)
	@# drift-pack --web finds the page beside itself (or installed in ../share/drift/page).
	@mkdir -p $(BUILD_DIR)/tools/drift-pack && rm -rf $(BUILD_DIR)/tools/drift-pack/page && \
	  cp -r $(WEB_DIR)/page $(BUILD_DIR)/tools/drift-pack/page
	@echo "The page: $(WEB_DIR)/page (make web-serve serves it; drift-pack --web finds a copy beside itself)"

web-serve: web
	@echo "drift's page: http://127.0.0.1:$(WEB_PORT)/ (Ctrl+C stops)"
	python3 -m http.server --bind 127.0.0.1 --directory $(WEB_DIR)/page $(WEB_PORT)

# --timeout: the limit of any test that does not set its own (they all do).
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

bench: build
	$(BUILD_DIR)/bench/drift_bench

clean:
	rm -rf $(BUILD_DIR) $(WEB_DIR)
