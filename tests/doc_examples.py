#!/usr/bin/env python3
"""Runs the examples of the Markdown documentation and compares what they print to what is shown.

    doc_examples.py BUILD_DIR SOURCE_DIR FILE.md...

An example is a fenced block right after one of these comments (a blank line between is allowed):

    <!-- example -->               the block's lines that begin "$ " are commands (a line ending
                                   in a backslash goes on in the next one), the lines after each
                                   command, up to the next one, what it prints
    <!-- example: COMMAND -->      the whole block is what COMMAND prints

The commands of a file run one after another in a scratch folder of their own, through bash,
standard error joined to standard output, each given the exit status of the one before (for
`echo $?`). The folder holds what the documents name from the repository: `build/plain` (the
build folder given), `tools`, `scenarios`, `bench`, `scripts`, and `sim.sh`, which there runs the
built gc1sim with its arguments, as ./sim.sh does once it has built it; what the examples write
(replay.gc1, a lab, a store) is written there.

What cannot repeat is normalised on both sides before they are compared:
  - a time in milliseconds with a fraction (gc1sim's `5957.617 ms`) becomes `N ms`;
  - gc1sim's counts of the library's log lines (`1736 library log lines`, `the 982 lines left
    out, 802 of them`) become N: the watchdog writes lines at each of its passes, and how many
    passes a run in real time makes is the scheduler's;
  - the scratch folder's path becomes `.`.
A line that is only `...` in what is shown stands for any number of lines, none included.

Each relative link must name a file that is there, and a heading of it that is there when it names
one. A block whose first line begins "$ " must carry one of the comments above, or
`<!-- not run: WHY -->` for an example no test can run (the text beside it says why), so that no
shown output goes stale unseen. Exit status 0 when every example printed what is shown, 1 if not.

    doc_examples.py --self-test    the checker on small documents of its own
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!--\s*(example|not run)(?::\s*(.*?))?\s*-->\s*$")
FENCE = re.compile(r"^(```|~~~)")
UNREPEATABLE = [
    (re.compile(r"\b\d+\.\d+ ms\b"), "N ms"),
    (re.compile(r"\b\d+ library log lines\b"), "N library log lines"),
    (re.compile(r"\bthe \d+ lines left out, \d+ of them\b"), "the N lines left out, N of them"),
]
LINKED = ("tools", "scenarios", "bench", "scripts")


def blocks(path):
    """Yields (line number, marker or None, marker's argument, the block's lines)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    mark, arg, i = None, None, 0
    while i < len(lines):
        line = lines[i]
        m = MARK.match(line)
        if m:
            mark, arg = m.group(1), m.group(2)
        elif FENCE.match(line):
            fence = FENCE.match(line).group(1)
            start, body = i + 1, []
            i += 1
            while i < len(lines) and not lines[i].startswith(fence):
                body.append(lines[i])
                i += 1
            yield start, mark, arg, body
            mark, arg = None, None
        elif line.strip():
            mark, arg = None, None
        i += 1


def commands(body):
    """Splits a block of "$ " commands into (command, shown output lines)."""
    pairs, i = [], 0
    while i < len(body):
        if not body[i].startswith("$ "):
            raise ValueError(f"output before any command: {body[i]!r}")
        command = body[i][2:]
        while command.endswith("\\") and i + 1 < len(body):
            i += 1
            command += "\n" + body[i]
        i += 1
        shown = []
        while i < len(body) and not body[i].startswith("$ "):
            shown.append(body[i])
            i += 1
        pairs.append((command, shown))
    return pairs


def normalise(lines, scratch):
    out = []
    for line in lines:
        line = line.replace(scratch, ".")
        for pattern, replacement in UNREPEATABLE:
            line = pattern.sub(replacement, line)
        out.append(line.rstrip())
    return out


def matches(shown, printed):
    """Whether printed fits shown, where each "..." line of shown stands for any run of lines."""
    parts, part = [], []
    for line in shown:
        if line.strip() == "...":
            parts.append(part)
            part = []
        else:
            part.append(line)
    parts.append(part)
    if len(parts) == 1:
        return shown == printed
    first, last, middle = parts[0], parts[-1], parts[1:-1]
    if printed[: len(first)] != first:
        return False
    if last and printed[len(printed) - len(last):] != last:
        return False
    pos, end = len(first), len(printed) - len(last)
    if end < pos:
        return False
    for part in middle:
        found = next((j for j in range(pos, end - len(part) + 1)
                      if printed[j: j + len(part)] == part), None)
        if found is None:
            return False
        pos = found + len(part)
    return True


def scratch_folder(build, source):
    scratch = tempfile.mkdtemp(prefix="doc-examples-")
    os.makedirs(os.path.join(scratch, "build"))
    os.symlink(os.path.abspath(build), os.path.join(scratch, "build", "plain"))
    for name in LINKED:
        os.symlink(os.path.join(source, name), os.path.join(scratch, name))
    sim = os.path.join(scratch, "sim.sh")
    with open(sim, "w") as f:
        f.write('#!/bin/sh\nexec build/plain/tools/gc1sim/gc1sim "$@"\n')
    os.chmod(sim, 0o755)
    return scratch


