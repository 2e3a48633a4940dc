#!/usr/bin/python3
"""Builds drift's web page for the browser test (a CTest fixture).

Configures (once) and builds the page with Emscripten in --web-build, with the
generators (mkfont, mkdocblock, songc) of the native build folder, so that
every test run checks the page of the sources as they are; the page's files
land in --web-build/page. Exit status 77 (CTest: skipped) when Emscripten is
missing; make deps installs it.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

SKIP = 77


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--native-build", required=True)
    parser.add_argument("--web-build", required=True)
    parser.add_argument("--werror", action="store_true")
    args = parser.parse_args()

    if not shutil.which("emcmake"):
        print("SKIPPED: the web page needs Emscripten (make deps installs it)")
        return SKIP
    # Emscripten's tools need Debian's node modules.
    env = dict(os.environ, NODE_PATH="/usr/share/nodejs")
    if not os.path.exists(os.path.join(args.web_build, "CMakeCache.txt")):
        configure = ["emcmake", "cmake", "-S", args.source, "-B", args.web_build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DDRIFT_BUILD_WEB=ON", "-DDRIFT_NATIVE_BUILD_DIR=" + args.native_build]
        if args.werror:
            configure.append("-DDRIFT_WERROR=ON")
        subprocess.run(configure, env=env, check=True, stdout=subprocess.DEVNULL)
    started = time.monotonic()
    subprocess.run(["cmake", "--build", args.web_build, "-j", "2"], env=env, check=True, stdout=subprocess.DEVNULL)
    print("web build: %.1f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
