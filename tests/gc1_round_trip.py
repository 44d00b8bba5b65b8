"""gc1sim and gc1log together, through their command lines.

  round_trip GC1SIM GC1LOG SCENARIO WAIT_MS [KIND=COUNT ...]
      plays SCENARIO with --logcat, reads the log with gc1log --wait WAIT_MS, and checks that it
      shows the recoveries the scenario's last `expect recoveries` names, as many `recovery`
      findings, and of every other kind exactly the counts given (none of a kind not named).
  replay GC1SIM GC1LOG LOG LONGER_WAIT_MS
      writes gc1log's replay of LOG, plays it, and checks that gc1sim counts the recoveries the
      log shows; then with the longer wait time, that it counts fewer.
  replay_findings GC1SIM GC1LOG LOG
      plays gc1log's replay of LOG with --logcat and checks that gc1log finds in that log the
      findings of LOG, kind by kind.
  example GC1SIM GC1LOG SCENARIO
      writes an example log from its scenario as simulate_examples.py does, into a scratch
      folder, and checks that gc1log gives the findings the scenario names, at their lines.
  replay_plays GC1SIM GC1LOG LOG WAIT_MS
      writes gc1log's replay of LOG under the log's wait time and checks that gc1sim plays it
      with every expectation holding and the recoveries its header promises.
  replay_case GC1SIM GC1LOG CASE
      plays one of the generated sessions of REPLAY_CASES with --logcat, writes gc1log's
      replay of that log and checks the replay's steps (how many, and the lines named), that
      gc1sim plays it with every expectation holding and brings the session's recoveries.
  trace GC1LOG LOG
      writes gc1log's trace of LOG and checks it against gc1log's JSON report: a trace process
      per process, a frame slice per frame, a wait ended by each recovery, each finding as an
      instant on the findings track.
"""
import collections
import json
import os
import re
import subprocess
import sys
import tempfile

problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


def run(args, expect_codes=(0, 1), cwd=None):
    done = subprocess.run(args, capture_output=True, text=True, cwd=cwd)
    if done.returncode not in expect_codes:
        sys.exit(f"{' '.join(args)}: exit {done.returncode}\n{done.stdout}{done.stderr}")
    return done


def report(gc1log, log, *options):
    done = run([gc1log, *options, "--json", "-", log])
    return json.loads(done.stdout)


# Writes gc1log's replay of the log into tmp: the scenario's path, and gc1log's run.
def write_replay(gc1log, log, tmp, *options):
    scenario = os.path.join(tmp, "replay.gc1")
    done = run([gc1log, *options, "--scenario", scenario, log])
    return scenario, done


def sim_recoveries(gc1sim, scenario):
    done = run([gc1sim, "--quiet", scenario])
    found = re.search(r"summary: .* (\d+) recover(?:y|ies),", done.stdout)
    if not found:
        sys.exit(f"{scenario}: no summary in gc1sim's output:\n{done.stdout}")
    return int(found.group(1)), done.returncode


def round_trip(gc1sim, gc1log, scenario, wait_ms, *kinds, tmp):
    expected = collections.Counter()
    for kind_count in kinds:
        kind, count = kind_count.split("=")
        expected[kind] = int(count)
    with open(scenario) as f:
        wanted = re.findall(r"^expect recoveries (\d+)", f.read(), re.M)
    recoveries = int(wanted[-1]) if wanted else 0
    expected["recovery"] = recoveries
    log = os.path.join(tmp, "run.log")
    run([gc1sim, "--quiet", "--logcat", log, scenario], expect_codes=(0,))
    json_report = report(gc1log, log, "--wait", wait_ms)
    seen = sum(p["recoveries"] for p in json_report["processes"])
    check(seen == recoveries, f"gc1log counts {seen} recoveries, the scenario expects {recoveries}")
    check(len(json_report["processes"]) == 1,
          f"{len(json_report['processes'])} processes in one run's log")
    found = collections.Counter(f["kind"] for f in json_report["findings"])
    for kind in set(found) | set(expected):
        check(found[kind] == expected[kind],
              f"{found[kind]} {kind} findings, expected {expected[kind]}: "
              + "; ".join(f["message"] for f in json_report["findings"] if f["kind"] == kind))


