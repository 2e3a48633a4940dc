#!/usr/bin/python3
"""drift installed into an empty folder, used from another place, uninstalled.

- cmake --install with DESTDIR into an empty folder (prefix /usr) puts every
  file where it belongs: the programs executable, the icons each of its
  folder's size, the page beside DRIFT.COM in share/drift;
- the installed tree, moved elsewhere (away from the build and its page),
  runs: drift headless, drift --video with its video library from lib/drift
  (and a clear error once that is gone), drift-song on the installed song source, man on the
  installed page, and drift-pack --web with no --page writes the installed
  page with the data;
- the uninstall (packaging/uninstall.cmake) removes exactly what the install
  wrote and the folders it made: a folder that was there before stays, with
  a file of someone else's in it, and nothing else is left.

The build's own install lists (install_manifest.txt, install_made_dirs.txt)
are kept as they were. The page comes from the browser test's build (--page),
put beside the build's drift-pack as make web puts it; without it (no
Emscripten) the test is skipped (status 77).
"""

import argparse
import filecmp
import os
import shutil
import struct
import subprocess
import sys
import tempfile

APP = "io.github.driftproject.drift"
PAGE = ["index.html", "page.js", "sound-worklet.js", "drift.js", "drift.wasm", "intro.json"]
EXPECTED = (
    ["bin/drift", "bin/drift-song", "bin/drift-pack", "lib/drift/libdrift-video.so", "share/drift/DRIFT.COM",
     "share/drift/examples/document.txt", "share/drift/examples/message.txt", "share/drift/examples/song.dsong",
     "share/man/man1/drift.1.gz", "share/man/man1/drift-song.1.gz", "share/man/man1/drift-pack.1.gz",
     "share/bash-completion/completions/drift", "share/bash-completion/completions/drift-song",
     "share/bash-completion/completions/drift-pack", "share/zsh/vendor-completions/_drift",
     "share/applications/%s.desktop" % APP, "share/metainfo/%s.metainfo.xml" % APP,
     "share/icons/hicolor/scalable/apps/%s.svg" % APP, "share/doc/drift/copyright", "share/doc/drift/changelog.gz"]
    + ["share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, APP) for n in (16, 24, 32, 48, 64, 128, 256)]
    + ["share/drift/page/" + name for name in PAGE])
faults = []


def fail(message):
    faults.append(message)
    print("FAIL: " + message, file=sys.stderr)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def check_installed(usr):
    found = files_under(usr)
    if found != sorted(EXPECTED):
        fail("installed: %s more, %s missing" % (sorted(set(found) - set(EXPECTED)),
                                                 sorted(set(EXPECTED) - set(found))))
    for program in ("drift", "drift-song", "drift-pack"):
        if not os.access(os.path.join(usr, "bin", program), os.X_OK):
            fail("bin/%s is not executable" % program)
    for name in found:
        if name.endswith(".png") and "x" in name.split("/")[3]:
            side = int(name.split("/")[3].split("x")[0])
            if png_size(os.path.join(usr, name)) != (side, side):
                fail("%s is %dx%d" % ((name,) + png_size(os.path.join(usr, name))))
        mode = os.stat(os.path.join(usr, name)).st_mode & 0o777
        if mode != (0o755 if name.startswith("bin/") else 0o644):
            fail("%s has mode %o" % (name, mode))


def check_moved(usr, work):
    """The installed tree used from another place, with no source or build in its view."""
    moved = os.path.join(work, "elsewhere")
    shutil.copytree(usr, moved, symlinks=True)
    env = {"PATH": os.path.join(moved, "bin") + ":/usr/bin:/bin", "HOME": work, "LANG": "C.UTF-8"}
    runs = [
        ["drift", "--headless", "--frames", "10"],
        ["drift-song", "info", os.path.join(moved, "share/drift/examples/song.dsong")],
        ["drift-pack", "--web", "site", "--document", os.path.join(moved, "share/drift/examples/document.txt")],
        ["man", "-l", os.path.join(moved, "share/man/man1/drift.1.gz")],
    ]
    for command in runs:
        result = run(command, cwd=work, env=env)
        # --frames ends a run that has not ended with status 124.
        if result.returncode != (124 if command[0] == "drift" else 0):
            fail("%s: status %d: %s" % (" ".join(command), result.returncode, result.stderr.strip()))
    # --video loads drift's video library from bin/../lib/drift; without it,
    # drift says so and writes nothing.
    result = run(["drift", "--headless", "--frames", "10", "--video", "run.gif"], cwd=work, env=env)
    if result.returncode != 124 or not os.path.isfile(os.path.join(work, "run.gif")):
        fail("drift --video: status %d: %s" % (result.returncode, result.stderr.strip()))
    os.remove(os.path.join(moved, "lib", "drift", "libdrift-video.so"))
    result = run(["drift", "--headless", "--frames", "10", "--video", "none.gif"], cwd=work, env=env)
    if result.returncode != 2 or "libdrift-video.so" not in result.stderr or "not installed" not in result.stderr \
            or os.path.exists(os.path.join(work, "none.gif")):
        fail("drift --video without its library: status %d: %s" % (result.returncode, result.stderr.strip()))
    site = os.path.join(work, "site")
    for name in PAGE[:-1]:
        if not filecmp.cmp(os.path.join(site, name), os.path.join(moved, "share/drift/page", name), shallow=False):
            fail("drift-pack --web: site/%s is not the installed page's" % name)
    for name in ("document.bin", "song.bin", "intro.json"):
        if not os.path.isfile(os.path.join(site, name)):
            fail("drift-pack --web: site/%s missing" % name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--page", required=True)
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.page, "drift.wasm")):
        print("SKIPPED: no built page in %s (the browser test's build makes it; make deps installs Emscripten)"
              % args.page)
        return 77
    beside = os.path.join(args.build, "tools", "drift-pack", "page")
    shutil.rmtree(beside, ignore_errors=True)
    shutil.copytree(args.page, beside)

    lists = [os.path.join(args.build, name) for name in ("install_manifest.txt", "install_made_dirs.txt")]
    kept = {}
    for path in lists:
        if os.path.exists(path):
            with open(path, "rb") as f:
                kept[path] = f.read()
    work = tempfile.mkdtemp()
    try:
        stage = os.path.join(work, "stage")
        # Someone else's folder and file, there before the install.
        os.makedirs(os.path.join(stage, "usr", "share", "man", "man1"))
        open(os.path.join(stage, "usr", "share", "man", "man1", "other.1"), "w").close()
        env = dict(os.environ, DESTDIR=stage)
        result = run(["cmake", "--install", args.build, "--prefix", "/usr"], env=env)
        if result.returncode != 0:
            fail("cmake --install: status %d: %s" % (result.returncode, result.stderr.strip()))
            return 1
        usr = os.path.join(stage, "usr")
        os.remove(os.path.join(usr, "share", "man", "man1", "other.1"))
        check_installed(usr)
        open(os.path.join(usr, "share", "man", "man1", "other.1"), "w").close()
        check_moved(usr, work)

        result = run(["cmake", "-DMANIFEST=" + lists[0], "-DMADE_DIRS=" + lists[1],
                      "-P", os.path.join(args.source, "packaging", "uninstall.cmake")], env=env)
        if result.returncode != 0:
            fail("uninstall: status %d: %s" % (result.returncode, result.stderr.strip()))
        left = sorted(os.path.relpath(os.path.join(folder, name), stage)
                      for folder, folders, names in os.walk(stage) for name in folders + names)
        expected = ["usr", "usr/share", "usr/share/man", "usr/share/man/man1", "usr/share/man/man1/other.1"]
        if left != expected:
            fail("after the uninstall: %s; expected only the folder there before: %s" % (left, expected))
    finally:
        shutil.rmtree(work)
        for path in lists:
            if path in kept:
                with open(path, "wb") as f:
                    f.write(kept[path])
            elif os.path.exists(path):
                os.remove(path)
    if not faults:
        print("installed %d files, used from elsewhere, uninstalled to what was there before" % len(EXPECTED))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
