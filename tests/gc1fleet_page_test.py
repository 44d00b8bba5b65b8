#!/usr/bin/env python3
"""gc1fleet --html and --baseline, in a real browser: a synthetic lab's night against another's,
its page loaded by headless Chromium at 1280 and 390 pixels wide.

    gc1fleet_page_test.py GC1FLEET GEN_LAB

Checks, at each width: no console error, no horizontal overflow, each chart drawn (its area in a
screenshot is not one colour); and once: the numbers of the page's tables and of its chart of
recoveries per armed hour are those of --json, what got worse is marked on the page and in the
text as the JSON says, a build new tonight and one gone since are said so, text from the store
(a device model, a build fingerprint, a path) shows as written, --baseline leaves the exit
status as it is, and --history's trend charts and tables hold the JSON's nights. Fails, saying why, when the browser cannot start.

Needs Debian's chromium, chromium-driver, python3-selenium and python3-pil
(scripts/ensure-deps.sh installs them), run by the python3 those are installed for.
"""

import base64
import io
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

from gc1fleet_test import check_equal, fail  # the store test beside this one

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
HOSTILE_MODEL = "TK-A1 <i>\"Pro\"</i> & 'co'"
HOSTILE_FINGERPRINT = "tesk/old/old:13/<script>alert(1)</script>&amp;:user/test-keys"
HOSTILE_FILE = "lab/odd <&> name.zip"


try:
    from PIL import Image
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError as e:
    fail(f"{e}: install python3-selenium and python3-pil (scripts/ensure-deps.sh) and run this "
         f"with the python3 they are for, not {sys.executable}")


class Night:
    def __init__(self, gc1fleet, gen_lab, work):
        self.gc1fleet, self.gen_lab, self.work = gc1fleet, gen_lab, work

    def generate(self, seed, count, name, *options):
        os.makedirs(os.path.join(self.work, name))
        subprocess.run([self.gen_lab, *options, str(seed), str(count), name], cwd=self.work,
                       check=True, capture_output=True)

    def run(self, *args):
        return subprocess.run([self.gc1fleet] + list(args), cwd=self.work, capture_output=True,
                              text=True)


def make_nights(night):
    """Last night's store and tonight's page, with a build renamed since and text that needs
    escaping in a model, a fingerprint and a path."""
    night.generate(7, 24, "base")
    # Tonight stalls far more often: its recoveries rise beyond chance.
    night.generate(2024, 30, "lab", "--stall-percent", "95")
    shutil.copy(os.path.join(night.work, "lab/r0002.zip"), os.path.join(night.work, HOSTILE_FILE))
    check_equal("baseline run", night.run("--db", "base.db", "base").returncode, 1)
    with sqlite3.connect(os.path.join(night.work, "base.db")) as con:
        # The baseline's first build is gone tonight, and tonight's first build is new.
        (first,) = con.execute("SELECT min(fingerprint) FROM reports WHERE fingerprint != ''") \
            .fetchone()
        con.execute("UPDATE reports SET fingerprint = ? WHERE fingerprint = ?",
                    (HOSTILE_FINGERPRINT, first))
    without = night.run("--db", "plain.db", "--what-if", "3000,5000", "lab")
    # The store of tonight has last night's too, for the history.
    check_equal("last night in tonight's store",
                night.run("--db", "night.db", "--night", "earlier", "base").returncode, 1)
    check_equal("a store of tonight",
                night.run("--db", "night.db", "--night", "tonight", "lab").returncode,
                without.returncode)
    with sqlite3.connect(os.path.join(night.work, "night.db")) as con:
        con.execute("UPDATE reports SET model = ? WHERE model = 'TK-A1 Pro'", (HOSTILE_MODEL,))
        # One of tonight's reports waits a minute: that wait dwarfs the others in the what-if
        # chart. (The store holds last night's reports too, and the copy of r0002 is a duplicate,
        # counted once, in whichever order the jobs stored the two.)
        con.execute("UPDATE reports SET wait_ms = 60000 WHERE id = (SELECT min(id) FROM reports "
                    "WHERE verdict = 'findings' AND wait_ms = 2000 AND path NOT LIKE '%base/%' "
                    "AND sha256 IN (SELECT sha256 FROM reports GROUP BY sha256 "
                    "HAVING count(*) = 1))")
    run = night.run("--db", "night.db", "--json", "night.json", "--html", "page.html",
                    "--baseline", "base.db", "--what-if", "3000,5000", "--night", "tonight",
                    "--history", "3", "lab")
    check_equal(f"exit status with --baseline and --html ({run.stderr.strip()[-300:]})",
                run.returncode, without.returncode)
    with open(os.path.join(night.work, "night.json")) as f:
        summary = json.load(f)
    by_night = night.run("--db", "night.db", "--html", "page-night.html", "--baseline-night",
                         "earlier", "--night", "tonight", "--history", "3", "lab")
    check_equal(f"exit status with --baseline-night ({by_night.stderr.strip()[-300:]})",
                by_night.returncode, without.returncode)
    return summary, run.stdout, first