def replay(gc1sim, gc1log, log, longer_wait_ms, tmp):
    shown = sum(p["recoveries"] for p in report(gc1log, log)["processes"])
    check(shown > 0, f"{log} shows no recovery: a replay check needs one")
    scenario, _ = write_replay(gc1log, log, tmp)
    played, code = sim_recoveries(gc1sim, scenario)
    check(played == shown, f"the replay brings {played} recoveries, the log shows {shown}")
    check(code == 0, "the replay's own expectation failed")
    write_replay(gc1log, log, tmp, "--wait", longer_wait_ms)
    with open(scenario) as f:
        text = f.read()
    check(f"set vendor.debug.gc1recovery.milliseconds {longer_wait_ms}\n" in text,
          "the replay does not set the longer wait time")
    longer, code = sim_recoveries(gc1sim, scenario)
    check(longer < shown, f"with a wait of {longer_wait_ms} ms the replay still brings "
          f"{longer} recoveries")
    check(code == 1, "the replay under a longer wait did not report its changed recovery count")
    print(f"{log}: the log shows {shown}, the replay brings {played}; "
          f"with {longer_wait_ms} ms, {longer}")


def replay_findings(gc1sim, gc1log, log, tmp):
    scenario, _ = write_replay(gc1log, log, tmp)
    original = collections.Counter(f["kind"] for f in report(gc1log, log)["findings"])
    replayed_log = os.path.join(tmp, "replay.log")
    run([gc1sim, "--quiet", "--logcat", replayed_log, scenario], expect_codes=(0,))
    replayed = collections.Counter(f["kind"] for f in report(gc1log, replayed_log)["findings"])
    check(replayed == original, f"the replay's log gives {dict(replayed)}, the log {dict(original)}")


def steps_of(text):
    return [line for line in text.splitlines() if line.strip() and not line.startswith("#")]


def replay_plays(gc1sim, gc1log, log, wait_ms, tmp):
    scenario, _ = write_replay(gc1log, log, tmp, "--wait", wait_ms)
    with open(scenario) as f:
        text = f.read()
    promised = re.search(r"this scenario should\n?#? ?bring (\d+)", text)
    check(promised is not None, f"the header says nothing of what gc1sim brings:\n{text}")
    played, code = sim_recoveries(gc1sim, scenario)
    check(code == 0, f"the replay's own expectation failed:\n{text}")
    if promised:
        check(played == int(promised.group(1)),
              f"the header promises {promised.group(1)} recoveries, gc1sim brings {played}")
    print(f"{log}: {len(steps_of(text))} steps, {played} recoveries")


# Sessions whose logs a replay must follow: (scenario, wait time, recoveries of the log that
# gc1sim counts, most steps of the replay, lines the replay must hold as regular expressions).
REPLAY_CASES = {
    # The ASIC HAL registers Update3AParametersCallback only after a few frames, and the camera
    # leaves GC1 armed for a second of refused commands: over 4,000 library lines in all.
    "update-late-and-refused": ("""
asic on recovery status
provider engineer 0
set vendor.debug.gc1recovery.milliseconds 500
session 3 31
frames 20 fps=100
asic on
frames 100 fps=100
session 3 30
frames 100 fps=100
session 3 31
frames 60 fps=100 from=300
wait 800
frames 60 fps=100
status 0
wait 600
""", 500, 2, 30, [
        r"asic on recovery status +# as the log shows it first",
        r"frames 20 fps=\S+ +# lines \d+ to \d+, each command finding no Update3AParametersCallback",
        r"asic on +# line \d+ shows Update3AParametersCallback registered",
        r"frames \d+ fps=\S+ +# lines \d+ to \d+, each command refused as in the log",
        r"expect recoveries 2"]),
    # The first stall finds no RecoveryCallback; the ASIC HAL registers it before the second.
    "recovery-late": ("""
asic on update status
provider engineer 0
set vendor.debug.gc1recovery.milliseconds 1000
session 3 31
frames 10 fps=50
wait 1500
asic on
frames 10 fps=50
wait 1500
frames 5 fps=50
status 0
wait 1200
""", 1000, 1, 20, [
        r"asic on update status +# as the log shows it first",
        r"asic on +# line \d+ shows RecoveryCallback registered",
        r"# 1 of the log's found no RecoveryCallback: gc1sim counts none for them\.",
        r"expect recoveries 1"]),
    # A stream-off that finds no NotifySrteamStatus leaves the watchdog armed: a recovery.
    "status-late": ("""
asic on update recovery
provider engineer 0
set vendor.debug.gc1recovery.milliseconds 1000
session 3 31
frames 10 fps=50
status 0
wait 1500
asic on
frames 10 fps=50
status 0
wait 1200
""", 1000, 1, 20, [
        r"asic on update recovery +# as the log shows it first",
        r"asic on +# line \d+ shows NotifySrteamStatus registered",
        r"expect recoveries 1"]),
}


