// Feeds any bytes through gc1log's reader into its session model and both reports: no crash, no
// hang, and what the reports say stays within the input: each finding of a known kind, at a
// line that was read, of a process that exists; JSON with no raw control bytes; the replay
// scenario of the busiest process is one gc1sim reads.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "kinds.h"
#include "logcat.h"
#include "replay.h"
#include "report.h"
#include "scenario.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the wait time and the frame-duration unit.
    gc1log::Options options;
    if (size > 0) {
        options.waitMs = 1 + data[0] * 16;
        options.fradurationUnit = static_cast<gc1log::FradurationUnit>(data[0] % 3);
        ++data;
        --size;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    gc1log::LogReader reader("fuzz.log", input);
    gc1log::EventRecorder recorder;
    gc1log::SessionModel model(options, &recorder);
    gc1log::LogLine line;
    std::string error;
    while (reader.Next(&line, &error)) model.Add(line);
    model.Finish();

    // Only the report's kinds: the live one (missed-stall) is --follow's alone.
    static const std::set<std::string> kKinds(gc1log::ReportKinds().begin(),
                                              gc1log::ReportKinds().end());
    const uint64_t lines = reader.stats().lines;
    for (const gc1log::Finding& f : model.findings()) {
        if (kKinds.count(f.kind) == 0 || f.message.empty()) abort();
        if (f.line == 0 || f.line > lines) abort();
        if (f.process < 1 || static_cast<size_t>(f.process) > model.processes().size()) abort();
    }
    for (const gc1log::Process& p : model.processes()) {
        if (p.recoveries + p.frames > p.libraryLines) abort();
        if (p.armings > p.frames) abort();
        for (const gc1log::Event& e : recorder.events(p.id)) {
            if (e.line == 0 || e.line > lines) abort();
        }
    }

    gc1log::LogSummary summary;
    summary.lines = lines;
    std::ostringstream text;
    gc1log::WriteText(text, model, summary);
    std::ostringstream json;
    gc1log::WriteJson(json, model, summary);
    for (char c : json.str()) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') abort();
    }

    const int busiest = gc1log::BusiestProcess(model);
    if (busiest != 0) {
        std::ostringstream replay;
        gc1log::WriteReplay(replay, model, recorder, busiest);
        if (!gc1sim::ParseScenario(replay.str(), "replay.gc1").scenario) abort();
    }
    return 0;
}
