"""Checks a gc1sim trace: valid Chrome Trace Event JSON with what a stall run must show."""
import json
import sys


def main(path):
    with open(path) as f:
        trace = json.load(f)
    events = trace["traceEvents"]
    names = {e["args"]["name"] for e in events if e.get("ph") == "M" and e["name"] == "thread_name"}
    problems = []
    for track in ("camera session", "ASIC HAL", "platform", "watchdog"):
        if track not in names:
            problems.append(f"no track named {track!r}")
    for e in events:
        if e.get("ph") in ("X", "i") and not isinstance(e.get("ts"), int):
            problems.append(f"event without an integer ts: {e}")
    frames = [e for e in events if e.get("ph") == "X" and e["name"].startswith("frame ")]
    waits = [e for e in events if e.get("ph") == "X" and e["name"] == "wait" and e["tid"] == 4]
    recoveries = [e for e in events
                  if e.get("ph") == "i" and e["tid"] == 4 and "RecoveryCallback(2)" in e["name"]]
    if len(frames) != 60:
        problems.append(f"{len(frames)} frame slices, expected 60")
    if not any(w["args"]["ended"] == "recovery" for w in waits):
        problems.append("no watchdog wait ended by the recovery")
    if len(recoveries) != 1:
        problems.append(f"{len(recoveries)} recovery instants, expected 1")
    for problem in problems:
        print(f"{path}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
