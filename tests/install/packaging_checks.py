#!/usr/bin/python3
"""What drift installs beside its programs, checked against the programs.

One check a run (--check):
  man         every flag and command of each program's --help (drift-song's
              commands' too) is in its man page, and man and groff render
              the pages without a warning
  completion  bash loads the completion and registers all three programs;
              it completes every flag of --help, drift-song's commands and
              each command's flags, drift's key names after FRAME: in a key
              script, --encoding's names, and the files a flag takes
  desktop     desktop-file-validate and appstreamcli validate --no-net pass
              the desktop entry and the AppStream metadata without a warning
  readme-txt  README.TXT for DOS users is the source's text in code page 437,
              every line ended by CR LF, at most 79 columns wide
  version     each program's --version names the licences on its second line
"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

LICENCE = "MIT License; the VGA glyph table comes from Px IBM VGA8 by VileR, CC BY-SA 4.0"
faults = []


def fail(message):
    faults.append(message)
    print("FAIL: " + message, file=sys.stderr)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def section(text, title):
    """The lines of a --help section ("Options:") up to the next blank line."""
    lines = text.split("\n")
    if title not in lines:
        return []
    start = lines.index(title) + 1
    end = lines.index("", start) if "" in lines[start:] else len(lines)
    return lines[start:end]


def flags_of(help_text):
    """The flags named in the first column of --help's Options section."""
    flags = []
    for line in section(help_text, "Options:"):
        if line.startswith("  -"):
            first = re.split(r"\s{2,}", line.strip())[0]
            flags += re.findall(r"(?<![\w-])(--?[a-z][a-z0-9-]*)", first)
    return flags


def commands_of(help_text):
    return [line.split()[0] for line in section(help_text, "Commands:") if line.startswith("  ") and line.strip()]


def key_names(help_text):
    """The key names drift --help lists, with the other names it accepts."""
    lines = help_text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("Key names"))
    names = []
    heading = " ".join(lines[start:start + 3])
    also = re.search(r"also ([^)]*)\)", heading)
    names += [n.strip() for n in also.group(1).split(",")]
    body = start + 1
    while not lines[body].startswith("  "):
        body += 1
    while body < len(lines) and lines[body].startswith("  "):
        names += lines[body].split()
        body += 1
    return names


def helps(programs):
    """(program, command or None, --help text) for every program and command."""
    out = []
    for name, path in programs.items():
        text = run([path, "--help"]).stdout
        out.append((name, None, text))
        for command in commands_of(text):
            out.append((name, command, run([path, command, "--help"]).stdout))
    return out


def check_man(args, programs):
    for name, command, text in helps(programs):
        page = os.path.join(args.man_dir, name + ".1.gz")
        if command is None:
            rendered = run(["man", "--warnings", "-l", page], env=dict(os.environ, MANWIDTH="120", LANG="C.UTF-8",
                                                                        MAN_KEEP_FORMATTING=""))
            if rendered.returncode != 0 or rendered.stderr:
                fail("%s: man --warnings -l: status %d: %s" % (page, rendered.returncode, rendered.stderr.strip()))
            with gzip.open(page, "rb") as f:
                groff = subprocess.run(["groff", "-ww", "-z", "-man"], input=f.read(), stderr=subprocess.PIPE)
            if groff.returncode != 0 or groff.stderr:
                fail("%s: groff -ww: %s" % (page, groff.stderr.decode().strip()))
            # Hyphens as typed, words broken at a line's end joined again.
            shown = re.sub(r"[\u2010\u2011\u2212]", "-", rendered.stdout)
            shown = re.sub(r"(\w)-\n\s*(\w)", r"\1\2", shown)
        words = set(re.findall(r"(?<![\w-])(--?[a-z][a-z0-9-]*)", shown)) | set(re.findall(r"\b[a-z]+\b", shown))
        named = flags_of(text) + ([command] if command else [])
        if not named:
            fail("%s %s --help: no flags found" % (name, command or ""))
        for word in named:
            if word not in words:
                fail("%s.1 does not name %s (from %s%s --help)" % (name, word, name, " " + command if command else ""))
    print("man pages: every flag and command of --help named, rendered without warnings")


COMPLETE = r'''
source "$1" || exit 3
complete -p drift drift-song drift-pack >/dev/null || exit 4
line=$2
COMP_LINE=$line
COMP_POINT=${#line}
read -ra COMP_WORDS <<< "$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
function=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+) .*/\1/')
"$function"
printf '%s\n' "${COMPREPLY[@]}"
'''


def complete(args, line, cwd):
    result = run(["bash", "--norc", "-c", COMPLETE, "complete", args.completion, line], cwd=cwd)
    if result.returncode != 0:
        fail("bash: the completion does not load or register drift, drift-song and drift-pack (status %d): %s"
             % (result.returncode, result.stderr.strip()))
        return set()
    return {reply for reply in result.stdout.split("\n") if reply}


