#!/usr/bin/python3
"""Which folder may include which: every #include against src/README.md's table.

The table ("What each folder may include") names, for each folder of src/,
the folders whose headers its files may include besides its own, and whether
its standard headers must be freestanding ones. Outside src/: tools, the
benchmarks and data/'s generators include any folder of src/ but host/ and
web/ (and a tool no other tool's folder but tools/songsound/); the tests
include any folder of src/ and each other's rigs, but host/ and web/ only from
their own tests. A quoted include is resolved as the compiler does: beside the
file first, then by its path among the sources. Each include that breaks the
table is printed with its file, line and the rule; the exit status is 1 then.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".S")
SCANNED = ("src", "tools", "tests", "bench", "data")
# The standard headers a freestanding implementation has (C++20, and the C
# headers it takes over): what the DOS build can compile.
FREESTANDING = {
    "cstddef", "cfloat", "climits", "cstdint", "cstdlib", "cstdarg", "limits", "version", "new", "typeinfo",
    "source_location", "exception", "initializer_list", "compare", "coroutine", "concepts", "type_traits", "bit",
    "atomic", "stddef.h", "stdint.h", "limits.h", "float.h", "stdarg.h", "stdbool.h", "stdalign.h", "iso646.h",
}
# Outside src/, by the first folder of the path: the src/ folders it may not
# include (the tests: all but their own area's), and the tools/ folders it may.
SHARED_TOOL_LIBRARIES = {"tools/songsound"}


class Rules:
    def __init__(self, readme):
        self.allowed = {}        # src folder ("src/machine") -> folders it may include
        self.freestanding = set()
        rows = self.table_rows(readme)
        folders = [f for left, _ in rows for f in self.names(left)]
        for left, right in rows:
            if right.strip().startswith("every folder here but"):
                targets = set(folders) - set(self.names(right))
            elif right.strip() == "nothing":
                targets = set()
            else:
                targets = set(self.names(right))
                if "each other" in right:  # the row's folders include one another
                    targets |= set(self.names(left))
            for folder in self.names(left):
                unknown = targets - set(folders)
                if unknown:
                    raise SystemExit("%s: the row of %s names %s, which has no row" % (readme, folder, sorted(unknown)))
                self.allowed[folder] = targets
                if "freestanding only" in right:
                    self.freestanding.add(folder)

    @staticmethod
    def table_rows(readme):
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        section = text.split("## What each folder may include", 1)
        if len(section) != 2:
            raise SystemExit(readme + ": no section 'What each folder may include'")
        rows = []
        for line in section[1].splitlines():
            cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
            if len(cells) == 2 and "`" in cells[0]:
                rows.append((cells[0], cells[1]))
        if not rows:
            raise SystemExit(readme + ": the section 'What each folder may include' has no table")
        return rows

    @staticmethod
    def names(cell):
        """The folders named in a cell: `machine/opl2/` is src/machine/opl2."""
        return ["src/" + name.rstrip("/") for name in re.findall(r"`([a-z0-9_]+(?:/[a-z0-9_]+)*)/`", cell)]

    def src_folder(self, path):
        """The table's folder of a file under src/: the deepest row that holds it."""
        best = None
        for folder in self.allowed:
            if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
                best = folder
        return best

    def area(self, path):
        """A file's folder: a row of the table, or tools/X, tests/X, bench, data."""
        parts = path.split("/")
        if parts[0] == "src":
            return self.src_folder(path)
        if parts[0] in ("tools", "tests") and len(parts) > 2:
            return "/".join(parts[:2])
        return parts[0]

    def broken(self, source, target):
        """Why source's folder may not include target's folder, or None."""
        if source == target:
            return None
        if source.startswith("src/"):
            if target in self.allowed[source]:
                return None
            if not target.startswith("src/"):
                return "nothing in src/ includes tools/ or tests/"
            return "src/README.md: %s/ may include %s" % (
                source[4:], ", ".join(sorted(f[4:] + "/" for f in self.allowed[source] - {source})) or "nothing")
        top = source.split("/")[0]
        if target in ("src/host", "src/web"):
            return None if source == "tests/" + target[4:] else target + "/ is included only by its own tests"
        if target.startswith("src/"):
            return None
        if target in SHARED_TOOL_LIBRARIES:
            return None
        if top == "tests" and target.startswith("tests/"):
            return None  # the rigs of other test areas
        return "%s may not include %s (outside src/: src/ and %s)" % (
            source, target, ", ".join(sorted(SHARED_TOOL_LIBRARIES)))


INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^>"]+)[>"]')


def sources(root):
    found = []
    for top in SCANNED:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the source tree")
    args = parser.parse_args()

    rules = Rules(os.path.join(args.source, "src", "README.md"))
    files = sources(args.source)
    known = set(files)
    faults = []
    for path in files:
        area = rules.area(path)
        if area is None:
            faults.append("%s: its folder has no row in src/README.md's table 'What each folder may include'" % path)
            continue
        with open(os.path.join(args.source, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, name = match.groups()
            where = "%s:%d: #include %s" % (path, number, kind + name + (">" if kind == "<" else '"'))
            if kind == "<":
                if area in rules.freestanding and name not in FREESTANDING:
                    faults.append("%s: %s/ may include only freestanding standard headers" % (where, area))
                continue
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
            targets = [beside] if beside in known else [f for f in files if f.endswith("/" + name)]
            if not targets:
                faults.append("%s: no such header among the sources" % where)
                continue
            # Two headers of that name: the include passes when either may be included.
            reasons = [rules.broken(area, rules.area(t)) if rules.area(t) else
                       "%s: its folder has no row in src/README.md's table" % t for t in targets]
            if all(reasons):
                faults.append("%s: %s" % (where, reasons[0]))
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print("%d files: every include keeps to src/README.md's table (%d folders)" % (len(files), len(rules.allowed)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
