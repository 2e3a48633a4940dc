#!/usr/bin/python3
"""Each Makefile target installs what it needs and no more.

`make -n TARGET` (a dry run) shows the packages TARGET would install: `make
run`, `make dos`, `make web`, `make install` and `make dist` none of the test
tools (`make run` and `make install` not even Emscripten's 800 MB or
Chromium), none but `make deb` the Debian package's tools, and `make test`
every package there is.
"""

import argparse
import re
import subprocess
import sys

TEST_ONLY = {"libgtest-dev", "libgmock-dev", "libbenchmark-dev", "sox", "ffmpeg", "xvfb", "xdotool", "x11-utils",
             "openbox", "dosbox", "chromium", "python3-websocket", "man-db", "desktop-file-utils", "appstream",
             "ansilove"}
WEB = {"emscripten", "binaryen"}
# The Debian package's tools: make deb's alone (and make test's, which installs everything).
DEB = {"dpkg-dev", "file", "lintian"}
EXPECTED_ABSENT = {"run": TEST_ONLY | WEB | DEB, "dos": TEST_ONLY | WEB | DEB, "web": TEST_ONLY | DEB,
                   "test-sanitize": WEB | DEB, "install": TEST_ONLY | WEB | DEB, "deb": TEST_ONLY,
                   "dist": TEST_ONLY | DEB}


def packages(source, target):
    dry = subprocess.run(["make", "-n", "-C", source, target, "BUILD_DIR=/nonexistent"], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    return {p for loop in re.findall(r"for p in ([^;]*);", dry) for p in loop.split()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    faults = []
    everything = packages(args.source, "test")
    missing = (TEST_ONLY | WEB | DEB) - everything
    if missing:
        faults.append("make test does not install %s" % sorted(missing))
    for target, absent in sorted(EXPECTED_ABSENT.items()):
        found = packages(args.source, target)
        if not found:
            faults.append("make -n %s shows no package list" % target)
        extra = found & absent
        if extra:
            faults.append("make %s installs %s, which it does not need" % (target, sorted(extra)))
        if found - everything:
            faults.append("make %s installs %s, which make test does not" % (target, sorted(found - everything)))
        print("make %s: %s" % (target, " ".join(sorted(found))))
    for fault in faults:
        print("FAIL: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