def check_completion(args, programs):
    work = tempfile.mkdtemp()
    try:
        for name in ("tune.dsong", "shot.png", "SHOT2.PNG", "run.wav", "doc.txt"):
            open(os.path.join(work, name), "w").close()
        os.mkdir(os.path.join(work, "folder"))
        drift_help = run([programs["drift"], "--help"]).stdout
        encodings = re.search(r"--encoding NAME:\{([^}]*)\}", drift_help).group(1).split(",")
        cases = []  # (line, the replies expected)
        for name, command, text in helps(programs):
            line = name + (" " + command if command else "") + " -"
            cases.append((line, set(flags_of(text))))
            if command is None and commands_of(text):
                cases.append((name + " ", set(commands_of(text))))
        cases += [
            # bash takes the word as typed up to its last ':' (COMP_WORDBREAKS).
            ("drift --keys 40:", set(key_names(drift_help))),
            ('drift --keys "1:pgdn+ 300:pg', {"pgup", "pgdn"}),
            ("drift --encoding ", set(encodings)),
            ("drift-pack --encoding ", set(encodings)),
            ("drift --screenshot 30:", {"shot.png", "SHOT2.PNG", "folder/"}),
            ("drift --wav ", {"run.wav", "folder/"}),
            ("drift-song compile ", {"tune.dsong", "folder/"}),
            ("drift-song roll -o ", {"shot.png", "SHOT2.PNG", "folder/"}),
            ("drift-pack --web ", {"folder/"}),
            ("drift-song ren", {"render"}),
        ]
        for line, expected in cases:
            got = complete(args, line, work)
            if got != expected:
                fail("bash completion of %r: %s; expected %s" % (line, sorted(got), sorted(expected)))
    finally:
        shutil.rmtree(work)
    if shutil.which("zsh"):
        zsh = run(["zsh", "-n", args.zsh_completion])
        if zsh.returncode != 0:
            fail("zsh -n %s: %s" % (args.zsh_completion, zsh.stderr.strip()))
    print("completion: bash completes every flag, command, key name and encoding, and files by extension")


def check_desktop(args):
    for command in (["desktop-file-validate", args.desktop], ["appstreamcli", "validate", "--no-net", args.metainfo]):
        if not shutil.which(command[0]):
            print("SKIPPED: %s is missing (make deps installs it)" % command[0])
            return 77
        result = run(command)
        # appstreamcli's "I:" lines are information, not faults.
        said = [line for line in (result.stdout + result.stderr).split("\n") if re.match(r"^[EW]: ", line)]
        if result.returncode != 0 or said or (command[0] == "desktop-file-validate" and result.stdout.strip()):
            fail("%s: status %d\n%s%s" % (" ".join(command), result.returncode, result.stdout, result.stderr))
    print("desktop entry and AppStream metadata valid")
    return 0


def check_readme_txt(args):
    with open(args.readme_txt, "rb") as f:
        data = f.read()
    with open(args.readme_source, encoding="utf-8") as f:
        source = f.read()
    if not data.endswith(b"\r\n"):
        fail("README.TXT does not end with CR LF")
    lines = data.split(b"\r\n")[:-1]
    for number, line in enumerate(lines, 1):
        if b"\r" in line or b"\n" in line:
            fail("README.TXT:%d: a line end other than CR LF" % number)
        if len(line) > 79:
            fail("README.TXT:%d: %d columns, more than 79" % (number, len(line)))
        if any(b < 0x20 or b == 0x7F for b in line):
            fail("README.TXT:%d: a control byte" % number)
    expected = [line.rstrip(" ") for line in source.split("\n")[:-1]]
    shown = [line.decode("cp437") for line in lines]
    if shown != expected:
        first = next((i for i, (a, b) in enumerate(zip(shown, expected)) if a != b), min(len(shown), len(expected)))
        fail("README.TXT read as code page 437 differs from its source at line %d" % (first + 1))
    if not any(b >= 0x80 for b in data):
        fail("README.TXT holds no code page 437 graphics: is it converted?")
    print("README.TXT: %d lines of code page 437, CR LF, at most 79 columns" % len(lines))


def check_version(programs):
    for name, path in programs.items():
        out = run([path, "--version"]).stdout.split("\n")
        if not out[0].startswith(name + " ") or len(out) < 2 or out[1] != LICENCE:
            fail("%s --version: %r; expected its name and version, then %r" % (name, out[:2], LICENCE))
    print("--version: each program names the licences")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", required=True, choices=["man", "completion", "desktop", "readme-txt", "version"])
    parser.add_argument("--drift", required=True)
    parser.add_argument("--drift-song", required=True)
    parser.add_argument("--drift-pack", required=True)
    parser.add_argument("--man-dir")
    parser.add_argument("--completion")
    parser.add_argument("--zsh-completion")
    parser.add_argument("--desktop")
    parser.add_argument("--metainfo")
    parser.add_argument("--readme-txt")
    parser.add_argument("--readme-source")
    args = parser.parse_args()
    programs = {"drift": args.drift, "drift-song": args.drift_song, "drift-pack": args.drift_pack}
    status = 0
    if args.check == "man":
        check_man(args, programs)
    elif args.check == "completion":
        check_completion(args, programs)
    elif args.check == "desktop":
        status = check_desktop(args)
    elif args.check == "readme-txt":
        check_readme_txt(args)
    else:
        check_version(programs)
    return 1 if faults else status


if __name__ == "__main__":
    sys.exit(main())
