#!/usr/bin/env python3
"""Writes the example logs that gc1sim can write, from the scenarios beside them.

  python3 tools/gc1log/examples/simulate_examples.py build/plain/tools/gc1sim/gc1sim

Each NAME.gc1 here is played with `gc1sim --logcat NAME.log`, a phone's `logcat -v threadtime`
of the library's lines, and NAME.log.expected is written beside it from the scenario's own
`#> KIND first "TEXT"` or `#> KIND every "TEXT"` lines: a finding of KIND at the first line (or
every line) of the log that holds TEXT. The findings come from what the scenario was built to
show, found in the log by their text, not from gc1log. The other examples (other tags among the
library's, logd's notices, several processes, the first design, bugreports, archives, formats
other than threadtime) are written by make_examples.py.
"""
import glob
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WANTED = re.compile(r'^#> (\S+) (first|every) "(.*)"$')


def simulate(gc1sim, scenario, folder=HERE):
    """Writes the log of SCENARIO and its .expected into FOLDER; returns the log's path."""
    name = os.path.basename(scenario)[: -len(".gc1")] + ".log"
    log = os.path.join(folder, name)
    subprocess.run([gc1sim, "--quiet", "--logcat", log, scenario], check=True,
                   stdout=subprocess.DEVNULL)
    with open(log) as f:
        lines = f.read().splitlines()
    expected = []
    with open(scenario) as f:
        for wanted in filter(None, map(WANTED.match, f.read().splitlines())):
            kind, which, text = wanted.groups()
            at = [i + 1 for i, line in enumerate(lines) if text in line]
            if not at:
                sys.exit(f"{scenario}: no line of {name} holds {text!r}")
            expected += [(line, kind) for line in (at[:1] if which == "first" else at)]
    with open(log + ".expected", "w") as f:
        f.write("".join(f"{name}:{line}: {kind}\n" for line, kind in sorted(expected)))
    print(f"{name}: {len(lines)} lines, {len(expected)} findings")
    return log


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for scenario in sorted(glob.glob(os.path.join(HERE, "*.gc1"))):
        simulate(sys.argv[1], scenario)


if __name__ == "__main__":
    main()