def check_text(summary, text, first):
    """The text marks as many figures worse as the JSON lists, and names the new and gone."""
    base = summary["baseline"]
    worse = len(base["total"]["baseline"]["worse"]) + sum(
        len(b["baseline"]["worse"]) + sum(len(d["baseline"]["worse"]) for d in b["devices"]
                                          if d["baseline"])
        for b in summary["builds"] if b["baseline"])
    check_equal("figures worse in the JSON", base["worse_count"], worse)
    if worse == 0:
        fail("the nights differ in no figure that got worse")
    check_equal("WORSE marks in the text", text.count(" WORSE"), worse)
    if f"{worse} figures worse" not in text:
        fail(f"the text does not say {worse} figures got worse")
    check_equal("gone builds", [b["fingerprint"] for b in base["gone_builds"]],
                [HOSTILE_FINGERPRINT])
    check_equal("new builds", [b["fingerprint"] for b in summary["builds"] if not b["baseline"]],
                [first])
    if not re.search(re.escape(first) + r"\n.*\n.*\n  new tonight", text):
        fail(f"the text does not say {first} is new tonight")
    if not re.search(re.escape(HOSTILE_FINGERPRINT) + r"\n  gone since the baseline", text):
        fail("the text does not say the baseline's build is gone")


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--disable-gpu", f"--user-data-dir={profile}",
                "--no-first-run", "--disable-extensions"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    except Exception as e:  # any failure to start is the test's failure, said as such
        said = " ".join(str(e).split("Stacktrace:")[0].split())
        fail(f"the browser cannot start ({CHROMIUM} through {CHROMEDRIVER}): {said}")


def cells(driver, table_id):
    rows = driver.find_elements(By.CSS_SELECTOR, f"#{table_id} tbody tr")
    return [[c.text for c in r.find_elements(By.TAG_NAME, "td")] for r in rows]


def per_hour(figures):
    rate = figures["recoveries_per_armed_hour"]
    return "-" if rate is None else f"{rate:.2f}"