def run(command, status, cwd):
    done = subprocess.run(["bash", "-c", f"(exit {status}); {command}"], cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
    text = done.stdout.decode("utf-8", "replace")
    return text.splitlines(), done.returncode


def anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    found, fence = set(), False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line):
                fence = not fence
            heading = None if fence else re.match(r"^#+ (.*)$", line.rstrip("\n"))
            if heading:
                found.add(re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-"))
    return found


def broken_links(path, name):
    """Each relative link whose file, or whose heading in a Markdown file, is not there."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    broken = []
    for link in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"^[a-z]+:", link):
            continue
        target, _, anchor = link.partition("#")
        target = os.path.normpath(os.path.join(os.path.dirname(path), target)) if target else path
        if not os.path.exists(target) or (
                anchor and target.endswith(".md") and anchor not in anchors(target)):
            broken.append(f"{name}: a link to what is not there: {link}")
    return broken


def check_file(path, build, source):
    failures, count = [], 0
    scratch = scratch_folder(build, source)
    status = 0
    name = os.path.relpath(path, source)
    failures += broken_links(path, name)
    for line, mark, arg, body in blocks(path):
        if mark is None:
            if body and body[0].startswith("$ "):
                failures.append(f"{name}:{line}: a block of commands with no "
                                "<!-- example --> or <!-- not run: WHY --> before it")
            continue
        if mark == "not run":
            if not arg:
                failures.append(f"{name}:{line}: <!-- not run --> says no reason")
            continue
        try:
            pairs = [(arg, body)] if arg else commands(body)
        except ValueError as e:
            failures.append(f"{name}:{line}: {e}")
            continue
        for command, shown in pairs:
            count += 1
            printed, status = run(command, status, scratch)
            want, got = normalise(shown, scratch), normalise(printed, scratch)
            if not matches(want, got):
                failures.append(f"{name}:{line}: `{command}` printed, normalised:\n"
                                + "\n".join("    " + g for g in got)
                                + "\n  where the document shows:\n"
                                + "\n".join("    " + w for w in want))
    shutil.rmtree(scratch)
    return count, failures


# The checker on small documents of its own: (what the case shows, the document, the failures it
# must give, each a text that one failure holds).
SELF_TEST_CASES = [
    ("an example that prints what it shows",
     "<!-- example -->\n```\n$ printf 'a\\nb\\n'\na\nb\n$ echo $?\n0\n```\n", []),
    ("a stale example", "<!-- example -->\n```\n$ echo 401.08\n392.75\n```\n", ["echo 401.08"]),
    ("a command's exit status, given to the next", "<!-- example -->\n```\n$ false\n$ echo $?\n1\n```\n", []),
    ("a line more than shown", "<!-- example -->\n```\n$ printf 'a\\nb\\n'\na\n```\n", ["printf"]),
    ("... for lines left out, in the middle and at the end",
     "<!-- example -->\n```\n$ seq 6\n1\n...\n3\n...\n```\n", []),
    ("... that cannot stand for a line shown after it",
     "<!-- example -->\n```\n$ seq 3\n...\n4\n```\n", ["seq 3"]),
    ("the output of a command named in the comment",
     "<!-- example: seq 2 -->\n```\n1\n2\n```\n", []),
    ("times in ms and gc1sim's library line counts normalised",
     "<!-- example -->\n```\n$ echo '  1.5 ms  frames: 7 library log lines'\n"
     "  2002.125 ms  frames: 1736 library log lines\n```\n", []),
    ("a whole ms is compared", "<!-- example -->\n```\n$ echo 5000 ms\n2000 ms\n```\n", ["echo 5000"]),
    ("a block of commands not marked", "```\n$ echo a\na\n```\n", ["no <!-- example -->"]),
    ("a block not run, with its reason", "<!-- not run: needs a phone -->\n```\n$ adb logcat\n```\n", []),
    ("a block not run, without a reason", "<!-- not run -->\n```\n$ adb logcat\n```\n", ["says no reason"]),
    ("a link to a heading of the same file", "# A heading\n\nSee [it](#a-heading).\n", []),
    ("a link to a file or heading not there",
     "# A heading\n\n[a](missing.md), [b](#no-such-heading)\n",
     ["missing.md", "#no-such-heading"]),
    ("a marker that a paragraph parts from its block",
     "<!-- example -->\ntext\n\n```\n$ echo a\nb\n```\n", ["no <!-- example -->"]),
]


def self_test():
    source = tempfile.mkdtemp(prefix="doc-examples-self-")
    for name in LINKED:
        os.makedirs(os.path.join(source, name))
    wrong = 0
    for what, document, expected in SELF_TEST_CASES:
        path = os.path.join(source, "case.md")
        with open(path, "w") as f:
            f.write(document)
        _, failures = check_file(path, source, source)
        if len(failures) != len(expected) or not all(
                any(text in failure for failure in failures) for text in expected):
            wrong += 1
            print(f"self test: {what}: failures {failures}, expected {expected}")
    shutil.rmtree(source)
    print(f"self test: {len(SELF_TEST_CASES)} cases, {wrong} wrong")
    sys.exit(1 if wrong else 0)


def main():
    if sys.argv[1:] == ["--self-test"]:
        self_test()
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    build, source = sys.argv[1], os.path.abspath(sys.argv[2])
    failed = False
    for path in sys.argv[3:]:
        count, failures = check_file(os.path.join(source, path), build, source)
        for failure in failures:
            print(failure)
        failed |= bool(failures)
        print(f"{path}: {count} example commands, {len(failures)} failures")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
