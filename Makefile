# Top-level entry points. Each installs the Debian packages it needs that are
# missing (and no others), configures, builds what it needs, and then runs or
# tests:
#   make run            drift in a window: the compiler and drift's libraries
#   make test           everything built, every test passed: also the test
#                       tools (GoogleTest, Xvfb, DOSBox, Emscripten, Chromium)
#   make dos            DRIFT.COM and FRAMECST.COM
#   make web            the web page (Emscripten)
#   make test-sanitize  the unit and tools tests built with the address and
#                       undefined-behaviour sanitizers, in build-sanitize/ (CI)
#   make bench          the benchmarks
#   make install        drift, drift-song, drift-pack and what goes with them
#                       (PREFIX=/usr/local, DESTDIR=); make uninstall
#   make deb            build/deb/drift_VERSION_amd64.deb, checked by lintian
#   make dist           dist/drift-VERSION/ and its .zip: DRIFT.COM, the page,
#                       README.TXT for DOS users
# `make -n TARGET` shows, among the rest, the packages TARGET would install.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Further CMake options, e.g. CMAKE_ARGS=-DDRIFT_WERROR=OFF. When given, they
# are applied to an existing build folder as well.
CMAKE_ARGS ?=

# The build shows its progress, warnings and errors, not make's "Entering
# directory" lines (this reaches the makes that CMake runs, too).
MAKEFLAGS += --no-print-directory

# Debian packages, by what needs them.
# The compiler and drift's libraries, with those of the generators the build
# runs (mkfont: FreeType and the PC font): a build of drift and DRIFT.COM.
# scdoc writes the man pages; FFmpeg's libraries make drift --video's files
# (their -dev packages bring the run-time libraries with them).
BUILD_PACKAGES := cmake make g++ pkg-config libsdl2-dev libcli11-dev libpng-dev libfreetype-dev fonts-pc \
                  libsoxr-dev libsndfile1-dev zlib1g-dev scdoc \
                  libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavutil-dev
# The web page's toolchain.
WEB_PACKAGES := emscripten binaryen
# The test suites and benchmarks, and what the unit and tools tests run.
# The install tests check the man pages (man-db), the desktop entry
# (desktop-file-utils) and the AppStream metadata (appstream); ffprobe and
# ffmpeg (ffmpeg) read drift --video's files back; ansilove draws art files for the
# comparison with drift's pictures of them (tests/document/art_reference.py).
CHECK_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev python3 sox man-db desktop-file-utils appstream ffmpeg \
                  ansilove
# What the window's, DOSBox's and the web page's tests run.
# The Debian package: dpkg-shlibdeps (dpkg-dev, file) for its dependencies,
# lintian to check it.
DEB_PACKAGES := dpkg-dev file lintian
END_TO_END_PACKAGES := xvfb xdotool x11-utils openbox dosbox chromium python3-websocket $(WEB_PACKAGES)

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Warnings are errors in every build the Makefile configures (and so in CI,
# which runs `make test`); CMAKE_ARGS=-DDRIFT_WERROR=OFF turns that off.
CMAKE_CONFIGURE := cmake -S . -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DDRIFT_WERROR=ON

.PHONY: all deps deps-build deps-web deps-check deps-deb configure configure-all build run dos web web-serve test \
        test-sanitize bench install uninstall deb dist clean

all: build

# $(call install_missing,PACKAGES): installs those of PACKAGES not installed.
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

deps-build:
	$(call install_missing,$(BUILD_PACKAGES))
deps-web:
	$(call install_missing,$(BUILD_PACKAGES) $(WEB_PACKAGES))
deps-check:
	$(call install_missing,$(BUILD_PACKAGES) $(CHECK_PACKAGES))
deps-deb:
	$(call install_missing,$(BUILD_PACKAGES) $(WEB_PACKAGES) $(DEB_PACKAGES))
# Everything any target needs.
deps:
	$(call install_missing,$(BUILD_PACKAGES) $(CHECK_PACKAGES) $(END_TO_END_PACKAGES) $(DEB_PACKAGES))

# The build folder: a new one is configured for the program alone (no tests,
# no benchmarks), which configure-all turns on when a target needs them.
configure: deps-build
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  set -x; $(CMAKE_CONFIGURE) -B $(BUILD_DIR) -DDRIFT_BUILD_TESTS=OFF -DDRIFT_BUILD_BENCH=OFF $(CMAKE_ARGS); \
	elif [ -n "$(strip $(CMAKE_ARGS))" ]; then \
	  set -x; $(CMAKE_CONFIGURE) -B $(BUILD_DIR) $(CMAKE_ARGS); \
	fi

configure-all: deps-check
	@if [ -n "$(strip $(CMAKE_ARGS))" ] || \
	    ! grep -qx 'DRIFT_BUILD_TESTS:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt 2>/dev/null || \
	    ! grep -qx 'DRIFT_BUILD_BENCH:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt; then \
	  set -x; $(CMAKE_CONFIGURE) -B $(BUILD_DIR) -DDRIFT_BUILD_TESTS=ON -DDRIFT_BUILD_BENCH=ON $(CMAKE_ARGS); \
	fi

build: configure-all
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
web: deps-web configure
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

# Installed: bin/drift, drift-song, drift-pack; share/drift (DRIFT.COM, the
# page when make web has built it, the document and song sources); man pages,
# completions, the desktop entry and its icon (packaging/README.md).
# DESTDIR=/tmp/stage installs under a staging folder; make uninstall removes
# what the last install wrote (install_manifest.txt) and the folders it made.
PREFIX ?= /usr/local
install: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD_DIR) --target uninstall

