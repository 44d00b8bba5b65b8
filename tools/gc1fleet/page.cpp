// The summary as a page: the HTML of its figures and tables, the summary's JSON for the charts,
// and the small style and script that draw them. The page works from a file, offline.

#include "page.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

#include "command_line.h"
#include "compare.h"
#include "history.h"
#include "inputs.h"
#include "version.h"

namespace gc1fleet {
namespace {

using gc1tools::Plural;

// Writes a Summary as one HTML document. WritePage streams the sections in reading order, helpers
// fill in the tiles, tables and lists, and kScript draws three charts in the browser from the same
// summary's JSON, embedded near the end. Tiles turns figures and their baseline into a list that
// both WriteTiles and WriteWorseList walk, so the two agree on names and values. Html escapes
// names and paths for markup, ScriptJson the JSON for its script element. The script looks up the
// empty figure elements by id as it loads, so they have to come before it.
constexpr char kStyle[] = R"css(
:root { --ink: #1d232b; --muted: #5b6570; --line: #d8dde3; --bg: #f4f6f8; --card: #fff;
  --build: #2f6db3; --device: #8db4e0; --worse: #b3261e; --better: #1e7b3a; --near: #d97f00;
  --band: #fbe6c6; --recovery: #6b1f1a; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--ink);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
main { max-width: 1100px; margin: 0 auto; padding: 16px; }
h1 { font-size: 1.5rem; margin: .2rem 0 .1rem; }
h2 { font-size: 1.15rem; margin: 0 0 .2rem; }
h3 { font-size: .95rem; margin: 0; }
section { background: var(--card); border: 1px solid var(--line); border-radius: 8px;
  padding: 14px 16px; margin: 14px 0; }
.note { color: var(--muted); font-size: .88rem; margin: .1rem 0 .6rem; }
.against { font-weight: 600; }
figure.chart, figure.trend { margin: 0; width: 100%; }
article.trend { border-top: 1px solid var(--line); padding: 10px 0 4px; }
table.history td:first-child { white-space: nowrap; }
svg { display: block; }
svg text { font: 11px system-ui, sans-serif; fill: var(--ink); }
svg .muted { fill: var(--muted); }
.legend { display: flex; flex-wrap: wrap; gap: .2rem 1rem; font-size: .82rem; color: var(--muted);
  margin: .4rem 0 0; }
.legend i { display: inline-block; width: 12px; height: 12px; margin-right: 4px;
  vertical-align: -1px; border-radius: 2px; }
.build { border-top: 1px solid var(--line); padding: 10px 0 4px; }
.device { margin-left: 12px; }
.device h3 { font-size: .88rem; color: var(--muted); }
.fp { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: .85rem;
  overflow-wrap: anywhere; }
.tag { display: inline-block; font-size: .75rem; font-weight: 600; border-radius: 4px;
  padding: 0 6px; margin: 2px 4px 0 0; background: var(--bg); color: var(--muted); }
.tag.worse { background: #fbe9e7; color: var(--worse); }
.tag.new { background: #e6f0fb; color: var(--build); }
dl.figs { display: grid; grid-template-columns: repeat(auto-fill, minmax(8.2rem, 1fr)); gap: 6px;
  margin: .4rem 0 .6rem; }
dl.figs div { background: var(--bg); border-radius: 6px; padding: 3px 8px; }
dl.figs div.worse { background: #fbe9e7; box-shadow: inset 3px 0 var(--worse); }
dt { font-size: .75rem; color: var(--muted); }
dd { margin: 0; font-weight: 600; font-variant-numeric: tabular-nums; }
dd small { display: block; font-weight: 400; color: var(--muted); }
.worse dd small { color: var(--worse); font-weight: 600; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; font-size: .88rem; }
th, td { padding: 4px 6px; border-bottom: 1px solid var(--line); text-align: left;
  vertical-align: top; }
th { font-weight: 600; color: var(--muted); font-size: .8rem; overflow-wrap: normal; hyphens: manual; }
.n { text-align: right; font-variant-numeric: tabular-nums; }
td code { overflow-wrap: break-word; font-size: .85rem; }
li code { overflow-wrap: anywhere; font-size: .85rem; }
.worse-list { margin: .4rem 0 0; padding-left: 1.1rem; font-size: .88rem; }
.worse-list li { margin: .15rem 0; }
.worse-list b { color: var(--worse); }
footer { color: var(--muted); font-size: .8rem; margin: 8px 0 24px; }
@media (max-width: 520px) {
  table.history thead { display: none; }
  table.history, table.history tbody { display: block; font-size: .78rem; line-height: 1.35; }
  table.history tr { display: block; border-bottom: 1px solid var(--line); padding: 3px 0; }
  table.history td { display: inline-block; border: 0; padding: 0 8px 0 0; white-space: nowrap; }
  table.history td[data-label]::before { content: attr(data-label) " "; color: var(--muted);
                                         font-size: .72rem; }
  table.history td:first-child, table.history td.findings { display: block; white-space: normal; }
  table.history td:first-child { font-weight: 600; }
  main { padding: 8px; } section { padding: 10px; } body { font-size: 14px; }
  th, td { padding: 3px 3px; }
  th { font-size: .72rem; }
  table { font-size: .8rem; }
}
)css";

// Draws the three charts from the summary's JSON into their figures, again on a resize.
constexpr char kScript[] = R"js(
"use strict";
const data = JSON.parse(document.getElementById("summary-json").textContent);
const SVG = "http://www.w3.org/2000/svg";
const style = getComputedStyle(document.documentElement);
const color = (name) => style.getPropertyValue("--" + name).trim();

function add(parent, name, attrs, text) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attrs || {})) node.setAttribute(key, value);
  if (text !== undefined) node.textContent = text;
  parent.appendChild(node);
  return node;
}

function chart(id, height) {
  const figure = document.getElementById(id);
  figure.textContent = "";
  const width = Math.max(240, figure.clientWidth);
  const svg = add(figure, "svg", {width, height, viewBox: `0 0 ${width} ${height}`,
                                  role: "img", "aria-label": figure.dataset.label});
  return {svg, width};
}

// Round values from 0 to at least max, about n steps.
function ticks(max, n) {
  const raw = max > 0 ? max / n : 1;
  const scale = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map((m) => m * scale).find((s) => s >= raw * 0.999);
  const out = [0];
  while (out[out.length - 1] < max || out.length < 2) out.push(+(out.length * step).toPrecision(12));
  return out;
}

// The text of node, its start cut off until it fits width (a fingerprint's end tells builds
// apart); the whole in a tooltip.
function fit(node, text, width) {
  node.textContent = text;
  if (node.getComputedTextLength() <= width) return;
  add(node.parentNode, "title", {}, text);
  for (let keep = text.length - 1; keep > 8; --keep) {
    node.textContent = "\u2026" + text.slice(text.length - keep);
    if (node.getComputedTextLength() <= width) return;
  }
}

function gridX(svg, x, values, top, bottom) {
  const edge = Number(svg.getAttribute("width")) - 20;
  for (const v of values) {
    add(svg, "line", {x1: x(v), x2: x(v), y1: top, y2: bottom, stroke: color("line")});
    add(svg, "text", {x: x(v), y: bottom + 14, class: "muted",
                      "text-anchor": x(v) > edge ? "end" : "middle"}, String(v));
  }
}

function perHour() {
  const rows = [];
  const row = (name, level, now, against, note) => rows.push({
    name, level, now: now ? now.recoveries_per_armed_hour : null,
    before: against ? against.recoveries_per_armed_hour : null, known: !!against,
    // Worse in its recoveries: their rate, or the share of reports with one.
    worse: !!(against && against.worse && (against.worse.includes("recoveries_per_armed_hour") ||
                                           against.worse.includes("reports_with_recovery"))),
    note});
  const compared = data.baseline !== null;
  for (const b of data.builds) {
    row(b.name, 0, b, b.baseline, compared && !b.baseline && b.fingerprint ? "new" : "");
    for (const d of b.devices) {
      row(d.name, 1, d, d.baseline, compared && !d.baseline ? "new" : "");
    }
  }
  if (compared) {
    for (const b of data.baseline.gone_builds) row(b.name, 0, null, b, "gone");
  }
  const rowHeight = 38, top = 4, left = 4;
  const {svg, width} = chart("per-hour", top + rows.length * rowHeight + 34);
  const values = rows.map((r) => {
    let value = r.note === "gone" ? "gone since" : r.now === null ? "no armed time" : r.now.toFixed(2);
    if (r.known && r.now !== null && r.before !== null && r.note !== "gone") {
      const change = r.now - r.before;
      value += ` (${change >= 0 ? "+" : ""}${change.toFixed(2)}${r.worse ? ", worse" : ""})`;
    } else if (r.note === "new") {
      value += " (new)";
    }
    return value;
  });
  const probe = add(svg, "text", {}, values.reduce((a, b) => (a.length > b.length ? a : b), ""));
  const right = width - probe.getComputedTextLength() - 14;
  probe.remove();
  // One build far above the others (the first design's) would squeeze them into a sliver: then
  // the scale is logarithmic.
  const positive = rows.flatMap((r) => [r.now, r.before]).filter((v) => v > 0)
      .sort((a, b) => a - b);
  const max = Math.max(1, ...positive);
  const median = positive.length ? positive[Math.floor(positive.length / 2)] : 1;
  const log = max > 10 * median;
  svg.setAttribute("data-scale", log ? "log" : "linear");
  let scale, x;
  if (log) {
    scale = [0];
    for (let v = 1; v < max * 10 && scale.length < (width < 560 ? 4 : 7); v *= 10) scale.push(v);
    const end = Math.log10(1 + scale[scale.length - 1]);
    x = (v) => left + (Math.log10(1 + v) / end) * (right - left);
  } else {
    scale = ticks(max, width < 560 ? 3 : 6);
    x = (v) => left + (v / scale[scale.length - 1]) * (right - left);
  }
  const bottom = top + rows.length * rowHeight;
  gridX(svg, x, scale, top, bottom);
  add(svg, "text", {x: (left + right) / 2, y: bottom + 30, "text-anchor": "middle"},
      log ? "recoveries per armed hour (log scale)" : "recoveries per armed hour");
  rows.forEach((r, i) => {
    const y = top + i * rowHeight;
    const g = add(svg, "g", r.worse ? {class: "worse", "data-worse": "1"} : {});
    const label = add(g, "text", {x: left + r.level * 12, y: y + 12,
                                  "font-weight": r.level ? 400 : 700});
    fit(label, r.name, width - left - r.level * 12 - 4);
    if (r.now !== null) {
      add(g, "rect", {x: left, y: y + 17, height: 12, width: Math.max(1, x(r.now) - left),
                      "data-value": r.now,
                      rx: 2, fill: r.worse ? color("worse") : r.level ? color("device") :
                      color("build")});
    }
    if (r.known && r.before !== null) {
      add(g, "line", {x1: x(r.before), x2: x(r.before), y1: y + 14, y2: y + 32,
                      stroke: color("ink"), "stroke-width": 2.5});
    }
    add(g, "text", {x: width - 4, y: y + 27, "text-anchor": "end",
                    fill: r.worse ? color("worse") : color("ink")}, values[i]);
  });
}

function gaps() {
  const {bins, counts} = data.gaps.histogram;
  const recovered = data.gaps.ended_in_recovery;
  const {svg, width} = chart("gaps", 230);
  const left = 40, top = 26, height = 160, slots = bins + 7;
  const slot = (width - left - 8) / slots;
  const max = Math.max(1, recovered, ...counts);
  const y = (c) => top + height * (1 - Math.log10(1 + c) / Math.log10(1 + max));
  const waitX = left + bins * slot;
  add(svg, "rect", {x: left + 0.75 * bins * slot, y: top, width: 0.25 * bins * slot, height,
                    fill: color("band")});
  for (let t = 1; t <= max; t *= 10) {
    add(svg, "line", {x1: left, x2: width - 8, y1: y(t), y2: y(t), stroke: color("line")});
    add(svg, "text", {x: left - 5, y: y(t) + 4, "text-anchor": "end", class: "muted"},
        t >= 1000 ? t / 1000 + "k" : String(t));
  }
  const bar = (i, w, c, fill) => {
    if (c > 0) add(svg, "rect", {x: left + i * slot, y: y(c), width: Math.max(1, w * slot - 1),
                                 height: top + height - y(c), fill});
  };
  counts.slice(0, bins).forEach((c, i) => bar(i, 1, c, i >= 0.75 * bins ? color("near") : color("build")));
  bar(bins + 1, 2.5, counts[bins], color("worse"));
  bar(bins + 4, 2.5, recovered, color("recovery"));
  add(svg, "line", {x1: left, x2: width - 8, y1: top + height, y2: top + height, stroke: color("muted")});
  add(svg, "line", {x1: waitX, x2: waitX, y1: top - 6, y2: top + height, stroke: color("worse"),
                    "stroke-width": 2, "stroke-dasharray": "4 3"});
  add(svg, "text", {x: waitX + 3, y: top - 8}, "wait");
  add(svg, "text", {x: left + 0.875 * bins * slot, y: top - 8, "text-anchor": "middle"}, "near miss");
  add(svg, "text", {x: 0, y: 12, class: "muted"}, "gaps (log scale)");
  for (const f of [0, 0.25, 0.5, 0.75, 1]) {
    add(svg, "text", {x: left + f * bins * slot, y: top + height + 14, "text-anchor": "middle",
                      class: "muted"}, String(f));
  }
  add(svg, "text", {x: left + bins * slot / 2, y: top + height + 32, "text-anchor": "middle"},
      "gap as a fraction of the report's wait time");
}

// Counts on a log scale (a wait of 0 makes every gap a recovery and dwarfs the rest), and so
// are the wait times, past a slot of its own for a wait of 0. Of the gaps that ended in a
// recovery, those shorter than a wait may or may not have been one: a band up to all of them.
function whatIf() {
  const points = data.what_if_curve;
  const {svg, width} = chart("what-if", 290);
  if (points.length === 0) {
    add(svg, "text", {x: 8, y: 20}, "no report with a wait time in force");
    return;
  }
  const top = 40, bottom = 214, right = width - 12;
  const hasZero = points[0].wait_ms === 0;
  const axis = 44, left = axis + (hasZero ? 34 : 0);
  const waits = points.map((p) => p.wait_ms).filter((w) => w > 0);
  const low = Math.min(...waits), high = Math.max(low * 2, ...waits);
  const x = (v) =>
    v === 0 ? axis + 12 : left + (Math.log(v / low) / Math.log(high / low)) * (right - left);
  const total = (p) => p.recovery_gaps_at_least_wait + p.recovery_gaps_shorter;
  const max = Math.max(1, ...points.flatMap((p) => [p.recoveries, p.near_misses, total(p)]));
  const y = (v) => bottom - (Math.log10(1 + v) / Math.log10(1 + max)) * (bottom - top);
  const label = (v) => v >= 1000 && v % 1000 === 0 ? v / 1000 + "k" : String(v);
  const xTicks = [];
  for (let scale = Math.pow(10, Math.floor(Math.log10(low))); scale <= high; scale *= 10) {
    for (const m of width < 560 ? [1, 5] : [1, 2, 5]) {
      if (m * scale >= low && m * scale <= high) xTicks.push(m * scale);
    }
  }
  // The axis names each wait in force, in rows where they crowd; a round tick's label gives way
  // to them.
  const inForce = data.what_if.filter((p) => p.reports_in_force > 0).map((p) => p.wait_ms);
  const clear = (v) => inForce.every((w) => Math.abs(x(w) - x(v)) >= 30);
  for (const v of xTicks) {
    add(svg, "line", {x1: x(v), x2: x(v), y1: top, y2: bottom, stroke: color("line")});
    if (clear(v)) {
      add(svg, "text", {x: x(v), y: bottom + 14, class: "muted", "text-anchor": "middle"},
          label(v));
    }
  }
  const ends = [-Infinity, -Infinity, -Infinity];
  for (const w of inForce) {
    const text = add(svg, "text", {"text-anchor": "middle", "font-weight": 600,
                                   class: "in-force-label", "data-wait": w}, String(w));
    const half = text.getComputedTextLength() / 2;
    const at = Math.min(Math.max(x(w), half + 1), width - half - 1);
    let row = ends.findIndex((end) => at - half > end + 4);
    if (row < 0) row = ends.length - 1;
    ends[row] = at + half;
    text.setAttribute("x", at);
    text.setAttribute("y", bottom + 14 + row * 13);
  }
  if (hasZero) {
    if (clear(0)) {
      add(svg, "text", {x: x(0), y: bottom + 14, class: "muted", "text-anchor": "middle"}, "0");
    }
    add(svg, "line", {x1: left - 8, x2: left - 8, y1: top, y2: bottom, stroke: color("line"),
                      "stroke-dasharray": "1 3"});
  }
  for (let t = 0; t <= max; t = t ? t * 10 : 1) {
    add(svg, "line", {x1: axis, x2: right, y1: y(t), y2: y(t), stroke: color("line")});
    add(svg, "text", {x: axis - 5, y: y(t) + 4, "text-anchor": "end", class: "muted"}, label(t));
  }
  for (const w of inForce) {
    add(svg, "line", {x1: x(w), x2: x(w), y1: top - 4, y2: bottom + 3, stroke: color("muted"),
                      "stroke-dasharray": "2 3", class: "in-force", "data-wait": w});
  }
  const curve = points.filter((p) => p.wait_ms > 0);
  const line = (value) => curve.map((p) => `${x(p.wait_ms)},${y(value(p))}`).join(" ");
  const below = curve.map((p) => `${x(p.wait_ms)},${y(p.recovery_gaps_at_least_wait)}`);
  add(svg, "polygon", {points: line(total) + " " + below.reverse().join(" "), class: "not-known",
                       fill: color("recovery"), "fill-opacity": 0.16});
  const series = [["recoveries", (p) => p.recoveries, color("worse"), ""],
                  ["near_misses", (p) => p.near_misses, color("near"), ""],
                  ["recovery_gaps_at_least_wait", (p) => p.recovery_gaps_at_least_wait,
                   color("recovery"), "5 3"],
                  ["recovery_gaps", total, color("recovery"), "1 2"]];
  for (const [key, value, stroke, dash] of series) {
    add(svg, "polyline", {points: line(value), fill: "none", stroke, "stroke-width": 2,
                          "stroke-dasharray": dash});
    for (const p of data.what_if) {
      add(svg, "circle", {cx: x(p.wait_ms), cy: y(value(p)), r: 3, class: "point",
                          "data-key": key, "data-wait": p.wait_ms,
                          fill: key === "recovery_gaps" ? "#fff" : stroke, stroke});
    }
  }
  add(svg, "text", {x: (left + right) / 2, y: bottom + 56, "text-anchor": "middle"},
      "wait time (ms, log scale; in bold, the waits in force)");
  add(svg, "text", {x: 0, y: 12, class: "muted"}, "gaps (log scale)");
}

function draw() {
  perHour();
  gaps();
  whatIf();
}
draw();
let pending;
addEventListener("resize", () => {
  clearTimeout(pending);
  pending = setTimeout(draw, 100);
});
)js";

// The format supplies the minus sign itself, so only a rise needs one added: 3 gives "+3", -3
// gives "-3" and 0 gives "0". The sign is taken before rounding, so 0.001 under "%.2f" reads
// "+0.00".
std::string Signed(double d, const char* format) { return (d > 0 ? "+" : "") + Printf(format, d); }

// One figure's tile: its name, tonight's value, and against the baseline what it was; tests
// names the JSON keys whose verdict it shows.
struct Tile {
    // value and was are text ready to print, already rounded; was stays empty when there is no
    // baseline to compare with.
    std::string key, name, value, was;
    // Tonight's figure less the baseline's, unrounded. It means something only with a known
    // baseline, the one case in which WriteTiles reads it.
    double change = 0;
    // Points at a string literal; used by Signed to print change with as many decimals as value
    // has.
    const char* format = "%.0f";
    // Empty for a tile that shows no verdict: such a tile is never marked worse and prints no
    // p-value.
    std::vector<std::string> tests;
    bool share = false;  // "16 of 70": a share of reports, no change to show but what it was
};

// Fills in the texts only. change, format, tests and share keep their defaults until the caller
// sets them, so a tile made here and left alone shows no verdict.
Tile MakeTile(std::string key, std::string name, std::string value, std::string was) {
    Tile t;
    t.key = std::move(key);
    t.name = std::move(name);
    t.value = std::move(value);
    t.was = std::move(was);
    return t;
}

// True when one of the tile's tests is among keys, which the callers pass as the list of figures
// found worse. A tile without tests gives false whatever keys holds.
bool Shows(const Tile& t, const std::vector<std::string>& keys) {
    return std::any_of(t.tests.begin(), t.tests.end(), [&](const std::string& key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    });
}

std::vector<Tile> Tiles(const Figures& f, const Against* against) {
    // Null both when nothing is compared and when the baseline does not know this build or device,
    // so the code below has a single condition to check before it reads a baseline figure.
    const Figures* b = against != nullptr && against->known ? &against->before : nullptr;
    // Makes the tile of a whole count, with its own key as its one test. Without a baseline the
    // callers pass 0 for before, and the text for it is left empty here so that the 0 is not
    // shown.
    auto whole = [&](const std::string& key, const std::string& name, uint64_t now,
                     uint64_t before) {
        Tile t = MakeTile(key, name, std::to_string(now), b ? std::to_string(before) : "");
        // Converted to double before the subtraction: the counts are unsigned, and 3 less 5 would
        // wrap round to a huge number instead of giving -2.
        t.change = static_cast<double>(now) - static_cast<double>(before);
        t.tests = {key};
        return t;
    };
    std::vector<Tile> tiles;
    // The tiles appear in the order they are pushed, here and in the list of worse figures. These
    // first three keep the test that whole gave them.
    tiles.push_back(whole("reports", "reports", f.reports, b ? b->reports : 0));
    tiles.push_back(
        whole("no_library_lines", "no library lines", f.noLibraryLines, b ? b->noLibraryLines : 0));
    tiles.push_back(whole("unreadable", "unreadable", f.unreadable, b ? b->unreadable : 0));
    Tile hours = MakeTile("armed_hours", "armed hours", Printf("%.2f", Hours(f.armedMs)),
                          b ? Printf("%.2f", Hours(b->armedMs)) : "");
    // Taken from the hours themselves and not from the printed texts, so a difference too small
    // for two decimals still counts as a change. No test is set: armed time is context for the
    // rates, without a verdict.
    hours.change = b ? Hours(f.armedMs) - Hours(b->armedMs) : 0;
    hours.format = "%.2f";
    tiles.push_back(hours);
    // The recovery findings are the recoveries, one a line, unless logd folded identical lines
    // into one: the same figure then has one tile, with the finding kind's verdict.
    const bool oneFigure = KindCount(f, "recovery") == f.recoveries &&
                           (!b || KindCount(*b, "recovery") == b->recoveries);
    tiles.push_back(whole("recoveries", "recoveries", f.recoveries, b ? b->recoveries : 0));
    // Takes away the test that whole set. The bare count shows no verdict; the rate tile and the
    // tiles of shares show theirs.
    tiles.back().tests = {};
    Tile rate =
        MakeTile("recoveries_per_armed_hour", "per armed hour", PerHour(f), b ? PerHour(*b) : "");
    rate.format = "%.2f";
    rate.tests = {rate.key};
    // A rate needs armed time to divide by. If either night has none, change stays 0 and
    // WriteTiles falls back on the printed texts, where "-" marks a figure that cannot be
    // subtracted.
    if (b && f.armedMs > 0 && b->armedMs > 0) {
        rate.change = PerArmedHour(f) - PerArmedHour(*b);
    }
    tiles.push_back(rate);
    for (const std::string& kind : OrderedKinds(f, b)) {
        // Its count is already on the page as the recoveries tile.
        if (oneFigure && kind == "recovery") continue;
        tiles.push_back(
            whole(FigureKey(kind), kind, KindCount(f, kind), b ? KindCount(*b, kind) : 0));
        // As with the recoveries, a count of findings is shown with its change but carries no
        // verdict.
        tiles.back().tests = {};
    }
    // The shares of judged reports the tests weighed, each with its verdict; unreadable reports
    // and those with no library lines have theirs on their counts' tiles.
    if (b) {
        // SharesInOrder has to name only keys that shares holds, since at throws on any other.
        for (const std::string& key : SharesInOrder(*against)) {
            // The tiles of these two counts, made first above, already carry these keys as their
            // tests, so a tile here would show the same verdict twice.
            if (key == "unreadable" || key == "no_library_lines") continue;
            const Share& share = against->shares.at(key);
            // The texts read "16 of 70", tonight's reports out of those judged tonight, against
            // the baseline's own pair. As the two totals can differ, no difference is worked out
            // and change stays 0.
            Tile t =
                MakeTile(key, ShareName(key),
                         std::to_string(share.now) + " of " + std::to_string(share.nowOf),
                         std::to_string(share.before) + " of " + std::to_string(share.beforeOf));
            t.tests = {key};
            // Makes WriteTiles print "was 12 of 64" instead of a signed change.
            t.share = true;
            tiles.push_back(t);
        }
    }
    return tiles;
}

// Prints the tiles as a definition list. Without a known baseline each tile is just a name and a
// value; with one, a small line adds the change, the earlier value, the p-values and the verdict.
void WriteTiles(std::ostream& out, const Figures& f, const Against* against) {
    const bool known = against != nullptr && against->known;
    out << "<dl class=\"figs\">";
    for (const Tile& t : Tiles(f, against)) {
        const bool worse = known && Shows(t, against->worse);
        // The keys joined by spaces, for the data-tests attribute; empty for a tile without a
        // verdict.
        std::string tests;
        for (const std::string& key : t.tests) tests += (tests.empty() ? "" : " ") + key;
        out << "<div data-key=\"" << t.key << "\" data-tests=\"" << tests << "\""
            << (worse ? " class=\"worse\"" : "") << "><dt>" << Html(t.name)
            << "</dt><dd><span class=\"v\">" << t.value << "</span>";
        if (known) {
            out << "<small>";
            // Both conditions are needed. Armed hours of 10.004 after 10.001 print the same
            // "10.00", but the change is not 0, so the tile says "+0.00, was 10.00". A rate that
            // is missing on one night has a change of 0 but unequal texts, and goes on to the next
            // branch.
            if (t.value == t.was && t.change == 0) {
                out << "as before";
            } else if (t.share || t.value == "-" || t.was == "-") {
                out << "was " << t.was;
            } else {
                out << Signed(t.change, t.format) << ", was " << t.was;
            }
            for (const std::string& key : t.tests) {
                // Not every key need have a p-value: a figure that was not tested has no entry in
                // the map, and its tile says nothing of one.
                auto p = against->p.find(key);
                if (p != against->p.end()) out << " &middot; " << Html(PValueText(p->second));
            }
            out << (worse ? " &middot; worse" : "") << "</small>";
        }
        out << "</dd></div>";
    }
    out << "</dl>\n";
}

// Writes the one tag beside a build's or device's name: new, some figures worse, or none worse. A
// null against counts as not known to the baseline, which is how WriteBuilds passes a device that
// it finds no comparison for.
void WriteTags(std::ostream& out, const Against* against, bool compared,
               bool fingerprinted = true) {
    if (!compared) return;
    // Reports without a fingerprint are grouped under an empty one. That group is not a build, so
    // when the baseline lacks it, calling it new tonight would mislead. Has to be asked before the
    // general case below, which would take it too.
    if ((against == nullptr || !against->known) && !fingerprinted) {
        out << "<span class=\"tag\">none in the baseline</span>";
    } else if (against == nullptr || !against->known) {
        out << "<span class=\"tag new\">new tonight</span>";
    } else if (!against->worse.empty()) {
        // Counts the keys found worse, so one tag can stand for several marked tiles below it.
        out << "<span class=\"tag worse\">" << Plural(against->worse.size(), "figure", "figures")
            << " worse</span>";
    } else {
        out << "<span class=\"tag\">none worse</span>";
    }
}

// Writes one article per build: its tag and tiles, then its devices, then the devices only the
// baseline had. The builds that only the baseline had follow after all of tonight's.
void WriteBuilds(std::ostream& out, const Summary& s) {
    const bool compared = !s.baseline.empty();
    for (const Build& b : s.builds) {
        out << "<article class=\"build\"><h3 class=\"fp\">" << Html(BuildName(b.fingerprint))
            << "</h3>";
        WriteTags(out, &b.against, compared, !b.fingerprint.empty());
        // Null rather than an unknown comparison when there is no baseline. WriteTiles treats the
        // two alike, and WriteTags is told by its compared argument.
        WriteTiles(out, b.figures, compared ? &b.against : nullptr);
        for (const auto& [model, figures] : b.devices) {
            // Stays null for a device the baseline did not have under this build. WriteTags then
            // shows it as new, provided a baseline is in use, and WriteTiles prints bare values.
            const Against* against = nullptr;
            auto found = b.devicesAgainst.find(model);
            if (found != b.devicesAgainst.end()) against = &found->second;
            out << "<div class=\"device\"><h3>device " << Html(DeviceName(model)) << "</h3>";
            WriteTags(out, against, compared);
            WriteTiles(out, figures, against);
            out << "</div>\n";
        }
        // These have no figures tonight to set against the old ones, so only the number of reports
        // they had in the baseline is given.
        for (const auto& [model, figures] : b.goneDevices) {
            out << "<div class=\"device\"><h3>device " << Html(DeviceName(model))
                << "</h3><span class=\"tag\">gone since the baseline</span> "
                << "<span class=\"note\">" << Plural(figures.reports, "report", "reports")
                << " there</span></div>\n";
        }
        out << "</article>\n";
    }
    // The figures here are the baseline's own, since the build has none tonight; they are given in
    // a sentence instead of tiles.
    for (const Build& b : s.goneBuilds) {
        out << "<article class=\"build\"><h3 class=\"fp\">" << Html(BuildName(b.fingerprint))
            << "</h3><span class=\"tag\">gone since the baseline</span><p class=\"note\">"
            << "In the baseline: " << Plural(b.figures.reports, "report", "reports") << ", "
            << Plural(b.figures.recoveries, "recovery", "recoveries") << ", " << PerHour(b.figures)
            << " per armed hour.</p></article>\n";
    }
}

// One line per build or device with a figure worse than the baseline's: what it is, what it was.
void WriteWorseList(std::ostream& out, const Summary& s) {
    // Collected apart from out, because the list element should appear only if some item is
    // written, and that is known only at the end.
    std::ostringstream items;
    // Adds an item for a build, a device or the fleet, unless its comparison is unknown or found
    // nothing worse, so the calls below can be made without checking first.
    auto item = [&](const std::string& name, const Figures& f, const Against& against) {
        if (!against.known || against.worse.empty()) return;
        items << "<li><span class=\"fp\">" << Html(name) << "</span>: ";
        size_t n = 0;
        // The same Tiles as the sections further down use, so a figure has the same name and value
        // in both places. Figures whose test did not come out worse are passed over.
        for (const Tile& t : Tiles(f, &against)) {
            if (!Shows(t, against.worse)) continue;
            items << (n++ ? ", " : "") << Html(t.name) << " <b>" << t.value << "</b> (was " << t.was
                  << ")";
        }
        items << "</li>\n";
    };
    // The fleet comes first, then each build followed by its devices, in the order in which the
    // page shows them later.
    item("all fleet", s.total, s.totalAgainst);
    for (const Build& b : s.builds) {
        item(BuildName(b.fingerprint), b.figures, b.against);
        for (const auto& [model, figures] : b.devices) {
            auto found = b.devicesAgainst.find(model);
            if (found != b.devicesAgainst.end()) {
                // The device's model alone would not tell which build it ran, so the item names
                // both, with a middle dot between.
                item(BuildName(b.fingerprint) + " \u00b7 " + DeviceName(model), figures,
                     found->second);
            }
        }
    }
    // With nothing worse the element with the id "worse" is absent altogether, not present and
    // empty.
    if (!items.str().empty())
        out << "<ul class=\"worse-list\" id=\"worse\">\n" << items.str() << "</ul>\n";
}

// The exact numbers behind the points of the what-if chart, which is hard to read closely on its
// logarithmic scales. The last two columns split the gaps that ended in a recovery at the row's
// wait; in the shorter part the outcome is not known.
void WriteWhatIfTable(std::ostream& out, const Summary& s) {
    out << "<div class=\"scroll\"><table id=\"what-if-table\"><thead><tr>"
           "<th class=\"n\">wait ms</th><th class=\"n\">reports in force</th>"
           "<th class=\"n\">recoveries</th><th class=\"n\">near misses</th>"
           "<th class=\"n\">ended in recovery, &ge; wait</th><th class=\"n\">shorter</th>"
           "</tr></thead><tbody>\n";
    for (const WhatIf& w : s.whatIf) {
        out << "<tr><td class=\"n\">" << w.waitMs << "</td><td class=\"n\">" << w.inForce
            << "</td><td class=\"n\">" << w.recoveries << "</td><td class=\"n\">" << w.nearMisses
            << "</td><td class=\"n\">" << w.recoveryGapsAtLeast << "</td><td class=\"n\">"
            << w.recoveryGapsShorter << "</td></tr>\n";
    }
    out << "</tbody></table></div>\n";
}

void WriteOpenFirst(std::ostream& out, const Summary& s) {
    // The builds with a figure worse than the baseline's, in them or in one of their devices:
    // their reports first.
    std::set<std::string> worse;
    // A build counts as worse when its own figures got worse or those of just one of its devices
    // did, so a rise on a single device still brings the build's reports forward, even if the
    // build as a whole hides it.
    for (const Build& b : s.builds) {
        bool any = !b.against.worse.empty();
        for (const auto& [model, against] : b.devicesAgainst) any = any || !against.worse.empty();
        if (any) worse.insert(b.fingerprint);
    }
    // Pointers into the summary, so that the reordering leaves s.openFirst as it was and copies no
    // report. They hold as long as s does, which outlives this call.
    std::vector<const OpenFirst*> ordered;
    for (const OpenFirst& o : s.openFirst) ordered.push_back(&o);
    // Stable, because the reports arrive ranked and must stay ranked within each group. Reports of
    // builds A, B, A, B, with only B worse, become B, B, A, A, each pair in its earlier order.
    // With no build worse nothing moves.
    std::stable_partition(ordered.begin(), ordered.end(),
                          [&](const OpenFirst* o) { return worse.count(o->fingerprint) != 0; });
    out << "<section><h2>Reports to open first</h2><p class=\"note\">"
        << Plural(s.openFirst.size(), "report", "reports") << " with findings, by the worst kind "
        << (s.openFirst.size() == 1 ? "it has" : "they have")
        << ", then how many of it; each at the line "
           "of its worst finding."
        << (worse.empty() ? "" : " Those of the builds that got worse first.") << "</p>\n";
    // The heading and the count are already written, so this branch has to close the section
    // itself before it returns.
    if (s.openFirst.empty()) {
        out << "<p>None: no report has a finding.</p></section>\n";
        return;
    }
    out << "<div class=\"scroll\"><table id=\"open-first\"><thead><tr><th class=\"n\">#</th>"
           "<th>report</th><th>build</th><th>worst finding</th><th class=\"n\">of the kind</th>"
           "</tr></thead><tbody>\n";
    for (size_t i = 0; i < ordered.size(); ++i) {
        // Numbered by place after the partition, so # is the order to open the reports in and may
        // differ from the rank in s.openFirst.
        const OpenFirst& o = *ordered[i];
        // The same set that decided the order marks the rows, so the marked ones are together at
        // the top.
        out << "<tr" << (worse.count(o.fingerprint) ? " class=\"worse\"" : "")
            << "><td class=\"n\">" << i + 1 << "</td><td><code>" << Html(DisplayPath(o.path)) << ":"
            << o.line << "</code></td><td class=\"fp\">" << Html(BuildName(o.fingerprint))
            << "</td><td>" << Html(o.kind) << "</td><td class=\"n\">" << o.count << "</td></tr>\n";
    }
    out << "</tbody></table></div></section>\n";
}

// The JSON as the page carries it: '<' escaped, so that no text of a report ends the script.
std::string ScriptJson(const Summary& s) {
    // Written to memory first, since the escaping has to see every character of the JSON before it
    // reaches the page.
    std::ostringstream json;
    WriteJson(json, s);
    std::string out;
    for (char c : json.str()) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Escapes text for use both between tags and inside a quoted attribute, hence the two kinds of
// quote. To be applied just once: a second pass would turn "&lt;" into "&amp;lt;". Bytes outside
// ASCII pass through as they are, which leaves UTF-8 whole.
std::string Html(std::string_view text) {
    std::string out;
    // The result is at least as long as the input, so text with nothing to escape needs one
    // allocation at most.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            // Handled in the same pass as the others, so the ampersands of the entities added here
            // are not escaped in turn.
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Streams the page from top to bottom without going back, so what a section depends on, such as
// the worse count in the header, is worked out before its text is written.
void WritePage(std::ostream& out, const Summary& s) {
    // An empty baseline name means that no comparison was asked for. The parts that speak of a
    // baseline depend on this, here and, by the same test, in WriteBuilds.
    const bool compared = !s.baseline.empty();
    // The style goes inline, and the empty data: icon keeps the browser from asking for a favicon,
    // so opening the page fetches nothing else.
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<link rel=\"icon\" href=\"data:,\">\n<title>GC1 in the lab: "
        << Plural(s.total.reports, "report", "reports") << "</title>\n<style>" << kStyle
        << "</style></head>\n<body><main>\n<header><h1>GC1 in the lab</h1><p class=\"note\">"
        << Plural(s.paths, "report", "reports");
    // Paths and counted reports are given separately, since several paths can hold the same
    // content; the note on duplicates accounts for the difference and is left out when there are
    // none.
    if (s.duplicates > 0) out << " (" << s.duplicates << " with the content of another)";
    out << ", " << s.total.reports << " counted: " << s.total.noLibraryLines
        << " with no library lines, " << s.total.unreadable << " unreadable, "
        << Printf("%.2f", Hours(s.total.armedMs)) << " armed hours, "
        << Plural(s.total.recoveries, "recovery", "recoveries") << " (" << PerHour(s.total)
        << " per armed hour).</p>\n";
    if (compared) {
        // Worked out ahead of the sentence because worse is used twice there, once to choose the
        // tag's colour and once as the number.
        const size_t added = NewBuildCount(s);
        const size_t worse = WorseCount(s);
        out << "<p class=\"against\" id=\"against\">Against " << Html(s.baseline);
        // What follows the store's name depends on the kind of baseline: a single night's label,
        // the list of nights whose reports were pooled, or nothing more.
        if (!s.baselineNight.empty()) out << ", night " << Html(s.baselineNight);
        if (!s.baselineNights.empty()) {
            out << ", the last " << Plural(s.baselineNights.size(), "night", "nights")
                << " before tonight (<span id=\"baseline-nights\">";
            // A comma before every label but the first.
            for (size_t i = 0; i < s.baselineNights.size(); ++i) {
                out << (i ? ", " : "") << Html(s.baselineNights[i]);
            }
            out << "</span>)";
        }
        out << " (" << Plural(s.baselineReports, "report", "reports") << "): "
            << "<span class=\"tag" << (worse ? " worse" : "") << "\">"
            << Plural(worse, "figure", "figures") << " worse</span> of " << s.figuresTested
            << " tested, " << Plural(added, "build", "builds") << " new tonight, "
            << s.goneBuilds.size()
            << " gone since. A figure is worse when it rose beyond chance, the report the unit: "
               "its one-sided p-value, Holm-adjusted across the figures tested, below "
            << Printf("%g", s.significance) << "; the fleet's figures are tested within the "
            << Plural(s.strata.size(), "build", "builds") << " on both nights.</p>\n";
        // Inside the header, so that the figures that got worse are seen before any chart.
        WriteWorseList(out, s);
    }
    out << "</header>\n";

    // The figure is left empty for perHour in kScript, which finds it by its id and takes
    // data-label as the drawing's accessible name. The script changes to a logarithmic scale when
    // the highest rate passes ten times the median: for rates of 1, 2 and 30 the median is 2, and
    // 30 is over 20, so it does.
    out << "<section><h2>Recoveries per armed hour, by build and device</h2><p class=\"note\">"
           "Recoveries the watchdog asked for, per hour it was armed.";
    if (compared) out << " The black tick is the baseline's figure.";
    // The legend's colours are the style's variables, the ones the script reads through color(),
    // so a colour changed in kStyle changes in both.
    out << "</p>\n<figure class=\"chart\" id=\"per-hour\" data-label=\"recoveries per armed hour "
           "by build and device\"></figure>\n<div class=\"legend\"><span><i style=\"background:"
           "var(--build)\"></i>build</span><span><i style=\"background:var(--device)\"></i>device"
           "</span>";
    // The script draws baseline ticks and the worse colour only when the data has a baseline, so
    // the legend explains them only then.
    if (compared) {
        out << "<span><i style=\"background:var(--ink)\"></i>baseline</span><span><i "
               "style=\"background:var(--worse)\"></i>worse in its recoveries</span>";
    }
    out << "</div></section>\n";

    // The gaps that ended in a recovery are counted apart from the others: their full length is
    // unknown, only that it reached the wait, so they have no fraction to place in the histogram.
    out << "<section><h2>Gaps between signs of life while armed</h2><p class=\"note\">"
        << Plural(s.gaps, "gap", "gaps") << ", each as a fraction of its report's wait time; "
        << s.recoveryGaps << " more ended in a recovery, known only to be at least "
        << (s.recoveryGaps == 1 ? "its" : "their") << " wait.";
    for (const Percentile& p : s.percentiles) {
        // The 50th percentile follows the sentence after a space and the others follow a comma, so
        // the text reads properly only if 50 comes first in s.percentiles.
        out << (p.p == 50 ? " " : ", ") << PercentileName(p.p) << " "
            << Printf("%.3f", Fraction(p));
    }
    // The 75 % in this legend has to match the 0.75 in the script's gaps(), which colours the bins
    // from there on as near misses: with 20 bins, those from index 15. Gaps over the wait and
    // those that ended in a recovery have wider bars of their own to the right of the wait line.
    out << ".</p>\n<figure class=\"chart\" id=\"gaps\" data-label=\"gaps between signs of life "
           "as fractions of the wait time\"></figure>\n<div class=\"legend\"><span><i "
           "style=\"background:var(--build)\"></i>below 75 % of the wait</span><span><i "
           "style=\"background:var(--near)\"></i>near misses, 75 % to 100 %</span><span><i "
           "style=\"background:var(--worse)\"></i>at or over the wait, known in full</span>"
           "<span><i style=\"background:var(--recovery)\"></i>ended in a recovery</span></div>"
           "</section>\n";

    // In this chart the band runs from the recovery gaps at least as long as the wait up to all
    // recovery gaps: with 7 of them at least the wait and 3 shorter, from 7 to 10. A wait of 0 has
    // no place on a logarithmic axis, so the script gives it a slot of its own at the left.
    out << "<section><h2>What if every report had had one wait time</h2><p class=\"note\">"
           "Of the gaps known in full, those that would have been recoveries (at or over the "
           "wait) and near misses (75 % to 100 % of it); of the gaps that ended in a recovery, "
           "those at least the wait would still have been one, and the shorter ones (the band "
           "up to all of them) might have been: how long their stall would have lasted is not "
           "known. Both scales are logarithmic. Dotted: the wait times in force.</p>\n"
           "<figure class=\"chart\" id=\"what-if\" data-label=\"recoveries and near misses "
           "against the wait time\"></figure>\n<div class=\"legend\"><span><i style=\"background:"
           "var(--worse)\"></i>recoveries</span><span><i style=\"background:var(--near)\"></i>"
           "near misses</span><span><i style=\"background:var(--recovery)\"></i>ended in a "
           "recovery, &ge; wait (dashed)</span><span><i style=\"background:var(--recovery);"
           "opacity:.25\"></i>ended in a recovery, shorter: not known</span></div>\n";
    // Below the chart and in the same section, as the numbers for the curves above it.
    WriteWhatIfTable(out, s);
    out << "</section>\n";

    // Opens and closes a section of its own, so it must stand between sections and not within one.
    WriteOpenFirst(out, s);

    out << "<section><h2>Each build's figures</h2>";
    if (compared) out << "<p class=\"note\">Each against the baseline's.</p>";
    // The whole fleet uses the same tiles as the builds and comes before them, so its figures can
    // be read as the sum of what follows.
    out << "<article class=\"build\" id=\"fleet\"><h3>All fleet</h3>";
    // No baseline gives null here, as in WriteBuilds, and the tiles then show tonight's values
    // alone.
    WriteTiles(out, s.total, compared ? &s.totalAgainst : nullptr);
    out << "</article>\n";
    WriteBuilds(out, s);
    out << "</section>\n";
    // Called whether or not there is a history; only the script for it, near the end, depends on
    // there being one.
    WriteHistoryPage(out, s);

    // Left out when every report could be read, so the heading does not stand over an empty list.
    if (!s.unreadable.empty()) {
        out << "<section><h2>Unreadable reports</h2><ul>\n";
        for (const auto& [path, error] : s.unreadable) {
            // The path and the error are joined first and escaped together, since either can hold
            // characters that mean something in HTML.
            out << "<li><code>" << Html(DisplayError(path, error)) << "</code></li>\n";
        }
        out << "</ul></section>\n";
    }
    // The order matters: kScript parses the element "summary-json" in its first statement and
    // draws at once, so both the figures above and the JSON have to be in the document before it.
    // The type application/json keeps the browser from running the data as a script.
    out << "<footer>gc1fleet " << Html(gc1tools::kVersion)
        << ": every figure is the store's, as gc1fleet's text and JSON summary give it.</footer>"
           "\n</main>\n<script type=\"application/json\" id=\"summary-json\">"
        << ScriptJson(s) << "</script>\n<script>" << kScript << "</script>\n";
    // After kScript, so the names that one declares at its top level, such as data and add,
    // already exist when this one runs. With no history there is nothing for it to draw.
    if (!s.history.empty()) out << "<script>" << kHistoryScript << "</script>\n";
    out << "</body></html>\n";
}

}  // namespace gc1fleet