def check_tables(driver, summary):
    # The reports to open first: those of the builds that got worse first, each with its build.
    worse_builds = {b["name"] for b in summary["builds"] if b["baseline"] and (
        b["baseline"]["worse"] or any(d["baseline"] and d["baseline"]["worse"]
                                      for d in b["devices"]))}
    if not worse_builds:
        fail("no build got worse: the order of the reports to open first is not tried")
    ordered = sorted(summary["open_first"], key=lambda o: o["build"] not in worse_builds)
    check_equal("open first table", cells(driver, "open-first"),
                [[str(i + 1), f"{o['file']}:{o['line']}", o["build"], o["kind"], str(o["count"])]
                 for i, o in enumerate(ordered)])
    if ordered[0]["build"] not in worse_builds:
        fail(f"the reports to open first start with {ordered[0]['build']}, not a worse build")
    if not any(o["file"] == HOSTILE_FILE for o in summary["open_first"]):
        fail(f"{HOSTILE_FILE} is not among the reports to open first")
    check_equal("what-if table", cells(driver, "what-if-table"),
                [[str(w[k]) for k in ("wait_ms", "reports_in_force", "recoveries", "near_misses",
                                      "recovery_gaps_at_least_wait", "recovery_gaps_shorter")]
                 for w in summary["what_if"]])

    # Each build's and device's tiles: tonight's figures, and those marked worse.
    cards = driver.find_elements(By.CSS_SELECTOR, "article.build:not(#fleet)")
    tonight = [(b, b["fingerprint"] or "(no fingerprint)", None) for b in summary["builds"]]
    check_equal("build cards", len(cards), len(tonight) + len(summary["baseline"]["gone_builds"]))
    for card, (build, name, _) in zip(cards, tonight):
        check_equal("build card title", card.find_element(By.CSS_SELECTOR, "h3.fp").text, name)
        groups = [(build, card)] + list(zip(build["devices"],
                                            card.find_elements(By.CSS_SELECTOR, "div.device")))
        for figures, element in groups:
            what = f"{name} {figures.get('model', '')}"
            tiles = {t.get_attribute("data-key"): t
                     for t in element.find_elements(By.CSS_SELECTOR, ":scope > dl > div")}
            shown = {k: t.find_element(By.CSS_SELECTOR, ".v").text for k, t in tiles.items()}
            # The shares of reports tested: tonight's "k of n".
            shares = {k: v for k, v in (figures["baseline"] or {}).get("shares", {}).items()
                      if k.startswith("reports_with_")}
            check_equal(f"{what} shares", {k: v for k, v in shown.items() if k in shares},
                        {k: f"{v['reports']} of {v['of']}" for k, v in shares.items()})
            shown = {k: v for k, v in shown.items() if k not in shares}
            check_equal(f"{what} figures", shown, {
                **{k: str(figures[k]) for k in ("reports", "no_library_lines", "unreadable",
                                                "recoveries")},
                "armed_hours": f"{figures['armed_ms'] / 3.6e6:.2f}",
                "recoveries_per_armed_hour": per_hour(figures),
                **{k: str(figures[k]) for k in tiles if k not in (
                    "reports", "no_library_lines", "unreadable", "recoveries", "armed_hours",
                    "recoveries_per_armed_hour") and k not in shares}})
            # Each tested figure's verdict is on one tile, and no figure is on two.
            tests = {k: (t.get_attribute("data-tests") or k).split() for k, t in tiles.items()}
            worse = sorted(key for k, t in tiles.items() if "worse" in t.get_attribute("class")
                           for key in tests[k])
            against = figures["baseline"]
            check_equal(f"{what} marked worse", worse, sorted(against["worse"]) if against else [])
            if against:
                shown = sorted(key for keys in tests.values() for key in keys)
                check_equal(f"{what} tested figures on the tiles",
                            [k for k in shown if k in against["p_values"]],
                            sorted(against["p_values"]))
            recoveries = [(t.find_element(By.TAG_NAME, "dt").text, t.find_element(By.TAG_NAME,
                           "dd").text.replace(" \u00b7 worse", "").replace("\n", " "))
                          for t in tiles.values()
                          if t.find_element(By.TAG_NAME, "dt").text.startswith("recover")]
            figures_shown = [shown for _, shown in recoveries]
            if len(set(figures_shown)) != len(figures_shown):
                fail(f"{what}: one figure on two tiles: {recoveries}")
            tags = element.find_element(By.CSS_SELECTOR, ".tag").text
            if (against is None) != (tags == "new tonight"):
                fail(f"{what}: tagged {tags!r}, in the baseline: {against is not None}")
    gone = cards[len(tonight)].text
    if HOSTILE_FINGERPRINT not in gone or "gone since the baseline" not in gone:
        fail(f"the gone build's card says {gone!r}")
    titles = [h.text for h in driver.find_elements(By.CSS_SELECTOR, "div.device h3")]
    if f"device {HOSTILE_MODEL}" not in titles:
        fail(f"no device card titled {HOSTILE_MODEL!r} among {titles}")

    # The history: a trend chart and a table per build and the fleet, the JSON's figures.
    history = summary["history"]
    nights = [n["label"] for n in history["nights"]]
    check_equal("nights of the history", nights, ["earlier", "tonight"])
    series = [("All fleet", history["nights"])] + [
        (b["fingerprint"] or "(no fingerprint)", b["nights"]) for b in history["builds"]]
    trends = driver.find_elements(By.CSS_SELECTOR, "#history article.trend")
    check_equal("history cards", [t.find_element(By.TAG_NAME, "h3").text for t in trends],
                [name for name, _ in series])
    for card, (name, figures) in zip(trends, series):
        rows = [[c.text for c in r.find_elements(By.TAG_NAME, "td")]
                for r in card.find_elements(By.CSS_SELECTOR, "table.history tbody tr")]
        check_equal(f"history of {name}", rows, [
            [label, str(f["reports"]), str(f["unreadable"]), str(f["no_library_lines"]),
             f"{f['armed_ms'] / 3.6e6:.2f}", str(f["recoveries"]), per_hour(f)] + rows[i][7:]
            if f else [label, "not read that night"] for i, (label, f) in
            enumerate(zip(nights, figures))])
        points = card.find_elements(By.CSS_SELECTOR, "figure.trend svg circle:not([data-worse])")
        check_equal(f"points of {name}'s trend", len(points),
                    sum(f is not None and f["recoveries_per_armed_hour"] is not None
                        for f in figures))

    # The chart's figures: one per build and device with armed time, in the JSON's order.
    labels = [t.text for t in driver.find_elements(By.CSS_SELECTOR, "#per-hour svg text")]
    rates = [re.match(r"\d+\.\d\d", t).group(0) for t in labels if re.match(r"\d+\.\d\d", t)]
    expected = [per_hour(f) for b in summary["builds"] for f in [b] + b["devices"]
                if f["recoveries_per_armed_hour"] is not None]
    check_equal("recoveries per armed hour in the chart", rates, expected)
    # Each build or device worse in its recoveries (their rate or the share of reports with one)
    # is marked in the chart; and no bar is squeezed to a sliver by one far longer.
    marked = len(driver.find_elements(By.CSS_SELECTOR, "#per-hour svg g[data-worse]"))
    check_equal("rows marked worse in the per-hour chart", marked, sum(
        1 for b in summary["builds"] for f in [b] + b["devices"]
        if f["baseline"] and {"recoveries_per_armed_hour", "reports_with_recovery"} &
        set(f["baseline"]["worse"])))
    widths = [float(r.get_attribute("width"))
              for r in driver.find_elements(By.CSS_SELECTOR, "#per-hour svg rect")
              if float(r.get_attribute("data-value")) > 0]
    if widths and min(widths) < max(widths) / 40:
        fail(f"a bar of the per-hour chart is {min(widths):.1f} px beside {max(widths):.1f} px")