# The page for the package and the release folder is built where the browser
# test's build puts it, so that after make test it costs nothing more.
PACK_WEB_DIR ?= $(BUILD_DIR)/web
DEB_LINTIAN_FLAGS ?= --fail-on error --display-info

# The Debian package, with the page: build/deb/drift_VERSION_amd64.deb.
deb: deps-deb
	$(MAKE) web WEB_DIR=$(PACK_WEB_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@cp $(BUILD_DIR)/install_manifest.txt $(BUILD_DIR)/install_manifest.keep 2>/dev/null || true
	cd $(BUILD_DIR) && cpack -G DEB
	@# CPack's own install writes its list over that of make install: make uninstall needs the latter.
	@if [ -f $(BUILD_DIR)/install_manifest.keep ]; then mv $(BUILD_DIR)/install_manifest.keep $(BUILD_DIR)/install_manifest.txt; \
	  else rm -f $(BUILD_DIR)/install_manifest.txt; fi
	lintian $(DEB_LINTIAN_FLAGS) $(BUILD_DIR)/deb/drift_*_amd64.deb
	@ls $(BUILD_DIR)/deb/drift_*_amd64.deb

# The release folder: dist/drift-VERSION/ (DRIFT.COM, the page, README.TXT,
# LICENSE, the document and song sources) and dist/drift-VERSION.zip.
DIST_DIR ?= dist
dist: deps-web
	$(MAKE) web WEB_DIR=$(PACK_WEB_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target drift_com drift_readme_txt mkdostext
	cmake -DBUILD_DIR=$(abspath $(BUILD_DIR)) -DSOURCE_DIR=$(CURDIR) -DDIST_DIR=$(abspath $(DIST_DIR)) \
	  -P packaging/dist.cmake

# --timeout: the limit of any test that does not set its own (they all do).
test: deps build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

# The unit and tools tests (CTest labels; tests/README.md) built with ASan and
# UBSan, the first finding ending the test; the DOS code stays as it is.
# Warnings are the plain build's to stop: the sanitizers' instrumentation
# gives GCC's flow-based warnings false alarms (-Wstringop-overflow).
test-sanitize: deps-check
	@if [ ! -f $(SANITIZE_DIR)/CMakeCache.txt ] || [ -n "$(strip $(CMAKE_ARGS))" ]; then \
	  set -x; $(CMAKE_CONFIGURE) -B $(SANITIZE_DIR) -DDRIFT_WERROR=OFF -DDRIFT_SANITIZE=ON -DDRIFT_BUILD_BENCH=OFF \
	    $(CMAKE_ARGS); \
	fi
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ctest --test-dir $(SANITIZE_DIR) -L 'unit|tools' --output-on-failure -j $(JOBS) --timeout 300

bench: build
	$(BUILD_DIR)/bench/drift_bench

clean:
	rm -rf $(BUILD_DIR) $(WEB_DIR) $(SANITIZE_DIR) $(DIST_DIR)
