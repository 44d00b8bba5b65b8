#!/usr/bin/env python3
"""gc1fleet through its command line: a synthetic lab's summary against what the lab holds, and
the store across reruns, interruptions and reports that cannot be read.

    gc1fleet_test.py CASE GC1FLEET GEN_LAB

CASE is one of: summary (every figure of a lab's summary, and the store's rows), rerun (what a
rerun reads again), interrupted (a run killed midway, then run again, gives the store of one
run), concurrent (two runs on one store: one writes, the other waits or ends), migrated (a store
of the schema before opens), history (the nights a store keeps), failures (each kind of unreadable
report gets its verdict and the run goes on), baseline (two nights alike mark nothing worse, a
rise is marked), inputs (directories, globs and @FILE lists name the same reports), exits (the
exit statuses, and that a refused command line makes no store), outputs (a failed run leaves the
files of --json and --html as they were, and says what was wrong with the store) and
command_line (the GNU form of every option, "-" for an output, the wording of a count of one, and
the lab generator's command line).
"""

import fractions
import hashlib
import io
import json
import os
import re
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import zipfile

KINDS = ["recovery", "several-watchdogs", "registration-timeout", "left-gc1-armed",
         "missing-asic-table", "missing-platform-table", "frame-longer-than-wait", "near-miss",
         "process-restart"]


class Lab:
    def __init__(self, gc1fleet, gen_lab, work):
        self.gc1fleet = gc1fleet
        self.gen_lab = gen_lab
        self.work = work
        self.dir = os.path.join(work, "lab")
        self.db = os.path.join(work, "fleet.db")

    def generate(self, seed, count, text_kb=None, stall_percent=None):
        os.makedirs(self.dir, exist_ok=True)
        args = [self.gen_lab, "--manifest", os.path.join(self.work, "manifest.json")]
        if text_kb:
            args += ["--text-kb", str(text_kb)]
        if stall_percent is not None:
            args += ["--stall-percent", str(stall_percent)]
        subprocess.run(args + [str(seed), str(count), self.dir], check=True)
        with open(os.path.join(self.work, "manifest.json")) as f:
            return json.load(f)["reports"]

    def run(self, *args, env=None, db=None):
        full_env = dict(os.environ)
        full_env.pop("GC1FLEET_CRASH_ON", None)
        full_env.update(env or {})
        return subprocess.run([self.gc1fleet, "--db", db or self.db] + list(args),
                              cwd=self.work, env=full_env, capture_output=True, text=True)

    def summary(self, *args, env=None, db=None):
        run = self.run("--json", "-", *args, env=env, db=db)
        if run.returncode not in (0, 1, 4):
            fail(f"gc1fleet exited {run.returncode}: {run.stderr}")
        return run.returncode, json.loads(run.stdout)


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def check_equal(what, got, expected):
    if got != expected:
        fail(f"{what}: got {got!r}, expected {expected!r}")


def store_rows(db):
    """The store as a user sees it: every table's rows, by report path instead of row id."""
    con = sqlite3.connect(db)
    rows = {}
    for (path, *report) in con.execute(
            "SELECT path, size, mtime_ns, sha256, reader_version, verdict, error, fingerprint, "
            "model, android_version, dumpstate_time, wait_ms, lines, library_lines FROM reports"):
        rows[path] = {"report": tuple(report)}
    for table, order in [("processes", "t.process"), ("findings", "t.line, t.kind, t.rowid"),
                         ("gaps", "t.ended_in_recovery, t.gap_ms")]:
        for (path, *row) in con.execute(
                f"SELECT r.path, t.* FROM {table} t JOIN reports r ON r.id = t.report_id "
                f"ORDER BY r.path, {order}"):
            rows[path].setdefault(table, []).append(tuple(row[1:]))
    con.close()
    return rows


