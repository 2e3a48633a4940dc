#!/usr/bin/python3
"""Every CTest test's command line is whole: no empty argument.

A generator expression that comes out empty ($<$<BOOL:...>:--flag> with the
option off) leaves an empty "" argument, which the test's own argument parser
then refuses, so that the test fails in one configuration only. Reads the
tests of --build (ctest --show-only=json-v1).
"""

import argparse
import json
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    listing = subprocess.run([args.ctest, "--test-dir", args.build, "--show-only=json-v1"], stdout=subprocess.PIPE,
                             check=True).stdout
    tests = json.loads(listing)["tests"]
    broken = [t["name"] for t in tests if any(argument == "" for argument in t.get("command", []))]
    for name in broken:
        print("%s: its command has an empty argument" % name, file=sys.stderr)
    if broken:
        return 1
    print("%d tests: no command has an empty argument" % len(tests))
    return 0


if __name__ == "__main__":
    sys.exit(main())
