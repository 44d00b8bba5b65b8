"""gc1log on every format the platform's formatter writes, against gc1log on the threadtime log.

  logcat_formats.py [--single-modifiers] FORMATS GC1LOG LOG
  logcat_formats.py [--single-modifiers] FORMATS GC1LOG --scenario GC1SIM SCENARIO

FORMATS is the logcat_formats program (tests/logcat_formats.cpp), which writes LOG again in every
format and modifier pair through liblog's formatter, with a map from each line it writes to
LOG's (--single-modifiers: each modifier alone, as the program's option says). With --scenario, LOG is gc1sim's --logcat output of SCENARIO. gc1log must then give on each
variant what it gives on LOG:
  - with time and pid: the same exit status, processes, findings (kind, pid, gap, request id,
    message) and notes, at the lines the map leads back to LOG's; in `time`, which has no thread
    ids, several-watchdogs is found from the recovery requests instead, at a line of its own;
  - brief and process (no time): the findings that need no time, the same notes, and the note
    that the log has no times;
  - tag (no time, no pid: one process): as brief, without those that need a pid;
  - raw and thread (no tag): exit 2 with the advice to capture with threadtime.
A LOG that is not threadtime text is no input for this test: exit 77 (CTest's skip) saying so.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

NO_TAGS = "this log has no tags (logcat -v raw or thread); capture it with `adb logcat -v threadtime`"
NO_TIMES = "this log has no times"
# What gc1log cannot find without times, and, in `tag`, without pids.
NEEDS_TIME = {"near-miss"}
NEEDS_PID = {"process-restart"}
# Without thread ids (time, brief, process, tag) gc1log tells watchdog threads apart by their
# recovery requests: the finding shows where the second request does, without the tids.
NEEDS_TID = {"several-watchdogs"}


def gc1log(tool, log):
    done = subprocess.run([tool, "--json", "-", log], capture_output=True, text=True)
    report = None
    if done.stdout.strip():
        try:
            report = json.loads(done.stdout)
        except json.JSONDecodeError:
            pass
    return done.returncode, report, done.stderr


def mapped(text, line_map):
    """TEXT with each "line N" of the variant's led back to the original's."""
    return re.sub(r"\bline (\d+)", lambda m: f"line {line_map[int(m.group(1))]}", text)


def findings(report, line_map, keep):
    def one(f):
        exact = keep["tid"] or f["kind"] not in NEEDS_TID
        return (f["kind"], line_map[f["line"]] if exact else None,
                f.get("pid") if keep["pid"] else None, f.get("gap_ms") if keep["time"] else None,
                f.get("request_id") if exact else None,
                mapped(f["message"], line_map) if keep["time"] and exact else None)
    return sorted(one(f) for f in report["findings"] if keep["kind"](f["kind"]))


def notes(report, line_map):
    """The notes, "FILE:LINE: text", as "LINE: text" with the lines led back to the original's."""
    def one(note):
        found = re.match(r"(.*?):(\d+): (.*)", note, re.S)
        if not found:
            return mapped(note, line_map)
        return f"{line_map[int(found.group(2))]}: {mapped(found.group(3), line_map)}"
    return sorted(one(n) for n in report["notes"])


def processes(report, line_map):
    return [{k: line_map[v] if k.endswith("_line") else v for k, v in p.items() if k != "file"}
            for p in report["processes"]]


def check_variant(tool, variant_log, words, original, problems):
    status, report, stderr = gc1log(tool, variant_log)
    with open(variant_log[:-4] + ".map") as f:
        line_map = [0] + [int(n) for n in f.read().split()]
    name = f"-v {' -v '.join(words)}"
    format_word = words[0]
    if format_word in ("raw", "thread"):
        if status != 2 or NO_TAGS not in stderr:
            problems.append(f"{name}: exit {status}, not 2 with the advice: {stderr.strip()}")
        return
    o_status, o_report = original
    if report is None:
        problems.append(f"{name}: exit {status}, no JSON report: {stderr.strip()}")
        return
    timeless = format_word in ("brief", "process", "tag")
    keep = {"time": not timeless, "pid": format_word != "tag",
            "tid": format_word in ("threadtime", "long"),
            "kind": lambda kind: not timeless or (kind not in NEEDS_TIME and
                                                  (format_word != "tag" or kind not in NEEDS_PID))}
    identity = list(range(len(line_map) + max(o_report["lines"], 1) + 1))
    want = findings(o_report, identity, keep)
    got = findings(report, line_map, keep)
    if got != want:
        problems.append(f"{name}: findings differ\n  want {want}\n  got  {got}")
    if report["library_lines"] != o_report["library_lines"]:
        problems.append(f"{name}: {report['library_lines']} library lines, "
                        f"want {o_report['library_lines']}")
    if report["damaged_lines"] != 0:
        problems.append(f"{name}: {report['damaged_lines']} damaged lines")
    got_notes = notes(report, line_map)
    if timeless:
        if not any(NO_TIMES in n for n in got_notes):
            problems.append(f"{name}: no note that the log has no times: {got_notes}")
        return
    if status != o_status:
        problems.append(f"{name}: exit {status}, want {o_status}")
    if got_notes != notes(o_report, identity):
        problems.append(f"{name}: notes differ\n  want {notes(o_report, identity)}\n  got  {got_notes}")
    if processes(report, line_map) != processes(o_report, identity):
        problems.append(f"{name}: processes differ\n  want {processes(o_report, identity)}\n"
                        f"  got  {processes(report, line_map)}")


def main(argv):
    single = argv[1:2] == ["--single-modifiers"]
    if single:
        argv = argv[:1] + argv[2:]
    formats_tool, tool = argv[1], argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        if argv[3] == "--scenario":
            log = os.path.join(tmp, "session.log")
            done = subprocess.run([argv[4], "--quiet", "--logcat", log, argv[5]],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit(f"{argv[5]}: gc1sim exit {done.returncode}\n{done.stdout}{done.stderr}")
            label = f"{os.path.basename(argv[5])} (gc1sim --logcat)"
        else:
            log = label = argv[3]
        out = os.path.join(tmp, "variants")
        os.mkdir(out)
        done = subprocess.run([formats_tool] + ["--single-modifiers"] * single + [log, out],
                              capture_output=True, text=True)
        if done.returncode == 3:
            print(f"{log}: not threadtime text, nothing to check: {done.stderr.strip()}")
            return 77
        if done.returncode != 0:
            sys.exit(f"logcat_formats: exit {done.returncode}\n{done.stderr}")
        o_status, o_report, o_stderr = gc1log(tool, log)
        if o_report is None:
            sys.exit(f"{log}: gc1log exit {o_status}, no report: {o_stderr}")
        with open(os.path.join(out, "variants.txt")) as f:
            variants = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        problems = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for future in [pool.submit(check_variant, tool, os.path.join(out, name + ".log"),
                                       words.split(" "), (o_status, o_report), problems)
                           for name, words in variants]:
                future.result()
        for problem in problems:
            print(problem)
        print(f"{label}: {len(variants)} formats, {len(o_report['findings'])} findings, "
              f"{len(problems)} problems")
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