HISTORY_ROWS = """
  return [...document.querySelectorAll("table.history")].map((t) => [
    t.scrollWidth, t.parentElement.clientWidth,
    Math.max(...[...t.querySelectorAll("tbody tr")].map((r) => r.getBoundingClientRect().height))]);
"""

IN_FORCE_LABELS = """
  const svg = document.querySelector("#what-if svg");
  const box = svg.getBoundingClientRect();
  return [...svg.querySelectorAll("text.in-force-label")].map((t) => {
    const r = t.getBoundingClientRect();
    return [t.getAttribute("data-wait"), t.textContent, r.left - box.left, r.right - box.left,
            r.top - box.top, r.bottom - box.top, box.width];
  });
"""


def check_marks(driver, summary, width):
    """What the page marks: each wait in force named on the what-if chart's axis, apart from the
    others and inside the chart; the history readable on a narrow screen; tonight's point
    ringed on each trend chart whose recoveries got worse."""
    labels = driver.execute_script(IN_FORCE_LABELS)
    in_force = [str(w["wait_ms"]) for w in summary["what_if"] if w["reports_in_force"]]
    check_equal(f"at {width} px, the waits in force on the what-if axis",
                [(w, t) for w, t, *_ in labels], [(w, w) for w in in_force])
    for i, (w, _, left, right, top, bottom, chart_width) in enumerate(labels):
        if left < 0 or right > chart_width:
            fail(f"at {width} px, the label of {w} ms is outside the chart: {left:.0f}-{right:.0f}")
        for v, _, l2, r2, t2, b2, _ in labels[i + 1:]:
            if left < r2 and l2 < right and top < b2 and t2 < bottom:
                fail(f"at {width} px, the labels of {w} ms and {v} ms overlap")
    for table_width, room, tallest in driver.execute_script(HISTORY_ROWS):
        if table_width > room + 1:
            fail(f"at {width} px, a history table is {table_width} px wide in {room} px")
        if tallest > 180:
            fail(f"at {width} px, a history table's row is {tallest:.0f} px tall")
    recovery = {"recoveries_per_armed_hour", "reports_with_recovery"}
    names = [None] + [b["fingerprint"] for b in summary["history"]["builds"]]
    by_fingerprint = {b["fingerprint"]: b["baseline"] for b in summary["builds"]}
    expected = []
    for i, fingerprint in enumerate(names):
        against = (summary["baseline"]["total"]["baseline"] if fingerprint is None
                   else by_fingerprint.get(fingerprint))
        if against and recovery & set(against["worse"]):
            expected.append(f"trend-{i}")
    ringed = driver.execute_script(
        "return [...document.querySelectorAll('figure.trend')].filter((f) => "
        "f.querySelector('circle[data-worse]')).map((f) => f.id)")
    check_equal(f"at {width} px, the trend charts marked worse", ringed, expected)
    if not expected:
        fail("no trend chart is worse in its recoveries: the marks are not tried")


