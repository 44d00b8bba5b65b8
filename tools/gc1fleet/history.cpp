// The nights: labels, a night from a summary and back, and the history's three forms.

#include "history.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "page.h"
#include "report.h"

namespace gc1fleet {
namespace {

// The text is not escaped: TextRows prints it as it is, while TableRows passes it through Html
// first.
std::string FindingsText(const Figures& f) {
    std::string text;
    for (const std::string& kind : OrderedKinds(f)) {
        text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(KindCount(f, kind));
    }
    return text.empty() ? "none" : text;
}

// Figures is null when the night has no reading of the build. The pointer reaches into the
// summary's history, so rows must not outlive it.
struct Row {
    std::string night;
    const Figures* figures;
};

// One figure a column, as the text and the page's tables name them.
const std::vector<std::string> kColumns = {"reports",     "unreadable", "no library lines",
                                           "armed hours", "recoveries", "per armed hour"};

// The cells follow kColumns by position, and both row writers use a cell's index to look up its
// column. A new figure therefore has to be added in both places, at the same position.
std::vector<std::string> Cells(const Figures& f) {
    return {std::to_string(f.reports),        std::to_string(f.unreadable),
            std::to_string(f.noLibraryLines), Printf("%.2f", Hours(f.armedMs)),
            std::to_string(f.recoveries),     PerHour(f)};
}

// labelWidth must be at least as long as the longest night label. A shorter one would make the
// unsigned subtraction wrap to a huge padding length, and constructing the string would throw.
void TextRows(std::ostream& out, const std::string& title, const std::vector<Row>& rows,
              size_t labelWidth) {
    out << "  " << title << "\n";
    for (const Row& row : rows) {
        std::string line = "    " + row.night + std::string(labelWidth - row.night.size(), ' ');
        if (row.figures == nullptr) {
            out << line << "  (not read that night)\n";
            continue;
        }
        const std::vector<std::string> cells = Cells(*row.figures);
        for (size_t i = 0; i < cells.size(); ++i) {
            // Right-aligns the cell under its column title: "12" under "reports" gets 7 - 2 = 5
            // spaces after the two separating ones. A cell longer than its title gets no padding;
            // the min keeps the subtraction from wrapping, and the rest of that row shifts right.
            line += "  " +
                    std::string(kColumns[i].size() - std::min(kColumns[i].size(), cells[i].size()),
                                ' ') +
                    cells[i];
        }
        out << line << "  " << FindingsText(*row.figures) << "\n";
    }
}

// Each cell names its column too (data-label): on a narrow screen a row is a paragraph of
// "column value" pairs rather than a table wider than the screen.
void TableRows(std::ostream& out, const std::vector<Row>& rows) {
    out << "<div class=\"scroll\"><table class=\"history\"><thead><tr><th>night</th>";
    for (const std::string& column : kColumns) out << "<th class=\"n\">" << column << "</th>";
    out << "<th>findings</th></tr></thead><tbody>\n";
    for (const Row& row : rows) {
        out << "<tr><td>" << Html(row.night) << "</td>";
        if (row.figures == nullptr) {
            // The cell spans the six figure columns and the findings column, 7 in all, so the row
            // stays as wide as the header. Taking the number from kColumns keeps it right when a
            // column is added.
            out << "<td colspan=\"" << kColumns.size() + 1 << "\">not read that night</td></tr>\n";
            continue;
        }
        const std::vector<std::string> cells = Cells(*row.figures);
        for (size_t i = 0; i < cells.size(); ++i) {
            out << "<td class=\"n\" data-label=\"" << kColumns[i] << "\">" << cells[i] << "</td>";
        }
        out << "<td class=\"findings\" data-label=\"findings\">" << Html(FindingsText(*row.figures))
            << "</td></tr>\n";
    }
    out << "</tbody></table></div>\n";
}

}  // namespace

// Names the night after the newest dumpstate time among the readings, so that reading old reports
// again gives the night they belong to. The current date serves only when no reading has a time.
std::string DefaultNight(const std::vector<Reading>& readings, time_t now) {
    std::string newest;
    // Times are compared as text, which matches their order in time only when they are written
    // year first with padded fields. Readings with an empty time never win over one that has a
    // time.
    for (const Reading& r : readings) newest = std::max(newest, r.dumpstateTime);
    // Keeps what comes before the first space: "2024-05-02 03:10:00" gives "2024-05-02". Without a
    // space, find returns npos and the whole text is kept.
    if (!newest.empty()) return newest.substr(0, newest.find(' '));
    struct tm local;
    // The date takes 10 characters and the terminator for a four-digit year, so 16 bytes are
    // enough. It is in local time, unlike a label cut from a dumpstate time, which is taken as
    // written.
    char date[16];
    localtime_r(&now, &local);
    strftime(date, sizeof(date), "%Y-%m-%d", &local);
    return date;
}

// Copies the figures that a history needs and leaves the comparison behind: a build's against,
// devicesAgainst and goneDevices keep their defaults in the copy. The result holds its own builds
// and does not depend on the summary's list of them.
Night NightOf(const Summary& summary, const std::string& recorded) {
    Night night;
    night.label = summary.night;
    night.recorded = recorded;
    night.total = summary.total;
    for (const Build& b : summary.builds) {
        Build& kept = night.builds.emplace_back();
        kept.fingerprint = b.fingerprint;
        kept.figures = b.figures;
        kept.devices = b.devices;
    }
    return night;
}

// Turns nights that list builds into builds that list nights. With three nights and a build read
// on the first and the last, its list is figures, null, figures. The pointers reach into nights,
// so the caller must keep that vector alive and unchanged while it uses the result.
std::vector<BuildHistory> BuildHistories(const std::vector<Night>& nights) {
    // The ordered map gives the builds in fingerprint order, whatever order the nights list them
    // in, so that the text, the JSON and the page agree.
    std::map<std::string, BuildHistory> builds;
    for (size_t i = 0; i < nights.size(); ++i) {
        for (const Build& b : nights[i].builds) {
            BuildHistory& history = builds[b.fingerprint];
            history.fingerprint = b.fingerprint;
            // Sized to the full number of nights when the build is first met, so that index i
            // means the same night for every build. On later nights the size is already right and
            // the entries set so far stay.
            history.nights.resize(nights.size(), nullptr);
            history.nights[i] = &b.figures;
        }
    }
    std::vector<BuildHistory> out;
    for (auto& [fingerprint, history] : builds) {
        history.nights.resize(nights.size(), nullptr);
        out.push_back(std::move(history));
    }
    // An empty fingerprint sorts first in the map, so the group of reports without one is moved
    // behind the named builds. The partition is stable and keeps the others in fingerprint order.
    std::stable_partition(out.begin(), out.end(),
                          [](const BuildHistory& b) { return !b.fingerprint.empty(); });
    return out;
}

void WriteHistoryText(std::ostream& out, const Summary& s) {
    if (s.history.empty()) return;
    // Starting from the length of the heading guarantees a width of at least 5, so that the width
    // - 5 below cannot wrap. It also meets what TextRows requires of its label width.
    size_t width = std::string("night").size();
    for (const Night& n : s.history) width = std::max(width, n.label.size());
    // The heading lines up with TextRows: four spaces, the label padded to width, then two spaces
    // before each column. With labels of 10 characters, "night" is followed by 5 spaces of
    // padding.
    out << "\nthe last " << s.history.size() << (s.history.size() == 1 ? " night" : " nights")
        << ", oldest first:\n    night" << std::string(width - 5, ' ');
    for (const std::string& column : kColumns) out << "  " << column;
    out << "  findings\n";
    std::vector<Row> rows;
    for (const Night& n : s.history) rows.push_back({n.label, &n.total});
    TextRows(out, "all fleet", rows, width);
    for (const BuildHistory& b : BuildHistories(s.history)) {
        // The rows are reused from the previous table and must be emptied first, or the fleet's
        // rows would appear again under the first build.
        rows.clear();
        for (size_t i = 0; i < s.history.size(); ++i)
            rows.push_back({s.history[i].label, b.nights[i]});
        TextRows(out, "build " + BuildName(b.fingerprint), rows, width);
    }
}

// Writes a bare value without a key or a final newline, so the caller supplies the surrounding
// object. The fixed indentation assumes a key two spaces deep.
void WriteHistoryJson(std::ostream& out, const Summary& s) {
    if (s.history.empty()) {
        // The page's script tests for exactly this null and then draws no charts.
        out << "null";
        return;
    }
    out << "{\n    \"nights\": [";
    for (size_t i = 0; i < s.history.size(); ++i) {
        const Night& n = s.history[i];
        out << (i ? "," : "") << "\n      {\n        \"label\": " << gc1log::JsonString(n.label)
            << ",\n        \"recorded\": " << gc1log::JsonString(n.recorded) << ",\n";
        JsonFigures(out, n.total, "        ");
        out << "\n      }";
    }
    out << "\n    ],\n    \"builds\": [";
    const std::vector<BuildHistory> builds = BuildHistories(s.history);
    for (size_t i = 0; i < builds.size(); ++i) {
        out << (i ? "," : "")
            << "\n      {\n        \"fingerprint\": " << gc1log::JsonString(builds[i].fingerprint)
            << ",\n        \"nights\": [";
        for (size_t j = 0; j < builds[i].nights.size(); ++j) {
            out << (j ? "," : "");
            // A night without the build is written as null, not left out: the script pairs a
            // build's entries with the night labels by index, and a missing entry would move the
            // later points to the wrong night.
            if (builds[i].nights[j] == nullptr) {
                out << "\n          null";
                continue;
            }
            out << "\n          {\n";
            JsonFigures(out, *builds[i].nights[j], "            ");
            out << "\n          }";
        }
        out << "\n        ]\n      }";
    }
    out << "\n    ]\n  }";
}

// Writes the headings, the tables and empty figure elements. The script fills the figures later,
// finding them by id, so the tables can be read even when no chart is drawn.
void WriteHistoryPage(std::ostream& out, const Summary& s) {
    if (s.history.empty()) return;
    out << "<section id=\"history\"><h2>The last " << s.history.size()
        << (s.history.size() == 1 ? " night" : " nights")
        << "</h2><p class=\"note\">Recoveries per armed hour of each night, oldest first, "
           "the fleet's and each build's; the table under each chart has the night's figures."
           "</p>\n";
    std::vector<Row> rows;
    for (const Night& n : s.history) rows.push_back({n.label, &n.total});
    // Number 0 is the fleet's because the script puts history.nights first in its list of series
    // and draws series n into "trend-n".
    out << "<article class=\"trend\"><h3>All fleet</h3><figure class=\"trend\" id=\"trend-0\" "
           "data-label=\"recoveries per armed hour of the fleet over the nights\"></figure>\n";
    TableRows(out, rows);
    out << "</article>\n";
    // The same call as in WriteHistoryJson, which gives the same order. That is what ties each
    // article here to the right series in the JSON.
    const std::vector<BuildHistory> builds = BuildHistories(s.history);
    for (size_t i = 0; i < builds.size(); ++i) {
        rows.clear();
        for (size_t j = 0; j < s.history.size(); ++j) {
            rows.push_back({s.history[j].label, builds[i].nights[j]});
        }
        // The id is one above the build's index, as the fleet has 0: the first build is "trend-1",
        // the script's series 1. Changing the order or leaving out a build here alone would put
        // charts under the wrong headings.
        out << "<article class=\"trend\"><h3 class=\"fp\">"
            << Html(BuildName(builds[i].fingerprint)) << "</h3><figure class=\"trend\" id=\"trend-"
            << i + 1
            << "\" data-label=\"recoveries per armed hour of the build over the "
               "nights\"></figure>\n";
        TableRows(out, rows);
        out << "</article>\n";
    }
    out << "</section>\n";
}

// Draws each trend chart from the JSON's history, with the page's helpers (add, chart, ticks,
// color), again on a resize.
const char kHistoryScript[] = R"js(
"use strict";
function trends() {
  const history = data.history;
  if (history === null) return;
  const labels = history.nights.map((n) => n.label);
  const series = [history.nights].concat(history.builds.map((b) => b.nights));
  // The baseline's nights, when they are of this store, and each series' verdict on its
  // recoveries tonight.
  const base = data.baseline;
  const baseNights = base === null ? [] : base.night !== null ? [base.night] : base.nights;
  const recoveryWorse = (against) => !!(against && (
      against.worse.includes("recoveries_per_armed_hour") ||
      against.worse.includes("reports_with_recovery")));
  const worse = [base !== null && recoveryWorse(base.total.baseline)].concat(
      history.builds.map((h) => {
        const b = data.builds.find((b) => b.fingerprint === h.fingerprint);
        return base !== null && b !== undefined && recoveryWorse(b.baseline);
      }));
  series.forEach((nights, index) => {
    const {svg, width} = chart("trend-" + index, 170);
    const left = 44, right = width - 16, top = 18, bottom = 130;
    const rates = nights.map((n) => (n ? n.recoveries_per_armed_hour : null));
    const scale = ticks(Math.max(1, ...rates.filter((r) => r !== null)), 3);
    const x = (i) => left + (labels.length === 1 ? (right - left) / 2 :
                             (i / (labels.length - 1)) * (right - left));
    const y = (v) => bottom - (v / scale[scale.length - 1]) * (bottom - top);
    for (const v of scale) {
      add(svg, "line", {x1: left, x2: right, y1: y(v), y2: y(v), stroke: color("line")});
      add(svg, "text", {x: left - 5, y: y(v) + 4, "text-anchor": "end", class: "muted"}, String(v));
    }
    const step = labels.length > 1 ? (right - left) / (labels.length - 1) : right - left;
    labels.forEach((label, i) => {
      if (!baseNights.includes(label)) return;
      add(svg, "rect", {x: x(i) - Math.min(14, step / 2), y: top, width: 2 * Math.min(14, step / 2),
                        height: bottom - top, fill: color("line"), "data-baseline": label});
    });
    if (labels.some((label) => baseNights.includes(label))) {
      add(svg, "text", {x: right, y: 12, "text-anchor": "end", class: "muted"},
          "shaded: the baseline");
    }
    const every = Math.max(1, Math.ceil(labels.length * 80 / Math.max(1, right - left)));
    labels.forEach((label, i) => {
      if (i % every !== 0 && i !== labels.length - 1) return;
      add(svg, "text", {x: x(i), y: bottom + 16, class: "muted", "text-anchor":
                        labels.length === 1 ? "middle" : i === 0 ? "start" :
                        i === labels.length - 1 ? "end" : "middle"}, label);
    });
    let run = [];
    const line = () => {
      if (run.length > 1) {
        add(svg, "polyline", {points: run.join(" "), fill: "none", stroke: color("build"),
                              "stroke-width": 2});
      }
      run = [];
    };
    rates.forEach((rate, i) => {
      if (rate === null) {
        line();
        return;
      }
      run.push(`${x(i)},${y(rate)}`);
      add(svg, "circle", {cx: x(i), cy: y(rate), r: 3.5, fill: color("build")});
    });
    line();
    if (rates.every((r) => r === null)) {
      add(svg, "text", {x: (left + right) / 2, y: (top + bottom) / 2, "text-anchor": "middle",
                        class: "muted"}, "no armed time on these nights");
    }
    const last = rates.length - 1;
    if (rates[last] !== null) {
      if (worse[index]) {
        add(svg, "circle", {cx: x(last), cy: y(rates[last]), r: 6, fill: "none",
                            stroke: color("worse"), "stroke-width": 2.5, "data-worse": "1"});
      }
      add(svg, "text", {x: x(last) - 6, y: y(rates[last]) - 7, "text-anchor": "end",
                        fill: worse[index] ? color("worse") : color("ink")},
          rates[last].toFixed(2) + (worse[index] ? " worse" : ""));
    }
    add(svg, "text", {x: 0, y: 12, class: "muted"}, "recoveries per armed hour");
  });
}
trends();
let trendsPending;
addEventListener("resize", () => {
  clearTimeout(trendsPending);
  trendsPending = setTimeout(trends, 100);
});
)js";

}  // namespace gc1fleet
