/*
 * Checks the trace writer by comparing its JSON text, and the watchdog wait model by feeding it a
 * timed sequence of events. Traces are written into memory streams, so the bytes can be compared
 * without touching a disk. The wait model is tested both with a writer behind it, where ended
 * waits appear as slices, and without one, where just its counts remain.
 */
#include "trace_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "watchdog_waits.h"

namespace {

using gc1trace::Track;

std::string Written(const gc1trace::TraceWriter& trace) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    EXPECT_TRUE(trace.Write(out));
    // Closing the stream brings text and size up to date, so it must come before they are read.
    // The buffer is then the caller's to free.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// Process ids count up from 1 in the order of the calls. Events keep the order in which they were
// added, not that of their times: the one at 1500 stays ahead of the one at 1000. The session
// track was not listed for process 1, so its slice appears with no thread_name entry.
TEST(TraceWriterTest, ProcessesGetTheirOwnIdsNamesAndTracks) {
    gc1trace::TraceWriter trace;
    EXPECT_EQ(trace.AddProcess("pid 1234 (process 1)", {Track::kWatchdog}), 1);
    EXPECT_EQ(trace.AddProcess("pid 1234 (process 2)", {Track::kFindings}), 2);
    trace.Instant(2, Track::kFindings, 1500, "recovery: \"after\" 2003 ms\n", R"({"line":12})");
    // The start is in microseconds but the length in nanoseconds, so a length of 1000 comes out as
    // "dur":1.
    trace.Slice(1, Track::kSession, 1000, 1000, "frame 7", R"({"reqId":7})");
    // The j delimiter is needed where the text itself holds a parenthesis followed by a quote, as
    // after "process 1", which would end a plain raw string.
    const std::string expected[] = {
        R"({"displayTimeUnit":"ms","traceEvents":[)",
        R"j({"ph":"M","pid":1,"name":"process_name","args":{"name":"pid 1234 (process 1)"}},)j",
        R"({"ph":"M","pid":1,"tid":4,"name":"thread_name","args":{"name":"watchdog"}},)",
        R"({"ph":"M","pid":1,"tid":4,"name":"thread_sort_index","args":{"sort_index":4}},)",
        R"j({"ph":"M","pid":2,"name":"process_name","args":{"name":"pid 1234 (process 2)"}},)j",
        R"({"ph":"M","pid":2,"tid":7,"name":"thread_name","args":{"name":"findings"}},)",
        R"({"ph":"M","pid":2,"tid":7,"name":"thread_sort_index","args":{"sort_index":7}},)",
        R"({"ph":"i","s":"t","pid":2,"tid":7,"ts":1500,)"
        R"("name":"recovery: \"after\" 2003 ms\n","args":{"line":12}},)",
        R"({"ph":"X","pid":1,"tid":1,"ts":1000,"dur":1,"name":"frame 7","args":{"reqId":7}})",
        "]}",
    };
    std::string text;
    // A newline follows the closing line too, and the last event carries no comma.
    for (const std::string& line : expected) text += line + "\n";
    EXPECT_EQ(Written(trace), text);
}

TEST(TraceWriterTest, StreamingWritesTheSameBytesAsKeeping) {
    gc1trace::TraceWriter kept;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    {
        // The inner block ends the streaming writer's life before the stream it writes to is
        // closed.
        gc1trace::TraceWriter streamed(out);
        // Both writers get the same calls, so any difference in the bytes comes from the way of
        // writing.
        for (gc1trace::TraceWriter* trace : {&kept, &streamed}) {
            const int process = trace->AddProcess("gc1sim");
            trace->Instant(process, Track::kLog, 5, "D ZovAZORora: text");
            trace->Slice(process, Track::kAsic, 5, 25, "x");
        }
        EXPECT_EQ(streamed.eventCount(), kept.eventCount());
        // Finish completes the document; the text is compared after it and after fclose.
        EXPECT_TRUE(streamed.Finish());
    }
    fclose(out);
    EXPECT_EQ(std::string(text, size), Written(kept));
    free(text);

    gc1trace::TraceWriter empty;
    // With no events the array is still closed, so the result stays valid JSON.
    EXPECT_EQ(Written(empty), "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n]}\n");
}