def check_baseline_nights(driver, url):
    """With a night of the store as the baseline, each trend chart shades that night."""
    driver.get(url)
    shaded = driver.execute_script(
        "return [...document.querySelectorAll('figure.trend')].map((f) => "
        "[...f.querySelectorAll('rect[data-baseline]')].map((r) => r.getAttribute("
        "'data-baseline')))")
    if not shaded or any(s != ["earlier"] for s in shaded):
        fail(f"the trend charts shade {shaded}, not the baseline's night 'earlier'")


def check_width(driver, url, width, work):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": 900, "deviceScaleFactor": 1,
                            "mobile": False})
    driver.get(url)
    errors = [e for e in driver.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
    if errors:
        fail(f"at {width} px, the console has errors: {errors}")
    scroll, inner = driver.execute_script(
        "return [document.documentElement.scrollWidth, window.innerWidth]")
    if scroll > inner:
        fail(f"at {width} px, the page is {scroll} px wide: it overflows")

    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1,
                            "mobile": False})
    shot = base64.b64decode(driver.execute_cdp_cmd("Page.captureScreenshot",
                                                   {"format": "png"})["data"])
    with open(os.path.join(work, f"page-{width}.png"), "wb") as f:
        f.write(shot)
    image = Image.open(io.BytesIO(shot)).convert("RGB")
    rects = driver.execute_script(
        "return [...document.querySelectorAll('figure.chart')].map((e) => {"
        "  const r = e.getBoundingClientRect();"
        "  return [e.id, r.left + scrollX, r.top + scrollY, r.right + scrollX, r.bottom + scrollY,"
        "          e.querySelectorAll('svg').length]; })")
    check_equal(f"charts at {width} px", [r[0] for r in rects], ["per-hour", "gaps", "what-if"])
    rects += driver.execute_script(
        "return [...document.querySelectorAll('figure.trend')].map((e) => {"
        "  const r = e.getBoundingClientRect();"
        "  return [e.id, r.left + scrollX, r.top + scrollY, r.right + scrollX, r.bottom + scrollY,"
        "          e.querySelectorAll('svg').length]; })")
    for name, left, top, right, bottom, svgs in rects:
        if svgs != 1 or right - left < 100 or bottom - top < 100:
            fail(f"at {width} px, chart {name} is not drawn ({svgs} svg, {right - left:.0f} x "
                 f"{bottom - top:.0f} px)")
        area = image.crop((round(left), round(top), round(right), round(bottom)))
        if area.getcolors(1) is not None:
            fail(f"at {width} px, chart {name} is one flat colour in the screenshot")
    errors = [e for e in driver.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
    if errors:
        fail(f"at {width} px, after a resize, the console has errors: {errors}")
    broken = driver.execute_script(BROKEN_WORDS)
    if broken:
        fail(f"at {width} px, table headers break inside a word or overflow: {broken}")


# The words of the table headers that a line break splits, and the headers wider than their cell.
BROKEN_WORDS = """
  return [...document.querySelectorAll("th")].flatMap((th) => {
    const out = [];
    const walker = document.createTreeWalker(th, NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode());) {
      for (const m of node.data.matchAll(/\\S+/g)) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
        if (lines.size > 1) out.push(m[0]);
      }
    }
    if (th.scrollWidth > th.clientWidth) out.push(th.textContent + " (wider than its cell)");
    return out;
  });
"""

# Of each of the what-if table's waits, the chart's point of each figure (its y, or null) and
# what lies halfway between the gaps that ended in a recovery at least the wait and all of them.
WHAT_IF_POINTS = """
  const svg = document.querySelector("#what-if svg");
  const box = svg.getBoundingClientRect();
  const point = (key, wait) => svg.querySelector(`circle[data-key="${key}"][data-wait="${wait}"]`);
  const out = {inForce: [...svg.querySelectorAll("line.in-force")].map((l) => +l.getAttribute("x1")),
               points: {}};
  for (const row of document.querySelectorAll("#what-if-table tbody tr")) {
    const wait = row.cells[0].textContent;
    const p = {};
    for (const key of ["recoveries", "near_misses", "recovery_gaps_at_least_wait",
                       "recovery_gaps"]) {
      const c = point(key, wait);
      p[key] = c ? +c.getAttribute("cy") : null;
    }
    if (p.recovery_gaps !== null && p.recovery_gaps_at_least_wait !== null) {
      const x = box.left + +point("recovery_gaps", wait).getAttribute("cx");
      const y = box.top + (p.recovery_gaps + p.recovery_gaps_at_least_wait) / 2;
      p.between = document.elementsFromPoint(x, y).map((e) => e.getAttribute("class") || "");
    }
    out.points[wait] = p;
  }
  return out;
"""


def check_what_if(driver, summary, width):
    """The what-if chart stays readable though one wait dwarfs the others: each wait in force
    apart from the next, each count above none clear of the line of none, and the gaps that
    ended in a recovery shorter than a wait drawn as not known, up to all of them."""
    got = driver.execute_script(WHAT_IF_POINTS)
    xs = sorted(got["inForce"])
    if any(b - a < 12 for a, b in zip(xs, xs[1:])):
        fail(f"at {width} px, the what-if chart's waits in force are too close: {xs}")
    keys = ["recoveries", "near_misses", "recovery_gaps_at_least_wait"]
    rows = {str(w["wait_ms"]): w for w in summary["what_if"]}
    for wait, p in got["points"].items():
        for key in keys + ["recovery_gaps"]:
            if p[key] is None:
                fail(f"at {width} px, the what-if chart has no point of {key} at {wait} ms")
    zero = max(p[k] for w, p in got["points"].items() for k in keys if rows[w][k] == 0)
    for wait, p in got["points"].items():
        for key in keys:
            if rows[wait][key] > 0 and zero - p[key] < 6:
                fail(f"at {width} px, the what-if chart's {key} at {wait} ms ({rows[wait][key]}) "
                     f"is drawn {zero - p[key]:.1f} px above none")
        # Where at least half are not known, the band is at least a factor of two thick.
        if rows[wait]["recovery_gaps_shorter"] >= max(1, rows[wait]["recovery_gaps_at_least_wait"]):
            if p["recovery_gaps_at_least_wait"] - p["recovery_gaps"] < 6:
                fail(f"at {width} px, at {wait} ms the gaps that ended in a recovery are drawn "
                     f"as if all were known")
            if "not-known" not in p["between"]:
                fail(f"at {width} px, at {wait} ms the gaps that ended in a recovery shorter "
                     f"than the wait are not drawn as not known: {p['between']}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    gc1fleet, gen_lab = (os.path.abspath(a) for a in sys.argv[1:])
    work = tempfile.mkdtemp(prefix="gc1fleet-page-test-")
    driver = None
    try:
        summary, text, first = make_nights(Night(gc1fleet, gen_lab, work))
        check_text(summary, text, first)
        with open(os.path.join(work, "page.html"), encoding="utf-8") as f:
            page = f.read()
        for raw in ("<script>alert", HOSTILE_MODEL, "odd <&>"):
            if raw in page:
                fail(f"the page holds {raw!r} unescaped")
        if re.search(r"""(src|href)\s*=\s*["']?(https?:|//)""", page):
            fail("the page loads something from elsewhere")

        driver = start_browser(os.path.join(work, "profile"))
        url = "file://" + os.path.join(work, "page.html")
        if not any(w["wait_ms"] == 60000 and w["reports_in_force"] for w in summary["what_if"]):
            fail(f"no report waits 60000 ms: {summary['what_if']}")
        for width in (1280, 390):
            check_width(driver, url, width, work)
            check_what_if(driver, summary, width)
            check_marks(driver, summary, width)
        check_tables(driver, summary)
        check_baseline_nights(driver, "file://" + os.path.join(work, "page-night.html"))
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