def replay_case(gc1sim, gc1log, name, tmp):
    session, wait_ms, recoveries, most_steps, holds = REPLAY_CASES[name]
    source = os.path.join(tmp, name + ".gc1")
    with open(source, "w") as f:
        f.write(session + f"expect recoveries {recoveries}\n")
    log = os.path.join(tmp, name + ".log")
    # gc1sim plays in real time, so a machine that holds it up (a sanitizer build among many
    # tests) puts delays into the log as a phone would, and the replay keeps them as waits: the
    # bound is on what the session holds, so a delayed play is played again, up to 3 times.
    for attempt in range(1, 4):
        run([gc1sim, "--quiet", "--logcat", log, source], expect_codes=(0,))
        # One run gives both the replay and, on stdout, the JSON report.
        scenario, done = write_replay(gc1log, log, tmp, "--wait", str(wait_ms), "--json", "-")
        library_lines = json.loads(done.stdout)["library_lines"]
        with open(scenario) as f:
            text = f.read()
        steps = steps_of(text)
        if len(steps) <= most_steps:
            break
        print(f"{name}: play {attempt} gave {len(steps)} steps, more than {most_steps}")
    check(len(steps) <= most_steps, f"{len(steps)} steps, more than {most_steps}:\n{text}")
    for pattern in holds:
        check(any(re.fullmatch(pattern, line) for line in text.splitlines()),
              f"no line of the replay is {pattern!r}:\n{text}")
    played, code = sim_recoveries(gc1sim, scenario)
    check(code == 0, f"the replay's own expectation failed:\n{text}")
    check(played == recoveries, f"the replay brings {played} recoveries, the session {recoveries}")
    print(f"{name}: {library_lines} library lines, a replay of {len(steps)} steps, "
          f"{played} recoveries")


def example(gc1sim, gc1log, scenario, tmp):
    sys.path.insert(0, os.path.dirname(os.path.abspath(scenario)))
    import simulate_examples
    log = simulate_examples.simulate(gc1sim, scenario, tmp)
    with open(log + ".expected") as f:
        expected = f.read()
    done = run([os.path.abspath(gc1log), os.path.basename(log)], cwd=tmp)
    finding = re.compile(r"^(\S+:\d+: [a-z0-9-]+): ")
    found = "".join(m.group(1) + "\n" for m in map(finding.match, done.stdout.splitlines()) if m)
    check(found == expected, f"gc1log finds\n{found}in the fresh log, the scenario names\n{expected}")


def trace(gc1log, log, tmp):
    path = os.path.join(tmp, "log.trace.json")
    json_report = report(gc1log, log, "--trace", path)
    with open(path) as f:
        events = json.load(f)["traceEvents"]
    named = {e["pid"]: e["args"]["name"] for e in events
             if e.get("ph") == "M" and e["name"] == "process_name"}
    processes = json_report["processes"]
    check(len(named) == len(processes), f"{len(named)} trace processes for {len(processes)}")
    for index, process in enumerate(processes, start=1):
        name = named.get(index, "")
        check(f"pid {process['pid']}" in name, f"trace process {index} is named {name!r}")
        mine = [e for e in events if e.get("pid") == index and e.get("ph") in ("X", "i")]
        tracks = {e["args"]["name"]: e["tid"] for e in events
                  if e.get("pid") == index and e.get("ph") == "M" and e["name"] == "thread_name"}
        for track in ("camera session", "ASIC HAL", "watchdog", "library log", "findings"):
            check(track in tracks, f"process {index} has no {track!r} track")
        frames = [e for e in mine if e["ph"] == "X" and e["tid"] == tracks.get("camera session")]
        check(len(frames) == process["frames"],
              f"process {index}: {len(frames)} frame slices for {process['frames']} frames")
        waits = [e for e in mine if e["ph"] == "X" and e["tid"] == tracks.get("watchdog")]
        by_recovery = [w for w in waits if w["args"]["ended"] == "recovery"]
        check(len(by_recovery) == process["recoveries"],
              f"process {index}: {len(by_recovery)} waits ended by a recovery, "
              f"{process['recoveries']} recoveries")
        check(all(w["dur"] >= 1 for w in waits), "a wait slice without duration")
        logged = [e for e in mine if e["tid"] == tracks.get("library log")]
        check(len(logged) >= process["frames"], f"process {index}: {len(logged)} log instants")
        findings = sorted((e["name"], e["args"]["line"]) for e in mine
                          if e["tid"] == tracks.get("findings"))
        wanted = sorted((f["kind"], f["line"]) for f in json_report["findings"]
                        if f["process"] == process["id"])
        check(findings == wanted, f"process {index}: findings {findings}, expected {wanted}")
    check(all(isinstance(e.get("ts"), int) and e["ts"] >= 0 for e in events if e.get("ph") != "M"),
          "an event without a time from 0")


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("round_trip", "replay", "replay_findings", "replay_plays",
                                                "replay_case", "example", "trace"):
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as tmp:
        globals()[sys.argv[1]](*sys.argv[2:], tmp=tmp)
    for problem in problems:
        print(f"{' '.join(sys.argv[1:])}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