TEST(TraceWriterTest, EscapesWhatJsonCannotHoldAsIs) {
    // Bytes from 0x80 up are escaped one at a time, not decoded as UTF-8: the two bytes c3 a9
    // become two escapes.
    EXPECT_EQ(gc1trace::JsonEscape("a\"b\\c\td\x01\xc3\xa9"),
              "a\\\"b\\\\c\\td\\u0001\\u00c3\\u00a9");
}

TEST(TraceWriterTest, UnwritableFileSaysWhich) {
    gc1trace::TraceWriter trace;
    std::string error;
    EXPECT_FALSE(trace.WriteFile("/nonexistent/dir/run.trace.json", &error));
    // Searches for the path within the message, so other text around it does not matter.
    EXPECT_NE(error.find("cannot write /nonexistent/dir/run.trace.json"), std::string::npos)
        << error;
}

// Each step feeds the model at time `ts`; the trace shows the waits that ended.
TEST(WatchdogWaitsTest, WaitsRunFromWhatBeganThemToWhatEndedThem) {
    struct Step {
        char kind;  // a: armed or refreshed, r: refreshed, e: ended
        int64_t ts;
        const char* why;
        // The expected result: for a, true if it began a wait where none was under way; for r and
        // e, true if there was a wait to refresh or end.
        bool returns;
    };
    // The armings are at 10 and 3000, the refreshes at 40 and 50. The a at 50 falls into a running
    // wait and so counts as a refresh.
    const Step steps[] = {
        {'r', 0, "request 1", false},  // nothing under way: a request changes nothing
        {'e', 5, "stream-off", false}, {'a', 10, "result 1", true},   // an arming
        {'r', 40, "request 2", true},  {'a', 50, "result 2", false},  // a refresh
        {'e', 2050, "recovery", true}, {'e', 2060, "stream-off", false},
        {'a', 3000, "result 3", true},
    };
    gc1trace::TraceWriter trace;
    const int process = trace.AddProcess("p", {});
    gc1trace::WatchdogWaits waits(&trace, process);
    for (const Step& s : steps) {
        bool returned = false;
        if (s.kind == 'a') returned = waits.ArmedOrRefreshed(s.ts, s.why);
        if (s.kind == 'r') returned = waits.Refreshed(s.ts, s.why);
        if (s.kind == 'e') returned = waits.Ended(s.ts, s.why);
        EXPECT_EQ(returned, s.returns) << s.why << " at " << s.ts;
    }
    EXPECT_TRUE(waits.waiting());
    // The arming at 3000 has no end, so that wait is still open.
    EXPECT_EQ(waits.waitStartUs(), 3000);
    EXPECT_EQ(waits.armings(), 2);
    EXPECT_EQ(waits.refreshes(), 2);
    const std::string json = Written(trace);
    // A refresh ends one wait and begins the next at the same time: the refresh at 40 closes the
    // wait from 10 with a length of 30 and opens one that lasts until 50.
    for (const char* wait : {
             R"("ts":10,"dur":30,"name":"wait","args":{"began":"result 1","ended":"request 2"})",
             R"("ts":40,"dur":10,"name":"wait","args":{"began":"request 2","ended":"result 2"})",
             R"("ts":50,"dur":2000,"name":"wait","args":{"began":"result 2","ended":"recovery"})",
         }) {
        EXPECT_NE(json.find(wait), std::string::npos) << wait << " in\n" << json;
    }
    // One event names the process, as no tracks were listed, and three are ended waits. The open
    // wait is not written.
    EXPECT_EQ(trace.eventCount(), 1u + 3u);
}

// A null trace is allowed: the return values and counts are the same as with one.
TEST(WatchdogWaitsTest, CountsWithoutATrace) {
    gc1trace::WatchdogWaits waits(nullptr, 1);
    EXPECT_TRUE(waits.ArmedOrRefreshed(1, "result 0"));
    EXPECT_TRUE(waits.Refreshed(2, "request 1"));
    EXPECT_TRUE(waits.Ended(3, "stop"));
    EXPECT_EQ(waits.armings(), 1);
    EXPECT_EQ(waits.refreshes(), 1);
}

}  // namespace