def counted(lab, manifest):
    """The manifest's reports as the summary counts them: one per content, the first path; each
    unreadable file on its own."""
    seen = set()
    out = []
    for report in sorted(manifest, key=lambda r: os.path.join("lab", r["file"])):
        with open(os.path.join(lab.dir, report["file"]), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        key = report["file"] if report["verdict"] == "unreadable" else digest
        if key not in seen:
            seen.add(key)
            out.append(report)
    return out


def counted_view(db):
    with sqlite3.connect(db) as con:
        return sorted(p for (p,) in con.execute("SELECT path FROM counted_reports"))


def check_unreadable_each(what, summary, db, paths):
    """Every unreadable file of paths is a report of its own: in the counts, the list, the view."""
    check_equal(f"{what}: unreadable", summary["unreadable"], len(paths))
    check_equal(f"{what}: unreadable reports",
                sorted(u["file"] for u in summary["unreadable_reports"]),
                sorted(os.path.relpath(p, os.path.dirname(db)) for p in paths))
    counted = set(counted_view(db))
    missing = [p for p in paths if p not in counted]
    if missing:
        fail(f"{what}: counted_reports leaves out {missing}")


def figures(reports):
    out = {"reports": len(reports),
           "unreadable": sum(r["verdict"] == "unreadable" for r in reports),
           "no_library_lines": sum(r["verdict"] == "no-library-lines" for r in reports),
           "armed_ms": sum(r.get("armed_ms", 0) for r in reports),
           "recoveries": sum(r.get("recoveries", 0) for r in reports)}
    for kind in KINDS:
        out[kind.replace("-", "_")] = sum(f["kind"] == kind for r in reports
                                          for f in r.get("findings", []))
    return out


def expected_summary(reports, what_if):
    builds = {}
    for r in reports:
        builds.setdefault(r.get("fingerprint", ""), []).append(r)
    out_builds = []
    for fingerprint in sorted(builds, key=lambda f: (f == "", f)):
        members = builds[fingerprint]
        devices = {}
        for r in members:
            devices.setdefault(r.get("model", ""), []).append(r)
        out_builds.append({"fingerprint": fingerprint, **figures(members),
                           "devices": [{"model": m, **figures(devices[m])}
                                       for m in sorted(devices)]})

    open_first = []
    for r in reports:
        findings = r.get("findings", [])
        if not findings:
            continue
        rank = min(KINDS.index(f["kind"]) for f in findings)
        of_kind = [f for f in findings if KINDS.index(f["kind"]) == rank]
        worst = sorted(of_kind, key=lambda f: (-f["gap_ms"], f["line"]))[0]
        open_first.append({"file": "lab/" + r["file"], "line": worst["line"],
                           "kind": KINDS[rank], "count": len(of_kind)})
    open_first.sort(key=lambda o: (KINDS.index(o["kind"]), -o["count"], o["file"]))

    gaps, recovery_gaps, waits = [], [], {}
    for r in reports:
        if r["verdict"] in ("findings", "no-findings"):
            waits[r["wait_ms"]] = waits.get(r["wait_ms"], 0) + 1
        for gap, n in r.get("gaps", {}).items():
            gaps.append((int(gap), r["wait_ms"], n))
        for gap, n in r.get("recovery_gaps", {}).items():
            recovery_gaps.append((int(gap), r["wait_ms"], n))
    # A gap against a wait of 0 is past every fraction.
    gaps.sort(key=lambda g: (fractions.Fraction(g[0], g[1]) if g[1] else float("inf"), g[1],
                             g[0]))
    total = sum(n for _, _, n in gaps)
    percentiles = []
    for per_mille in (500, 900, 990, 999, 1000):
        rank = max(1, -(-per_mille * total // 1000))
        seen = 0
        for gap, wait, n in gaps:
            seen += n
            if seen >= rank:
                percentiles.append({"p": per_mille / 10, "gap_ms": gap, "wait_ms": wait})
                break
    rows = []
    for wait in sorted(set(waits) | set(what_if)):
        rows.append({
            "wait_ms": wait, "reports_in_force": waits.get(wait, 0),
            "recoveries": sum(n for g, _, n in gaps if g >= wait),
            "near_misses": sum(n for g, _, n in gaps if g < wait and 4 * g >= 3 * wait),
            "recovery_gaps_at_least_wait": sum(n for g, _, n in recovery_gaps if g >= wait),
            "recovery_gaps_shorter": sum(n for g, _, n in recovery_gaps if g < wait)})
    return {"reports": len(reports),
            "unreadable": sum(r["verdict"] == "unreadable" for r in reports),
            "no_library_lines": sum(r["verdict"] == "no-library-lines" for r in reports),
            "builds": out_builds, "open_first": open_first,
            "gaps": {"count": total, "ended_in_recovery": sum(n for _, _, n in recovery_gaps),
                     "percentiles": percentiles},
            "what_if": rows}


def case_summary(lab):
    manifest = lab.generate(seed=11, count=80)
    what_if = [1200, 2600, 4000]
    status, got = lab.summary("--jobs", "3", "--what-if", ",".join(map(str, what_if)), "lab")
    reports = counted(lab, manifest)
    expected = expected_summary(reports, what_if)
    check_equal("duplicates", got["duplicates"], len(manifest) - len(reports))
    for key in ("reports", "unreadable", "no_library_lines"):
        check_equal(key, got[key], expected[key])
    check_equal("builds", [b["fingerprint"] for b in got["builds"]],
                [b["fingerprint"] for b in expected["builds"]])
    for g, e in zip(got["builds"], expected["builds"]):
        for key, value in e.items():
            if key == "devices":
                check_equal(f"devices of {e['fingerprint']}", [d["model"] for d in g[key]],
                            [d["model"] for d in value])
                for gd, ed in zip(g[key], value):
                    for k, v in ed.items():
                        check_equal(f"{e['fingerprint']} {ed['model']} {k}", gd[k], v)
            else:
                check_equal(f"{e['fingerprint']} {key}", g[key], value)
    check_equal("open_first", [{k: o[k] for k in ("file", "line", "kind", "count")}
                               for o in got["open_first"]], expected["open_first"])
    for key in ("count", "ended_in_recovery"):
        check_equal(f"gaps {key}", got["gaps"][key], expected["gaps"][key])
    check_equal("percentiles", [{k: p[k] for k in ("p", "gap_ms", "wait_ms")}
                                for p in got["gaps"]["percentiles"]],
                expected["gaps"]["percentiles"])
    check_equal("what_if", got["what_if"], expected["what_if"])
    # Every judged report is in force under its wait, 0 (a wait below 1 ms) included.
    judged = [r for r in reports if r["verdict"] in ("findings", "no-findings")]
    check_equal("reports in force", sum(w["reports_in_force"] for w in got["what_if"]),
                len(judged))
    if not any(r["wait_ms"] == 0 for r in judged):
        fail("the lab lacks a judged report whose wait is 0")
    check_equal("exit status", status, 1)
    if not any(r["verdict"] == v for r in reports
               for v in ("unreadable", "no-library-lines", "no-findings")):
        fail("the lab lacks a kind of report")
    if not all(figures(reports)[k.replace("-", "_")] > 0 for k in KINDS):
        fail(f"the lab lacks a finding kind: {figures(reports)}")

    # The store holds what each report holds.
    rows = store_rows(lab.db)
    check_equal("stored reports", len(rows), len(manifest))
    for r in manifest:
        row = rows[os.path.join(lab.dir, r["file"])]
        report = row["report"]
        check_equal(f"{r['file']} verdict", report[4], r["verdict"])
        check_equal(f"{r['file']} reader version", report[3], got["reader_version"])
        if r["verdict"] == "unreadable":
            if not report[5]:
                fail(f"{r['file']}: unreadable without an error")
            continue
        check_equal(f"{r['file']} identity", report[6:11],
                    (r["fingerprint"], r["model"], r["android_version"], r["dumpstate_time"],
                     r["wait_ms"]))
        check_equal(f"{r['file']} findings",
                    sorted((f[0], f[1], f[3] if f[3] is not None else -1)
                           for f in row.get("findings", [])),
                    sorted((f["kind"], f["line"], f["gap_ms"]) for f in r["findings"]))
        check_equal(f"{r['file']} armed ms", sum(p[-1] for p in row.get("processes", [])),
                    r["armed_ms"])
        check_equal(f"{r['file']} gaps",
                    {(e, str(g)): n for e, g, n in row.get("gaps", [])},
                    {**{(0, g): n for g, n in r["gaps"].items()},
                     **{(1, g): n for g, n in r["recovery_gaps"].items()}})


def case_rerun(lab):
    lab.generate(seed=5, count=30)
    _, first = lab.summary("lab")
    check_equal("first run reads", first["read_now"], first["paths"])
    before = store_rows(lab.db)

    _, again = lab.summary("lab")
    check_equal("a rerun with nothing new reads", again["read_now"], 0)
    check_equal("a rerun's store", store_rows(lab.db), before)

    changed = os.path.join(lab.dir, "r0002.zip")
    shutil.copyfile(os.path.join(lab.dir, "r0001.zip"), changed)
    touched = os.path.join(lab.dir, "r0004.zip")
    os.utime(touched, ns=(1, 1))
    con = sqlite3.connect(lab.db)
    older = os.path.join(lab.dir, "r0005.zip")
    con.execute("UPDATE reports SET reader_version = '0.1' WHERE path = ?", (older,))
    con.commit()
    con.close()
    _, third = lab.summary("lab")
    check_equal("reports read again after a change, a touch and an older reader",
                third["read_now"], 3)
    after = store_rows(lab.db)
    check_equal("the changed report's hash", after[changed]["report"][2],
                after[os.path.join(lab.dir, "r0001.zip")]["report"][2])
    check_equal("the touched report's mtime", after[touched]["report"][1], 1)
    check_equal("the report an older reader read", after[older], before[older])
    for path in before:
        if path not in (changed, touched, older):
            check_equal(f"unchanged {path}", after[path], before[path])
    check_equal("the copy counts once", third["duplicates"], first["duplicates"] + 1)


def case_interrupted(lab):
    lab.generate(seed=9, count=24, text_kb=3000)
    one_db = os.path.join(lab.work, "one.db")
    lab.summary("--jobs", "2", "lab", db=one_db)
    one = store_rows(one_db)

    full_env = dict(os.environ)
    full_env.pop("GC1FLEET_CRASH_ON", None)
    stopped_at = None
    for attempt in range(5):
        for name in os.listdir(lab.work):
            if name.startswith("fleet.db"):
                os.remove(os.path.join(lab.work, name))
        run = subprocess.Popen([lab.gc1fleet, "--db", lab.db, "--jobs", "1", "lab"],
                               cwd=lab.work, env=full_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
        stored = 0
        while run.poll() is None and stored < 3 + attempt:
            try:
                con = sqlite3.connect(lab.db, timeout=5)
                stored = con.execute("SELECT count(*) FROM reports").fetchone()[0]
                con.close()
            except sqlite3.OperationalError:
                pass
            time.sleep(0.002)
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
            stopped_at = len(store_rows(lab.db))
            if 0 < stopped_at < len(one):
                break
    if stopped_at is None or not 0 < stopped_at < len(one):
        fail(f"the run could not be stopped midway (stored {stopped_at} of {len(one)})")
    partial = store_rows(lab.db)
    for path, rows in partial.items():
        check_equal(f"{path} as the killed run stored it", rows, one[path])
    _, summary = lab.summary("lab")
    check_equal("the rerun reads what the killed run did not store", summary["read_now"],
                len(one) - stopped_at)
    check_equal("the store after the rerun", store_rows(lab.db), one)
    _, whole = lab.summary("lab", db=one_db)
    summary.pop("read_now")
    whole.pop("read_now")
    check_equal("the summary after the rerun", summary, whole)


def hold_store(run, hold):
    """Waits until run, started with GC1FLEET_HOLD_STORE=hold (a FIFO), holds the store: it has
    the FIFO open to read it. Returns the FIFO's writing end: closing it lets the run go on."""
    while True:
        try:
            return os.open(hold, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            if run.poll() is not None:
                fail(f"the first run ended ({run.returncode}) without holding the store")
            time.sleep(0.01)


def case_concurrent(lab):
    """Two runs on one store: while the first holds it, a run with --no-wait ends with status 5
    and one without waits, each naming the first; the waiting run then reads nothing again, and
    both summaries are what a run alone gives."""
    lab.generate(seed=12, count=30)
    _, alone = lab.summary("lab", db=os.path.join(lab.work, "alone.db"))
    hold = os.path.join(lab.work, "hold")
    os.mkfifo(hold)
    env = dict(os.environ)
    env.pop("GC1FLEET_CRASH_ON", None)

    def start(*args, **extra):
        return subprocess.Popen([lab.gc1fleet, "--db", lab.db] + list(args), cwd=lab.work,
                                env={**env, **extra}, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    first = start("--json", "first.json", "lab", GC1FLEET_HOLD_STORE=hold)
    second = None
    try:
        writer = hold_store(first, hold)
        holder = f"pid {first.pid}, started "
        busy = lab.run("--no-wait", "--json", "-", "lab")
        check_equal(f"exit status of --no-wait while another run writes ({busy.stderr.strip()})",
                    busy.returncode, 5)
        if holder not in busy.stderr or "--no-wait" not in busy.stderr:
            fail(f"--no-wait does not name the run that writes the store: {busy.stderr!r}")
        check_equal("the summary of a run that did not wait", busy.stdout, "")

        second = start("--json", "second.json", "lab")
        said = second.stderr.readline()
        if holder not in said or "waiting" not in said:
            fail(f"the second run does not say it waits, and for whom: {said!r}")
        os.close(writer)
        first.communicate()
        second.communicate()
    finally:
        for run in (first, second):
            if run is not None and run.poll() is None:
                run.kill()
                run.wait()
    check_equal("exit statuses of the two runs", (first.returncode, second.returncode), (1, 1))
    summaries = []
    for name in ("first.json", "second.json"):
        with open(os.path.join(lab.work, name)) as f:
            summaries.append(json.load(f))
    check_equal("reports the first run read", summaries[0]["read_now"], alone["read_now"])
    check_equal("reports the second run read", summaries[1]["read_now"], 0)
    alone.pop("read_now")
    for name, summary in zip(("first", "second"), summaries):
        summary.pop("read_now")
        check_equal(f"the {name} run's summary", summary, alone)


def build_figures(summary):
    """Each build's figures in a summary's JSON, by fingerprint, as the history gives them."""
    skipped = ("fingerprint", "name", "devices", "baseline", "gone_devices")
    return {b["fingerprint"]: {k: v for k, v in b.items() if k not in skipped}
            for b in summary["builds"]}


def case_history(lab):
    """The nights a store keeps: each run under its label with its reports and figures, a label
    run again replaced in its place, the last N nights in the JSON and the text, and a night of
    the store as a baseline as a store of that night alone is."""
    labels = ["n1", "n2", "n3"]
    manifests = {}
    alone = {}
    for seed, label in enumerate(labels, 21):
        lab.dir = os.path.join(lab.work, label)
        manifests[label] = lab.generate(seed=seed, count=10)
        _, alone[label] = lab.summary(label, db=os.path.join(lab.work, label + ".db"))

    _, first = lab.summary("n1")
    newest = max(r["dumpstate_time"] for r in manifests["n1"] if "dumpstate_time" in r)
    check_equal("the night of a run without --night", first["night"], newest.split(" ")[0])
    for label in labels[:2]:
        lab.summary("--night", label, label)
    _, third = lab.summary("--night", "n3", "--history", "3", "n3")
    check_equal("the night of a run with --night", third["night"], "n3")

    def check_history(what, summary, nights, sources):
        history = summary["history"]
        check_equal(f"{what}: nights", [n["label"] for n in history["nights"]], nights)
        fingerprints = sorted({f for s in sources for f in build_figures(alone[s])},
                              key=lambda f: (f == "", f))
        check_equal(f"{what}: builds", [b["fingerprint"] for b in history["builds"]],
                    fingerprints)
        for i, source in enumerate(sources):
            expected = build_figures(alone[source])
            for b in history["builds"]:
                check_equal(f"{what}: {b['fingerprint']} on {nights[i]}", b["nights"][i],
                            expected.get(b["fingerprint"]))
            fleet = history["nights"][i]
            for key in ("reports", "unreadable", "no_library_lines"):
                check_equal(f"{what}: the fleet's {key} on {nights[i]}", fleet[key],
                            alone[source][key])
            check_equal(f"{what}: the fleet's recoveries on {nights[i]}", fleet["recoveries"],
                        sum(b["recoveries"] for b in alone[source]["builds"]))

    check_history("three nights", third, labels, labels)

    # n2 again, with n1's reports: refused, as they share none with n2's, unless --replace;
    # then it keeps its place and holds n1's figures and reports, and says it replaced n2.
    refused = lab.run("--night", "n2", "n1")
    check_equal("a night replaced by reports it shares none with", refused.returncode, 2)
    if "night n2 is stored with 10 reports, none of them this run's 10 reports" not in \
            refused.stderr or "--replace" not in refused.stderr:
        fail(f"the refusal says {refused.stderr!r}")
    _, kept = lab.summary("--night", "n3", "--history", "3", "n3")
    check_history("n2 refused", kept, labels, labels)
    replaced = lab.run("--night", "n2", "--replace", "n1")
    if "gc1fleet: night n2 replaced: 10 reports recorded before, 10 reports now" not in \
            replaced.stderr:
        fail(f"a replaced night is not said so: {replaced.stderr!r}")
    _, again = lab.summary("--night", "n3", "--history", "3", "n3")
    check_history("n2 run again", again, labels, ["n1", "n1", "n3"])
    with sqlite3.connect(lab.db) as con:
        stored = sorted(os.path.relpath(p, lab.work) for (p,) in con.execute(
            "SELECT path FROM night_reports JOIN nights ON nights.id = night_id "
            "WHERE label = 'n2'"))
    check_equal("n2's reports", stored,
                sorted(os.path.join("n1", f) for f in os.listdir(os.path.join(lab.work, "n1"))))
    _, two = lab.summary("--night", "n3", "--history", "2", "n3")
    check_history("--history 2", two, ["n2", "n3"], ["n1", "n3"])

    # The text: each build's rows, one a night, with its reports.
    run = lab.run("--night", "n3", "--history", "3", "n3")
    text = run.stdout[run.stdout.index("\nthe last 3 nights"):]
    for b in again["history"]["builds"]:
        block = text[text.index("\n  build " + (b["fingerprint"] or "(no fingerprint)") + "\n"):]
        rows = block.split("\n")[2:5]
        for label, row, figures in zip(labels, rows, b["nights"]):
            words = row.split()
            check_equal(f"the text's row of {b['fingerprint']} on {label}", words[:2],
                        [label, str(figures["reports"]) if figures else "(not"])

    # A night of the store as the baseline is what a store of that night alone gives.
    _, by_night = lab.summary("--night", "n3", "--baseline-night", "n1", "n3")
    _, by_store = lab.summary("--night", "n3", "--baseline", "n1.db", "n3")
    check_equal("the baseline's night", by_night["baseline"].pop("night"), "n1")
    check_equal("the baseline's store", by_night["baseline"].pop("db"), lab.db)
    by_store["baseline"].pop("night")
    by_store["baseline"].pop("db")
    for summary in (by_night, by_store):
        summary.pop("read_now")
    check_equal("the summary against a night of the store", by_night, by_store)

    # The last nights before tonight's pooled as the baseline: n1 and n2 before n3, n2 holding
    # n1's reports again, so their reports are n1's, each once.
    run = lab.run("--json", "-", "--night", "n3", "--baseline-last", "2", "n3")
    pooled = json.loads(run.stdout)
    check_equal("the pooled nights", pooled["baseline"]["nights"], ["n1", "n2"])
    check_equal("the pooled reports", pooled["baseline"]["reports"], alone["n1"]["reports"])
    if "the last 2 nights before tonight (n1, n2)" not in run.stderr:
        fail(f"the text does not say which nights it pooled: {run.stderr[:400]!r}")
    _, one = lab.summary("--night", "n3", "--baseline-last", "1", "n3")
    _, by_store = lab.summary("--night", "n3", "--baseline", "n1.db", "n3")
    check_equal("--baseline-last 1 against n1's store",
                [one["baseline"][k] for k in ("reports", "worse_count", "figures_tested")],
                [by_store["baseline"][k] for k in ("reports", "worse_count", "figures_tested")])
    first = lab.run("--night", "n0", "--baseline-last", "3", "n1",
                    db=os.path.join(lab.work, "first.db"))
    check_equal(f"--baseline-last with no night before ({first.stderr.strip()})",
                first.returncode, 2)
    if "has no night before n0" not in first.stderr:
        fail(f"the message does not say there is no night before: {first.stderr!r}")


def hung_report():
    """A bugreport's zip, deflated as dumpstate writes it, taken while logcat hung: dumpstate
    killed logcat in each of its logcat sections."""
    text = ("== dumpstate: 2026-12-23 10:05:00\n"
            "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
            "*** command 'logcat -v threadtime -v printable -v uid -d *:v' timed out after "
            "10.004s (killing pid 4242)\n"
            "------ 10.013s was the duration of 'SYSTEM LOG' ------\n")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("bugreport-hung.txt", text)
    return out.getvalue()


def sized_zip():
    """A bugreport's zip of two stored entries whose local headers give their sizes."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr("version.txt", "2.0\n" * 50)
        z.writestr("bugreport-cut.txt", "x" * 4000)
    return out.getvalue()


def sized_zip_entry_end():
    """Where the second entry's data ends."""
    with zipfile.ZipFile(io.BytesIO(sized_zip())) as z:
        info = z.getinfo("bugreport-cut.txt")
    return info.header_offset + 30 + len(info.filename.encode()) + len(info.extra) + \
        info.compress_size


def sized_zip_cut():
    """A byte inside the second entry's data."""
    return sized_zip_entry_end() - 1000


def case_failures(lab):
    lab.generate(seed=3, count=6)
    reports = sorted(f for f in os.listdir(lab.dir) if f.endswith(".zip"))
    with open(os.path.join(lab.dir, reports[0]), "rb") as f:
        zipped = f.read()
    cases = [
        # file, its bytes, the verdict, what the error says
        ("crash.zip", zipped, "unreadable", "the reader crashed: signal 11"),
        ("corrupt.zip", zipped[:len(zipped) // 3], "unreadable",
         f"corrupt.zip: cut short: the zip ends at byte {len(zipped) // 3}"),
        # Its entries' headers give their sizes: known is where the entry it ends in would end,
        # not the size of the whole zip.
        ("cut-inside.zip", sized_zip()[:sized_zip_cut()], "unreadable",
         f"cut-inside.zip: cut short: the zip ends at byte {sized_zip_cut()}, inside an entry "
         f"that runs to byte {sized_zip_entry_end()}: copy the report again"),
        ("header-cut.zip", zipped[:20], "unreadable", "cut short: the zip ends at byte 20"),
        ("empty.log", b"", "unreadable", "empty.log"),
        ("empty-too.zip", b"", "unreadable", "empty-too.zip"),
        ("corrupt-again.zip", zipped[:len(zipped) // 3], "unreadable", "corrupt-again.zip"),
        ("photo.jpg", bytes(range(256)) * 8, "unreadable", "photo.jpg"),
        ("notes.txt", b"Rack 4 rebooted at 02:10.\n", "unreadable", "notes.txt"),
        ("hung.zip", hung_report(), "unreadable",
         "hung.zip: a bugreport whose logcat sections timed out: 1 section ends in dumpstate's "
         "\"*** command 'logcat -v threadtime -v printable -v uid -d *:v' timed out after "
         "10.004s (killing pid 4242)\""),
        ("gate-closed.log",
         b"05-01 10:00:00.000  100  100 I CameraService: open camera 0\n",
         "no-library-lines", None),
    ]
    for name, data, _, _ in cases:
        with open(os.path.join(lab.dir, name), "wb") as f:
            f.write(data)
    status, summary = lab.summary("--jobs", "2", "lab", env={"GC1FLEET_CRASH_ON": "crash.zip"})
    rows = store_rows(lab.db)
    for name, _, verdict, error in cases:
        report = rows[os.path.join(lab.dir, name)]["report"]
        check_equal(f"{name} verdict", report[4], verdict)
        if error is not None and error not in (report[5] or ""):
            fail(f"{name}: error {report[5]!r} does not say {error!r}")
        if report[5] and " its entries fill" in report[5]:
            fail(f"{name}: error {report[5]!r} claims a size only the entries read so far give")
        if report[5] and report[5] != report[5].rstrip():
            fail(f"{name}: error {report[5]!r} ends in white space")
        if "not compressed" in (report[5] or ""):
            fail(f"{name}: a real zip is called not compressed: {report[5]!r}")
    for name in reports:
        if rows[os.path.join(lab.dir, name)]["report"][4] == "unreadable":
            continue
        break
    else:
        fail("no report of the lab was read beside the failures")
    check_equal("reports stored", len(rows), len(reports) + len(cases))
    unreadable = {u["file"]: u["error"] for u in summary["unreadable_reports"]}
    if "the reader crashed" not in unreadable.get("lab/crash.zip", ""):
        fail(f"the summary does not say the reader crashed: {unreadable}")

    # Failed uploads with the same bytes (two empty files, two cut short alike) are each one.
    unreadable = sorted(p for p, r in rows.items() if r["report"][4] == "unreadable")
    check_unreadable_each("the first run", summary, lab.db, unreadable)

    # Without the switch the crashed report is not read again: its reading stands.
    _, again = lab.summary("lab")
    check_equal("reports read again", again["read_now"], 0)
    check_unreadable_each("a rerun", again, lab.db, unreadable)


def case_inputs(lab):
    lab.generate(seed=4, count=12)
    os.makedirs(os.path.join(lab.dir, "night2", ".hidden"))
    shutil.copyfile(os.path.join(lab.dir, "r0001.zip"),
                    os.path.join(lab.dir, "night2", "x.zip"))
    shutil.copyfile(os.path.join(lab.dir, "r0001.zip"),
                    os.path.join(lab.dir, "night2", ".hidden", "y.zip"))
    # A rack's directory linked into the night's is read through; a link to itself ends.
    os.makedirs(os.path.join(lab.work, "rack4"))
    shutil.copyfile(os.path.join(lab.dir, "r0002.zip"), os.path.join(lab.work, "rack4", "z.zip"))
    os.symlink(os.path.join("..", "..", "rack4"), os.path.join(lab.dir, "night2", "rack4"))
    os.symlink(".", os.path.join(lab.work, "rack4", "loop"))
    names = sorted(os.path.join("lab", f) for f in os.listdir(lab.dir) if f.startswith("r0"))
    with open(os.path.join(lab.work, "list.txt"), "w") as f:
        f.write("# the night's reports\n\n" + "\n".join(names[:5]) + "\nlab/r001*\n")
    expected_from_list = sorted(set(names[:5]) | {n for n in names if n.startswith("lab/r001")})
    for args, paths in [
            (["lab"], names + ["lab/night2/x.zip", "lab/night2/rack4/z.zip"]),
            (["lab/r000*", "lab/night2"], [n for n in names if n.startswith("lab/r000")] +
             ["lab/night2/x.zip", "lab/night2/rack4/z.zip"]),
            (["@list.txt"], expected_from_list),
            (["lab/r0001.zip", "./lab/r0001.zip", "lab/../lab/r0001.zip"], ["lab/r0001.zip"])]:
        db = os.path.join(lab.work, "inputs.db")
        for side in ("", "-wal", "-shm"):
            if os.path.exists(db + side):
                os.remove(db + side)
        lab.summary(*args, db=db)
        stored = sorted(os.path.relpath(p, lab.work) for p in store_rows(db))
        check_equal(f"reports of {args}", stored, sorted(paths))
    # The store is never read as a report, even inside the lab.
    inside = os.path.join(lab.dir, "fleet-inside.db")
    lab.summary("lab/night2", db=inside)
    lab.summary("lab/night2", db=inside)
    check_equal("reports beside a store inside the lab",
                sorted(os.path.relpath(p, lab.work) for p in store_rows(inside)),
                ["lab/night2/rack4/z.zip", "lab/night2/x.zip"])
    # Nor is the run's own page, written into the lab by the run before.
    for _ in range(2):
        lab.summary("--html", "lab/night2/page.html", "lab/night2", db=inside)
    check_equal("reports beside the run's page inside the lab",
                sorted(os.path.relpath(p, lab.work) for p in store_rows(inside)),
                ["lab/night2/rack4/z.zip", "lab/night2/x.zip"])


def againsts(summary):
    """Every figure set compared with the baseline's: the total, each build, each device."""
    out = [("total", summary["baseline"]["total"]["baseline"])]
    for b in summary["builds"]:
        out.append((b["fingerprint"], b["baseline"]))
        out += [(f"{b['fingerprint']} {d['model']}", d["baseline"]) for d in b["devices"]]
    return [(what, a) for what, a in out if a is not None]


def case_baseline(lab):
    """Two nights of the same lab differ by chance, and that is not marked worse; a night with
    many more recoveries is."""
    nights = {}
    # The nights of a stall in 90 % of the sessions and in 10 %: a rise far beyond chance whatever
    # the draws (the generator's draws differ between compilers).
    for name, seed, stalls in [("last", 21, None), ("alike", 22, None), ("quiet", 24, 10),
                               ("stalls", 23, 90)]:
        night = Lab(lab.gc1fleet, lab.gen_lab, os.path.join(lab.work, name))
        night.generate(seed, 80, stall_percent=stalls)
        nights[name] = night
    nights["last"].summary("lab")
    baseline = ["--baseline", nights["last"].db]

    _, alike = nights["alike"].summary(*baseline, "lab")
    check_equal("JSON version", alike["version"], 3)
    base = alike["baseline"]
    if base["figures_tested"] < 20:
        fail(f"only {base['figures_tested']} figures tested")
    if base["worse_count"] > 1:
        fail(f"two nights of the same lab: {base['worse_count']} figures worse: "
             f"{[(w, a['worse']) for w, a in againsts(alike) if a['worse']]}")
    tested = 0
    for what, against in againsts(alike):
        tested += len(against["p_values"])
        for key, p in against["p_values"].items():
            if not 0 <= p <= 1:
                fail(f"{what} {key}: p-value {p}")
    check_equal("figures tested", tested, base["figures_tested"])

    nights["quiet"].summary("lab")
    _, stalls = nights["stalls"].summary("--baseline", nights["quiet"].db, "lab")
    total = stalls["baseline"]["total"]["baseline"]
    if "recoveries_per_armed_hour" not in total["worse"] or \
            "reports_with_recovery" not in total["worse"]:
        fail(f"a night of many more recoveries: worse {total['worse']}")
    if not total["p_values"]["recoveries_per_armed_hour"] < 0.05:
        fail(f"p-value of the rise: {total['p_values']}")
    text = nights["stalls"].run("--baseline", nights["quiet"].db, "lab").stdout
    if not re.search(r"per armed hour \+[0-9.]+ WORSE \(p", text):
        fail(f"the text gives no p-value beside the rise: {text[:600]}")
    if f"worse of {stalls['baseline']['figures_tested']} tested" not in text:
        fail(f"the text does not say how many figures were tested: {text[:300]}")
    _, strict = nights["stalls"].summary(*baseline, "--significance", "1e-300", "lab")
    check_equal("worse at a level nothing passes", strict["baseline"]["worse_count"], 0)

    # Reports without a fingerprint on one night only: that group is named alike in the text
    # and the JSON, and is no build gone since or new tonight.
    with sqlite3.connect(nights["alike"].db) as con:
        (unnamed,) = con.execute("SELECT count(*) FROM reports WHERE fingerprint = ''").fetchone()
        con.execute("UPDATE reports SET fingerprint = (SELECT max(fingerprint) FROM reports) "
                    "WHERE fingerprint = ''")
    before = sum(b["reports"] for b in nights["last"].summary("lab")[1]["builds"]
                 if b["fingerprint"] == "")
    if unnamed == 0 or before == 0:
        fail(f"the nights have {unnamed} and {before} reports without a fingerprint")
    for night, against, tonight_has in [("alike", nights["last"].db, False),
                                        ("last", nights["alike"].db, True)]:
        what = f"{night} against a night {'without' if tonight_has else 'with'} that group"
        _, got = nights[night].summary("--baseline", against, "lab")
        text = nights[night].run("--baseline", against, "lab").stdout
        names = [b["name"] for b in got["builds"]]
        check_equal(f"{what}: names", names,
                    [b["fingerprint"] or "(no fingerprint)" for b in got["builds"]])
        check_equal(f"{what}: builds in the text", re.findall(r"^build (.*)$", text, re.M),
                    names + [b["name"] for b in got["baseline"]["gone_builds"]] +
                    ([] if tonight_has else ["(no fingerprint)"]))
        check_equal(f"{what}: gone since", [b["fingerprint"] for b in
                                            got["baseline"]["gone_builds"]], [])
        added = sum(1 for b in got["builds"] if b["baseline"] is None and b["fingerprint"])
        if f" {added} builds new tonight" not in text and f" {added} build new tonight" not in text:
            fail(f"{what}: the text does not say {added} builds are new: {text[:400]}")
        group = re.search(r"^build \(no fingerprint\)\n((?:  .*\n)*)", text, re.M).group(1)
        if "gone since" in group or "new tonight" in group:
            fail(f"{what}: the group without a fingerprint is called a build: {group!r}")
        if tonight_has:
            check_equal(f"{what}: the baseline's", got["baseline"]["no_fingerprint_before"], None)
            if "  none in the baseline\n" not in group:
                fail(f"{what}: the text does not say the baseline has none: {group!r}")
        else:
            check_equal(f"{what}: the baseline's",
                        got["baseline"]["no_fingerprint_before"]["reports"], before)
            if not group.startswith(f"  none tonight; in the baseline: {before} report"):
                fail(f"{what}: the text does not say the baseline's: {group!r}")


# The store as gc1fleet 1.5.0 wrote it: schema 1, whose counted_reports held one of several
# unreadable files with the same bytes.
SCHEMA_1 = """
CREATE TABLE reports (
    id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL, sha256 TEXT, reader_version TEXT NOT NULL, verdict TEXT NOT NULL,
    error TEXT, fingerprint TEXT NOT NULL, model TEXT NOT NULL, android_version TEXT NOT NULL,
    dumpstate_time TEXT NOT NULL, wait_ms INTEGER NOT NULL, lines INTEGER NOT NULL,
    library_lines INTEGER NOT NULL);
CREATE INDEX reports_sha256 ON reports(sha256);
CREATE TABLE processes (
    report_id INTEGER NOT NULL REFERENCES reports(id) ON DELETE CASCADE,
    process INTEGER NOT NULL, boot INTEGER NOT NULL, pid INTEGER,
    library_lines INTEGER NOT NULL, frames INTEGER NOT NULL, records_forwarded INTEGER NOT NULL,
    armings INTEGER NOT NULL, refreshes INTEGER NOT NULL, recoveries INTEGER NOT NULL,
    stream_offs INTEGER NOT NULL, most_watchdogs INTEGER NOT NULL, longest_gap_ms INTEGER,
    armed_ms INTEGER NOT NULL, PRIMARY KEY (report_id, process));
CREATE TABLE findings (
    report_id INTEGER NOT NULL REFERENCES reports(id) ON DELETE CASCADE,
    kind TEXT NOT NULL, line INTEGER NOT NULL, process INTEGER NOT NULL, gap_ms INTEGER,
    request_id INTEGER, message TEXT NOT NULL);
CREATE INDEX findings_report ON findings(report_id);
CREATE TABLE gaps (
    report_id INTEGER NOT NULL REFERENCES reports(id) ON DELETE CASCADE,
    ended_in_recovery INTEGER NOT NULL, gap_ms INTEGER NOT NULL, count INTEGER NOT NULL,
    PRIMARY KEY (report_id, ended_in_recovery, gap_ms)) WITHOUT ROWID;
CREATE VIEW counted_reports AS
    SELECT * FROM reports
    WHERE path IN (SELECT min(path) FROM reports GROUP BY coalesce(sha256, path));
PRAGMA user_version = 1;
"""


def write_schema_1(db, rows_from):
    """A store of schema 1 by SQL, holding the rows of the four tables of the store rows_from."""
    con = sqlite3.connect(db)
    con.executescript(SCHEMA_1)
    con.execute("ATTACH ? AS new", (rows_from,))
    for table in ("reports", "processes", "findings", "gaps"):
        con.execute(f"INSERT INTO {table} SELECT * FROM new.{table}")
    con.commit()
    con.close()


def case_migrated(lab):
    """A store of the schema before this one opens: as a baseline as it is, and for a run
    brought up to this schema with every reading kept."""
    lab.generate(seed=3, count=6)
    for name in ("upload-1.zip", "upload-2.zip"):
        open(os.path.join(lab.dir, name), "wb").close()
    new_db = os.path.join(lab.work, "new.db")
    _, new = lab.summary("lab", db=new_db)
    old_db = os.path.join(lab.work, "old.db")
    write_schema_1(old_db, new_db)
    uploads = [os.path.join(lab.dir, n) for n in ("upload-1.zip", "upload-2.zip")]
    if all(p in counted_view(old_db) for p in uploads):
        fail("the store of schema 1 counts each empty upload: it is not the old schema")
    shutil.copyfile(old_db, os.path.join(lab.work, "old-baseline.db"))

    status, against = lab.summary("--baseline", "old-baseline.db", "lab",
                                  db=os.path.join(lab.work, "tonight.db"))
    check_equal("reports of a baseline of schema 1", against["baseline"]["reports"],
                new["reports"])
    check_equal("figures worse against the same night of schema 1",
                against["baseline"]["worse_count"], 0)

    _, migrated = lab.summary("lab", db=old_db)
    check_equal("reports read again in a store brought up to this schema", migrated["read_now"], 0)
    with sqlite3.connect(old_db) as con:
        (version,) = con.execute("PRAGMA user_version").fetchone()
    check_equal("the schema after the run", version, 2)
    check_equal("the migrated store's rows", store_rows(old_db), store_rows(new_db))
    check_equal("the migrated store's counted reports", counted_view(old_db), counted_view(new_db))
    _, history = lab.summary("--night", "later", "--history", "5", "lab", db=old_db)
    check_equal("the nights of the migrated store", [n["label"] for n in
                                                     history["history"]["nights"]],
                [migrated["night"], "later"])
    new.pop("read_now")
    migrated.pop("read_now")
    check_equal("the summary of a store brought up to this schema", migrated, new)


STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")


def case_command_line(lab):
    """The GNU form: --option=value gives what --option value gives, for every option that takes
    a value, with options anywhere among the inputs; "--" before an input that begins with "-";
    "-" for either output is standard output; the wording of a count of one; and the lab
    generator's own command line."""
    manifest = lab.generate(seed=12, count=14)
    base = os.path.join(lab.work, "base")
    lab.dir, kept = base, lab.dir
    lab.generate(seed=13, count=8)
    lab.dir = kept
    lab.run("base", db=os.path.join(lab.work, "base.db"))
    env = {k: v for k, v in os.environ.items() if k != "GC1FLEET_CRASH_ON"}

    def without_stamps(path):
        with open(os.path.join(lab.work, path)) as f:
            return STAMP.sub("STAMP", f.read())

    def runs(form, name, nights):
        """Each night of nights run on store NAME.db with its options in one form."""
        results = []
        for night, options in nights:
            args = []
            for option, value in options:
                args += [f"--{option}={value}"] if form == "gnu" else [f"--{option}", value]
            # Options before and after the input.
            run = subprocess.run([lab.gc1fleet] + args[:2] + ["lab"] + args[2:], cwd=lab.work,
                                 env=env, capture_output=True, text=True)
            if run.returncode not in (0, 1, 4):
                fail(f"{form} form, night {night}: exited {run.returncode}: {run.stderr}")
            summary = json.loads(without_stamps(f"{name}-{night}.json"))
            if summary.get("baseline"):
                summary["baseline"].pop("db")
            results.append((run.returncode, STAMP.sub("STAMP", run.stdout).replace(name, "NAME"),
                            summary, without_stamps(f"{name}-{night}.html").replace(name, "NAME")))
        return results

    def nights(name):
        return [("n1", [("db", f"{name}.db"), ("jobs", "2"), ("night", "n1"),
                        ("json", f"{name}-n1.json"), ("html", f"{name}-n1.html"),
                        ("baseline", "base.db"), ("what-if", "3000,5000"),
                        ("significance", "0.01"), ("history", "2")]),
                ("n2", [("db", f"{name}.db"), ("night", "n2"), ("baseline-night", "n1"),
                        ("json", f"{name}-n2.json"), ("html", f"{name}-n2.html")]),
                ("n3", [("db", f"{name}.db"), ("night", "n3"), ("baseline-last", "2"),
                        ("json", f"{name}-n3.json"), ("html", f"{name}-n3.html")])]

    gnu, spaced = runs("gnu", "gnu", nights("gnu")), runs("spaced", "spaced", nights("spaced"))
    for night, got, expected in zip(["n1", "n2", "n3"], gnu, spaced):
        for part, g, e in zip(["exit status", "text", "JSON", "page"], got, expected):
            check_equal(f"night {night}: the {part} of --option=value against --option value",
                        g, e)

    # "-" for an output: that output on standard output, the text on standard error.
    for option, begins in (("--json", "{"), ("--html", "<!DOCTYPE html>")):
        run = lab.run(option, "-", "lab", db=os.path.join(lab.work, option[2:] + ".db"))
        if not run.stdout.startswith(begins) or not run.stderr.startswith("gc1fleet: 14 reports"):
            fail(f"{option} -: standard output {run.stdout[:40]!r}, error {run.stderr[:40]!r}")
        if os.path.exists(os.path.join(lab.work, "-")):
            fail(f"{option} -: a file named - was written")

    # Standard output that cannot take it all fails the run.
    for args in ([], ["--json", "-"], ["--html", "-"]) if os.path.exists("/dev/full") else []:
        with open("/dev/full", "w") as full:
            run = subprocess.run([lab.gc1fleet, "--db", "full.db", *args, "lab"], cwd=lab.work,
                                 env=env, stdout=full, stderr=subprocess.PIPE, text=True)
        check_equal(f"exit status with {args} into a full disk", run.returncode, 2)
        if "gc1fleet: standard output: cannot write" not in run.stderr:
            fail(f"{args} into a full disk: {run.stderr[-300:]!r}")

    # An input that begins with "-" after "--"; before it, an option.
    shutil.copyfile(os.path.join(lab.dir, "r0001.zip"), os.path.join(lab.work, "-r.zip"))
    run = lab.run("--json", "-", "--", "-r.zip", db=os.path.join(lab.work, "dash.db"))
    check_equal(f"reports of -- -r.zip ({run.stderr.strip()[-200:]})",
                json.loads(run.stdout)["paths"] if run.stdout else None, 1)
    run = lab.run("-r.zip", db=os.path.join(lab.work, "dash.db"))
    check_equal("exit status for -r.zip without --", run.returncode, 2)
    if "unknown option -r" not in run.stderr:
        fail(f"-r.zip without --: {run.stderr!r}")

    # A count of one is said in the singular: one report of one recovery, set against itself.
    one = next(r for r in manifest if r["verdict"] == "findings" and r["recoveries"] == 1
               and sum(r["recovery_gaps"].values()) == 1)
    os.makedirs(os.path.join(lab.work, "one"))
    shutil.copyfile(os.path.join(lab.dir, one["file"]), os.path.join(lab.work, "one", "r.zip"))
    lab.run("one", db=os.path.join(lab.work, "one-base.db"))
    run = lab.run("--baseline", "one-base.db", "--history", "1", "--html", "one.html", "one",
                  db=os.path.join(lab.work, "one.db"))
    page = without_stamps("one.html")
    for where, text, said in (
            ("text", run.stdout, ["1 report, ", "1 recovery (", "(1 report with findings)",
                                  "and 1 gap that ended in a recovery, known only to be at least "
                                  "its wait", "the last 1 night,", "the 1 build on both nights",
                                  "(1 report): 0 figures worse"]),
            ("page", page, ["1 report with findings, by the worst kind it has",
                            "1 more ended in a recovery, known only to be at least its wait",
                            "1 recovery (", "the 1 build on both nights"])):
        for words in said:
            if words not in text:
                fail(f"the {where} of one report does not say {words!r}: {text[:2000]!r}")
        wrong = re.findall(r"(?<![\d.])1 (?:reports|recoveries|gaps|nights|builds|figures|devices)"
                           r"\b|\w\(s\)", text)
        if wrong:
            fail(f"the {where} of one report says {wrong}")

    # The lab generator: --help under its own name, its values checked, the GNU form.
    gen = subprocess.run([lab.gen_lab, "--help"], capture_output=True, text=True)
    check_equal("gc1fleet_gen_lab --help: exit status", gen.returncode, 0)
    if not gen.stdout.startswith("usage: gc1fleet_gen_lab "):
        fail(f"gc1fleet_gen_lab --help: {gen.stdout[:80]!r}")
    for args in (["--text-kb", "x", "1", "2", "g"], ["--only=5", "1", "9", "g"], ["1", "2"],
                 ["--frobnicate", "1", "2", "g"], ["x", "2", "g"], ["1", "0", "g"]):
        gen = subprocess.run([lab.gen_lab] + args, cwd=lab.work, capture_output=True, text=True)
        check_equal(f"gc1fleet_gen_lab {args}: exit status", gen.returncode, 2)
        if not gen.stderr.startswith("gc1fleet_gen_lab: "):
            fail(f"gc1fleet_gen_lab {args}: {gen.stderr!r}")
        if os.path.exists(os.path.join(lab.work, "g")):
            fail(f"gc1fleet_gen_lab {args}: the lab's directory was made")
    for form, args in (("gnu", ["--text-kb=20", "--only=2-4", "--stall-percent=50",
                                "--manifest=gnu.json"]),
                       ("spaced", ["--text-kb", "20", "--only", "2-4", "--stall-percent", "50",
                                   "--manifest", "spaced.json"])):
        subprocess.run([lab.gen_lab] + args + ["9", "6", form], cwd=lab.work, check=True)
    check_equal("gc1fleet_gen_lab's manifest, --option=value against --option value",
                without_stamps("gnu.json"), without_stamps("spaced.json"))
    check_equal("gc1fleet_gen_lab's lab, --option=value against --option value",
                sorted(os.listdir(os.path.join(lab.work, "gnu"))),
                sorted(os.listdir(os.path.join(lab.work, "spaced"))))


def case_exits(lab):
    lab.generate(seed=8, count=40)
    manifest = json.load(open(os.path.join(lab.work, "manifest.json")))["reports"]
    by_verdict = {}
    for r in manifest:
        by_verdict.setdefault(r["verdict"], []).append("lab/" + r["file"])
    clean, found, bad = by_verdict["no-findings"], by_verdict["findings"], by_verdict["unreadable"]
    cases = [
        ("every report read, none with a finding", clean[:2] + by_verdict["no-library-lines"][:1],
         0),
        ("findings", clean[:1] + found[:1] + bad[:1], 1),
        ("some unreadable, no finding", clean[:1] + bad[:1], 4),
        ("nothing readable", bad[:2], 2),
        ("an unknown option", ["--frobnicate", clean[0]], 2),
        ("no input", [], 2),
        ("standard input", ["-"], 2),
        ("a missing file", ["lab/none.zip"], 2),
        ("a pattern that matches nothing", ["lab/*.rar"], 2),
        ("--jobs 0", ["--jobs", "0", clean[0]], 2),
        ("a bad --what-if", ["--what-if", "2000,,3000", clean[0]], 2),
        ("a --significance of 0", ["--significance", "0", clean[0]], 2),
        ("a --significance not a number", ["--significance", "5%", clean[0]], 2),
        ("a missing @FILE", ["@nothing.txt"], 2),
        ("an empty directory", ["empty"], 2),
        ("a missing --baseline", ["--baseline", "none.db", clean[0]], 2),
        ("a --baseline that is not a database", ["--baseline", "notes.txt", clean[0]], 2),
        ("a --baseline of another program's database", ["--baseline", "other.db", clean[0]], 2),
        ("a --baseline that is a directory", ["--baseline", "empty", clean[0]], 2),
        ("a --baseline of tonight's kind", ["--baseline", "tonight.db", clean[0]], 0),
        ("an --html into a missing directory", ["--html", "none/page.html", clean[0]], 2),
        ("--history 0", ["--history", "0", clean[0]], 2),
        ("a --baseline-night not recorded", ["--baseline-night", "2024-04-30", clean[0]], 2),
        ("two baselines", ["--baseline", "tonight.db", "--baseline-night", "x", clean[0]], 2),
        ("two baselines, one of nights", ["--baseline-last", "3", "--baseline", "tonight.db",
                                          clean[0]], 2),
        ("--baseline-last 0", ["--baseline-last", "0", clean[0]], 2),
        ("an empty --night", ["--night", "", clean[0]], 2),
        ("--jobs=0", ["--jobs=0", clean[0]], 2),
        ("--jobs with no value", [clean[0], "--jobs"], 2),
        ("a value given to --no-wait", ["--no-wait=yes", clean[0]], 2),
        ("an abbreviation of more than one option", ["--base", "y", clean[0]], 2),
        ("an unknown option with a value", ["--frobnicate=3", clean[0]], 2),
        ("an empty --json", ["--json=", clean[0]], 2),
        ("--json and --html both on standard output", ["--json", "-", "--html", "-", clean[0]],
         2),
        ("--json and --html of one file", ["--json", "out.json", "--html", "./out.json",
                                           clean[0]], 2),
        ("--html over the store", ["--html", "exits.db", clean[0]], 2),
        ("--json over the baseline", ["--baseline", "tonight.db", "--json", "tonight.db",
                                      clean[0]], 2),
        ("the store on standard output", ["--db", "-", clean[0]], 2),
        ("a --baseline-night of a store not made yet", ["--baseline-night=x", clean[0]], 2),
        ("a --baseline-last of a store not made yet", ["--baseline-last=2", clean[0]], 2),
    ]
    # Which runs refused make a store: only those that read reports.
    made_store = {"nothing readable"}
    with open(os.path.join(lab.work, "notes.txt"), "w") as f:
        f.write("these are notes, not a database\n" * 100)
    with sqlite3.connect(os.path.join(lab.work, "other.db")) as con:
        con.execute("CREATE TABLE reports (name TEXT)")
    lab.run(clean[1], db=os.path.join(lab.work, "tonight.db"))
    os.makedirs(os.path.join(lab.work, "empty"))
    for what, args, status in cases:
        db = os.path.join(lab.work, "exits.db")
        for side in ("", "-wal", "-shm", "-lock"):
            if os.path.exists(db + side):
                os.remove(db + side)
        run = lab.run(*args, db=db)
        check_equal(f"exit status for {what} ({run.stderr.strip()[:200]})", run.returncode, status)
        if status == 2 and not run.stderr.strip():
            fail(f"{what}: exit 2 without a message")
        if status == 2 and not run.stderr.startswith("gc1fleet: "):
            fail(f"{what}: the message does not begin with the tool's name: {run.stderr!r}")
        left = [n for n in os.listdir(lab.work) if n.startswith("exits.db") or ".gc1fleet-" in n]
        if status == 2 and what not in made_store and left:
            fail(f"{what}: a run refused left {left}")
        named = next((args[i + 1] for i, a in enumerate(args)
                      if a in ("--baseline", "--html", "--baseline-night")), None)
        if status == 2 and named and named not in run.stderr:
            fail(f"{what}: the message does not name {named}: {run.stderr}")
    store = os.path.join(lab.work, "not-a-store.db")
    with open(store, "w") as f:
        f.write("these are notes, not a database\n" * 100)
    run = lab.run(clean[0], db=store)
    check_equal("exit status for a store that is not one", run.returncode, 2)
    if "not-a-store.db" not in run.stderr:
        fail(f"the message does not name the store: {run.stderr}")


def case_outputs(lab):
    """A run that fails leaves the --json and --html files of the run before as they were, and
    no scratch file beside them: one that ends with status 5 (--no-wait while another run writes
    the store), with status 2 (a damaged store, a file that is not a store, a night refused), or
    whose page passes the file-size limit. Each says what was wrong, from SQLite's own error:
    no "not an error", no guess."""
    lab.generate(seed=31, count=80)
    outputs = ["--json", "out.json", "--html", "out.html"]
    first = lab.run(*outputs, "lab")
    if first.returncode not in (0, 1, 4):
        fail(f"the first run exited {first.returncode}: {first.stderr}")
    before = {}
    for name in ("out.json", "out.html"):
        with open(os.path.join(lab.work, name), "rb") as f:
            before[name] = f.read()

    def untouched(what):
        for name, content in before.items():
            with open(os.path.join(lab.work, name), "rb") as f:
                if f.read() != content:
                    fail(f"{what}: {name} was changed")
        check_equal(f"{what}: scratch files left",
                    [n for n in os.listdir(lab.work) if ".gc1fleet-" in n], [])

    def failed(what, run, status, said):
        check_equal(f"{what}: exit status ({run.stderr.strip()[-300:]})", run.returncode, status)
        for words in said:
            if words not in run.stderr:
                fail(f"{what}: the message does not say {words!r}: {run.stderr!r}")
        if "not an error" in run.stderr or "is it an SQLite" in run.stderr:
            fail(f"{what}: the message guesses: {run.stderr!r}")
        untouched(what)

    # Another run holds the store.
    hold = os.path.join(lab.work, "hold")
    os.mkfifo(hold)
    env = {k: v for k, v in os.environ.items() if k != "GC1FLEET_CRASH_ON"}
    holder = subprocess.Popen([lab.gc1fleet, "--db", lab.db, "lab"], cwd=lab.work,
                              env={**env, "GC1FLEET_HOLD_STORE": hold},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        writer = hold_store(holder, hold)
        failed("--no-wait while another run writes", lab.run("--no-wait", *outputs, "lab"), 5,
               ["--no-wait"])
        os.close(writer)
        holder.wait()
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()

    # A damaged store: pages of its tables overwritten.
    damaged = os.path.join(lab.work, "damaged.db")
    shutil.copyfile(lab.db, damaged)
    with open(damaged, "r+b") as f:
        f.seek(4096)
        f.write(b"\xff" * 4096 * 6)
    failed("a damaged store", lab.run(*outputs, "lab", db=damaged), 2,
           ["damaged.db: ", "the store is damaged (database disk image is malformed)",
            "restore it from a copy"])
    junk = os.path.join(lab.work, "junk.db")
    with open(junk, "wb") as f:
        f.write(bytes(range(256)) * 64)
    failed("a file that is not a store", lab.run(*outputs, "lab", db=junk), 2,
           ["junk.db: ", "not an SQLite database (file is not a database)"])
    os.makedirs(os.path.join(lab.work, "a-directory.db"))
    failed("a directory as the store", lab.run(*outputs, "lab", db="a-directory.db"), 2,
           ["a-directory.db: ", "unable to open database file"])
    if os.path.exists(os.path.join(lab.work, "a-directory.db-lock")):
        fail("a directory as the store: a lock file was made beside it")
    if os.geteuid() != 0:
        read_only = os.path.join(lab.work, "read-only.db")
        shutil.copyfile(lab.db, read_only)
        os.chmod(read_only, 0o444)
        failed("a read-only store", lab.run(*outputs, "lab", db=read_only), 2,
               ["read-only.db: ", "cannot be written"])

    # A night refused: these reports share none with the night of that label.
    other = os.path.join(lab.work, "other")
    lab.dir, kept = other, lab.dir
    lab.generate(seed=32, count=3)
    lab.dir = kept
    night = json.loads(open(os.path.join(lab.work, "out.json")).read())["night"]
    failed("a night refused", lab.run(*outputs, "--night", night, "other"), 2,
           [f"night {night} is stored with", "--replace"])

    # The page past the file-size limit: the signal ignored, the write's error said.
    limit = len(before["out.html"]) * 4 // 5

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    run = subprocess.run([lab.gc1fleet, "--db", lab.db, "--html", "out.html", "lab"],
                         cwd=lab.work, env=env, capture_output=True, text=True,
                         preexec_fn=limited)
    failed("the page past the file-size limit", run, 2,
           ["out.html: cannot write (left as it was): File too large"])


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    case, gc1fleet, gen_lab = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="gc1fleet-test-")
    try:
        globals()["case_" + case](Lab(os.path.abspath(gc1fleet), os.path.abspath(gen_lab), work))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
