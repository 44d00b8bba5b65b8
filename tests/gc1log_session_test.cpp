// The session model of gc1log: small logs of the library's lines and the findings, notes and
// counts each must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"
#include "session.h"

namespace gc1log {
namespace {

// What gc1log and gc1fleet assume where a log gives no wait time is the library's documented
// default (DeadlineTest.WithoutAWaitTimeTheWaitIsTheDocumented2000Ms holds the library to it,
// Gc1logTest.HelpListsEveryOptionAndExitStatus gc1log's --help).
TEST(DefaultWaitTest, IsTheLibrarysDocumentedDefault) {
    EXPECT_EQ(kDefaultWaitMs, 2000);
    // A default-built Options must carry the same wait, because most cases below pass no options
    // and their times are chosen around 2000 ms.
    EXPECT_EQ(Options().waitMs, kDefaultWaitMs);
}

// One line of a small log; times in milliseconds.
struct L {
    // The defaults make a line of one process, pid 100, on its command thread 10. The helpers for
    // watchdog lines put them on thread 20, so the two roles stay apart unless a case mixes them.
    int64_t ms = 0;
    int32_t tid = 10;
    std::string message;
    int32_t pid = 100;
    std::string tag = "ZovAZORora";
    // Set to 1 it places the line in the boot before the current one, where an equal pid means
    // another process.
    int boot = 0;
    // When false, Play gives the model a line with no time and an empty time text.
    bool timed = true;
};

// The operation's name stands in brackets twice at the start of a library line. A line with the
// second bracket cut off counts as damaged, so the helpers build on the full form.
const std::string kCheckPrefix = "[CheckGC1Status] [CheckGC1Status] ";
const std::string kUpdatePrefix = "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] ";

// A check gives the session and mode for what follows on its thread, but is no sign of life
// itself: a gap ends at the result or request line after it, which is why findings point there.
L Check(int64_t ms, int session = 3, int uiMode = 31, int32_t tid = 10) {
    return {ms, tid,
            kCheckPrefix + "egStatus value: 0, mSessionId " + std::to_string(session) +
                ", mUiMode " + std::to_string(uiMode)};
}
// A sign of life when it follows a check of a GC1 session. The number given here comes back as the
// reqId that a recovery's message names.
L Result(int64_t ms, int req, int32_t tid = 10) {
    return {ms, tid, kUpdatePrefix + "resultReqId: " + std::to_string(req) + " update to ASICHAL"};
}
// Counts as a sign of life like a result, but is forwarded as a record without being a frame. The
// same number stands in for both ids of the line.
L Request(int64_t ms, int req, int32_t tid = 10) {
    return {ms, tid,
            kUpdatePrefix + "using resultReqId: " + std::to_string(req) +
                " AWB params to update reqId: " + std::to_string(req)};
}
// The text ends in the very words of the recovery line, with "none" before them, so the model has
// to tell the two apart by more than a search for NotifyGC1Recovery.
L Awake(int64_t ms, int32_t tid = 20) {
    return {ms, tid, "[TimeoutLoop] [TimeoutLoop] none NotifyGC1Recovery !!!"};
}
L Recovery(int64_t ms, int32_t tid = 20) {
    return {ms, tid, "[TimeoutLoop] [TimeoutLoop] NotifyGC1Recovery !!!"};
}
// Written on the watchdog's thread just before its recovery line, it is what turns that recovery
// into one that was not delivered.
L RecoveryMissing(int64_t ms, int32_t tid = 20) {
    return {ms, tid,
            "[NotifyGC1Recovery] [NotifyGC1Recovery] mVendorHalFunctions->RecoveryCallback is "
            "nullptr, please call registerASICHalUpdateCallback"};
}
// Stops the watchdog, so a gap that runs on after it is neither a near miss nor a long gap.
L StreamOff(int64_t ms, int32_t tid = 10) {
    return {ms, tid,
            "[NotifyGC1SensorStatus] [NotifyGC1SensorStatus] sensor streamoff stop "
            "TimeoutLoop !!!"};
}
// Shares its prefix with results and requests but refreshes nothing. The check before it on the
// same thread says which session and mode left GC1.
L NotGC1(int64_t ms, int32_t tid = 10) {
    return {ms, tid, kUpdatePrefix + "The current camera scene does not support GC1 !!!"};
}
L UpdateMissing(int64_t ms) {
    return {ms, 10,
            kUpdatePrefix +
                "mVendorHalFunctions->Update3AParametersCallback is nullptr, please call "
                "registerASICHalUpdateCallback"};
}
// Names a callback of the platform's table, not of the ASIC HAL's, so it gives
// missing-platform-table, a finding apart from the one UpdateMissing gives.
L FrameDropMissing(int64_t ms) {
    return {ms, 10,
            "[NotifyMTKFrameDropFunc] [NotifyMTKFrameDropFunc] mMTKCustomFunctions->"
            "notifyFrameDrop is nullptr!"};
}
// The line carries no unit. By default the value is read as microseconds: 33333 is a frame of 33
// ms, and 2500000 is one of 2500 ms, longer than the default wait.
L Fraduration(int64_t ms, int value) {
    return {ms, 10,
            "[querySensorDrvParamForASICHAL] [querySensorDrvParamForASICHAL] query perframe "
            "params -> fraduration: " +
                std::to_string(value)};
}
// A registration past its bound, as the library writes it: INSIDE as " 20" or " 20 21 and 3 more".
L GaveUp(int64_t ms, bool platform, int32_t tid, const std::string& inside) {
    // The operation and the table it registers change together with platform; the model's message
    // names both the side that registered and its table.
    const std::string op =
        platform ? "RegisterASICHalPlatformCustomCallback" : "RegisterASICHalUpdateCallback";
    // The text puts inside directly after the word "threads", so the argument has to begin with a
    // space.
    return {ms, tid,
            "[" + op + "] [" + op + "] " +
                (platform ? "MTKCustomFunctions" : "VendorHalFunctions") +
                " registration on thread " + std::to_string(tid) +
                " gave up after 1000 ms: calls into the table it replaced still run on threads" +
                inside + "; free that table only once TableInUse is false"};
}
// Takes the line by value, so the helpers' defaults can be overridden in place inside a case's
// list.
L Pid(L line, int32_t pid, int boot = 0) {
    line.pid = pid;
    line.boot = boot;
    return line;
}
L Untimed(L line) {
    line.timed = false;
    return line;
}

// A frame as the library logs it: check and result, the watchdog woken by the refresh.
std::vector<L> Frames(int64_t fromMs, int count, int firstReq, int64_t intervalMs = 33) {
    std::vector<L> lines;
    for (int i = 0; i < count; ++i) {
        const int64_t t = fromMs + i * intervalMs;
        lines.push_back(Check(t));
        lines.push_back(Result(t, firstReq + i));
        // The wake-up carries the time of the frame that caused it, after the result, so the last
        // sign of life stays the result line, one line before the end.
        if (i > 0) lines.push_back(Awake(t));
    }
    return lines;
}

std::vector<L> Join(std::initializer_list<std::vector<L>> parts) {
    // Keeps the order given and does not sort by time: line numbers are positions in the joined
    // list, and a case can make time go back by joining an earlier part after a later one.
    std::vector<L> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Outcome {
    // Runs parallel to messages: the finding at an index has its text at the same index there.
    std::vector<std::string> findings;  // "LINE: kind"
    std::vector<std::string> messages;
    std::vector<std::string> notes;
    std::string json;
};

// Runs the lines through a new model and returns what it found as text. With keep set, the model
// is handed to the caller, who must delete it; otherwise it is gone on return, and the Outcome
// still stands since it holds strings of its own.
Outcome Play(const std::vector<L>& lines, Options options = {}, SessionModel** keep = nullptr,
             EventSink* sink = nullptr) {
    static std::vector<std::string> storage;
    SessionModel* model = new SessionModel(options, sink);
    uint64_t number = 0;
    for (const L& l : lines) {
        LogLine line;
        line.file = "phone.log";
        // Lines are numbered from 1 by position, which is what the numbers in expected findings
        // and messages refer to.
        line.line = ++number;
        line.boot = l.boot;
        line.hasPid = true;
        line.pid = l.pid;
        line.hasTid = true;
        line.tid = l.tid;
        line.hasTime = l.timed;
        // The model counts in microseconds, so a gap of 33 ms shows up as 33000 in a recorded
        // event.
        line.timeUs = l.ms * 1000;
        const std::string timeText = l.timed ? "t" + std::to_string(l.ms) : "";
        line.timeText = timeText;
        line.priority = 'D';
        line.tag = l.tag;
        line.message = l.message;
        model->Add(line);
    }
    // Ends the stream before anything is read out, since some messages depend on later lines: a
    // missing table's count of lines, or whether a recovery followed.
    model->Finish();
    Outcome run;
    for (const Finding& f : model->findings()) {
        run.findings.push_back(std::to_string(f.line) + ": " + f.kind);
        run.messages.push_back(f.message);
    }
    // Notes are compared as the report prints them, with file and line in front, or the process
    // where a note belongs to no line.
    for (const Note& n : model->notes()) run.notes.push_back(NoteLine(*model, n));
    std::ostringstream json;
    LogSummary summary;
    summary.lines = number;
    summary.format = "threadtime";
    WriteJson(json, *model, summary);
    run.json = json.str();
    if (keep != nullptr) {
        *keep = model;
    } else {
        delete model;
    }
    return run;
}

using Lines = std::vector<std::string>;

// The findings must match in full and in order, so an empty list claims that the log gives none.
struct Case {
    const char* name;
    std::vector<L> log;
    Lines findings;
};

class FindingsTest : public ::testing::TestWithParam<Case> {};

TEST_P(FindingsTest, GivesTheFindingsAtTheirLines) {
    // Default options put the wait at 2000 ms and the near-miss bound at three quarters of it,
    // 1500 ms. From the last sign of life at 66 ms, a result at 1666 is a gap of 1600 and a near
    // miss, while one at 1466 is a gap of 1400 and fine. In the request case the gaps are 734 and
    // then 1600, so just the second is reported.
    EXPECT_EQ(Play(GetParam().log).findings, GetParam().findings);
}

// Frames(0, 3, 0): lines 1-8, the last sign of life at 66 ms, line 7.
INSTANTIATE_TEST_SUITE_P(
    Logs, FindingsTest,
    ::testing::Values(
        Case{"healthy", Join({Frames(0, 30, 0), {StreamOff(1000), Awake(1000)}}), {}},
        Case{"stall_then_recovery",
             Join({Frames(0, 3, 0), {Recovery(5066)}, Frames(6000, 2, 3)}),
             {"9: recovery"}},
        Case{"near_miss_at_the_sign_of_life_that_ends_it",
             Join({Frames(0, 3, 0), {Check(1666), Result(1666, 3)}}),
             {"10: near-miss"}},
        Case{"gap_below_three_quarters_is_fine",
             Join({Frames(0, 3, 0), {Check(1466), Result(1466, 3)}}),
             {}},
        Case{"request_refresh_counts_as_sign_of_life",
             Join({Frames(0, 3, 0), {Check(800), Request(800, 3), Check(2400), Result(2400, 4)}}),
             {"12: near-miss"}},
        Case{"gap_while_stopped_is_no_near_miss",
             Join({Frames(0, 3, 0), {StreamOff(70), Awake(70), Check(1670), Result(1670, 3)}}),
             {}},
        Case{
            "command_of_another_session_stops",
            Join({Frames(0, 3, 0), {Check(70, 0, 0), Result(70, 3), Check(1670), Result(1670, 4)}}),
            {}},
        Case{"left_gc1_while_armed",
             Join({Frames(0, 3, 0),
                   {Check(100, 3, 30), NotGC1(100), Check(133, 3, 30), NotGC1(133),
                    Recovery(2100)}}),
             {"10: left-gc1-armed", "13: recovery"}},
        Case{"left_gc1_when_not_armed_is_fine",
             Join({Frames(0, 3, 0), {StreamOff(70), Check(100, 3, 30), NotGC1(100)}}),
             {}},
        Case{"frame_longer_than_wait_first_line_only",
             Join({Frames(0, 2, 0),
                   {Fraduration(70, 33333), Fraduration(80, 2500000), Fraduration(90, 3000000)}}),
             {"7: frame-longer-than-wait"}},
        Case{"missing_asic_table_once",
             {UpdateMissing(0), UpdateMissing(33), UpdateMissing(66)},
             {"1: missing-asic-table"}},
        Case{"missing_platform_table_once",
             {FrameDropMissing(0), UpdateMissing(10), FrameDropMissing(33)},
             {"1: missing-platform-table", "2: missing-asic-table"}},
        Case{"process_restart_at_the_new_pid",
             Join({Frames(0, 2, 0), {Pid(Check(5000), 200), Pid(Result(5000, 0), 200)}}),
             {"6: process-restart"}},
        Case{
            "previous_boot_is_no_restart", {Pid(Check(0), 300, 1), Check(100), Result(100, 0)}, {}},
        Case{"several_watchdogs",
             Join({Frames(0, 2, 0),
                   {Check(66), Result(66, 2), Awake(66, 20), Awake(66, 21), Check(99),
                    Result(99, 3), Awake(99, 20), Awake(99, 21), Awake(99, 22)}}),
             {"9: several-watchdogs"}},
        Case{"several_recoveries_for_one_stall",
             Join({Frames(0, 3, 0), {Recovery(2066, 20), Recovery(2067, 21)}}),
             {"9: recovery", "10: several-watchdogs", "10: recovery"}},
        Case{"new_watchdog_after_recovery_is_not_several",
             Join({Frames(0, 3, 0), {Recovery(2066, 20)}, Frames(3000, 3, 3)}),
             {"9: recovery"}},
        Case{"registration_timeout_at_each_line",
             Join({Frames(0, 2, 0),
                   {GaveUp(100, false, 30, " 10"), GaveUp(200, true, 31, " 10"),
                    GaveUp(300, false, 32, " 20")}}),
             {"6: registration-timeout", "7: registration-timeout", "8: registration-timeout"}},
        Case{"registration_timeout_holding_the_recovery",
             Join({Frames(0, 3, 0), {GaveUp(3066, false, 30, " 20"), Recovery(3066)}}),
             {"9: registration-timeout", "10: recovery"}},
        Case{"registration_timeout_as_logger_copy_counts_once",
             {GaveUp(0, false, 30, " 20"), L{0, 30,
                                             "core.cpp:284 RegisterASICHalUpdateCallback() " +
                                                 GaveUp(0, false, 30, " 20").message}},
             {"1: registration-timeout"}},
        Case{"other_tags_are_ignored",
             {L{0, 10, "[TimeoutLoop] [TimeoutLoop] NotifyGC1Recovery !!!", 100, "OtherTag"}},
             {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(SessionTest, RecoverySaysItsGapRequestIdAndWhetherDelivered) {
    Outcome run = Play(Join({Frames(0, 3, 0), {RecoveryMissing(5066), Recovery(5066)}}));
    ASSERT_EQ(run.findings, (Lines{"9: missing-asic-table", "10: recovery"}));
    EXPECT_NE(run.messages[1].find("5000 ms after the last sign of life (reqId 2, line 7)"),
              std::string::npos)
        << run.messages[1];
    EXPECT_NE(run.messages[1].find("not delivered"), std::string::npos) << run.messages[1];
    EXPECT_NE(run.json.find("\"gap_ms\": 5000, \"request_id\": 2"), std::string::npos) << run.json;

    // Without the missing-callback line, the same recovery must not be called undelivered.
    Outcome delivered = Play(Join({Frames(0, 3, 0), {Recovery(5066)}}));
    ASSERT_EQ(delivered.messages.size(), 1u);
    EXPECT_EQ(delivered.messages[0].find("not delivered"), std::string::npos);
}

TEST(SessionTest, RegistrationTimeoutSaysTheTableTheThreadsAndWhatToDo) {
    struct Said {
        L line;
        std::string says;
    };
    // The cases cover the wording for one thread, for several, and for a list that the library cut
    // short with a count of the rest.
    for (const Said& c : {
             Said{GaveUp(0, false, 30, " 20"),
                  "the ASIC HAL's registration of VendorHalFunctions on thread 30 gave up after "
                  "1000 ms with thread 20 still inside the table it replaced"},
             Said{GaveUp(0, true, 31, " 20 21"),
                  "the platform's registration of MTKCustomFunctions on thread 31 gave up after "
                  "1000 ms with threads 20, 21 still inside"},
             Said{GaveUp(0, false, 32, " 1 2 3 4 5 6 7 8 and 3 more"),
                  "with threads 1, 2, 3, 4, 5, 6, 7, 8 and 3 more still inside"},
         }) {
        // A single line is enough: the finding needs no arming and no sign of life before it.
        const Outcome run = Play({c.line});
        ASSERT_EQ(run.findings, Lines{"1: registration-timeout"}) << c.says;
        EXPECT_NE(run.messages[0].find(c.says), std::string::npos) << run.messages[0];
        EXPECT_NE(run.messages[0].find("a callback waited for the owner's own worker that "
                                       "registers, or ran over a second; free the replaced table "
                                       "only once TableInUse is false"),
                  std::string::npos)
            << run.messages[0];
    }
}

// The watchdog writes its recovery line once the callback returned: one that a registration
// waited for past its bound makes the gap longer than the wait time.
TEST(SessionTest, RecoveryHeldPastARegistrationsBoundSaysSo) {
    const std::string held = "held past a registration's bound (line 9)";
    // The registration gave up at 3066 after 1000 ms, so it began at 2066, exactly 2000 ms after
    // the last sign of life. The watchdog's thread 20 was inside the table, which explains a gap
    // of 3000 ms under a wait of 2000.
    const Outcome watchdogInside =
        Play(Join({Frames(0, 3, 0), {GaveUp(3066, false, 30, " 20"), Recovery(3066, 20)}}));
    ASSERT_EQ(watchdogInside.messages.size(), 2u);
    EXPECT_NE(watchdogInside.messages[1].find(held), std::string::npos)
        << watchdogInside.messages[1];
    // A gap lengthened by the registration says nothing about the phone's setting, so the message
    // must not offer it as the wait time.
    EXPECT_EQ(watchdogInside.messages[1].find("the wait time this phone had:"), std::string::npos);

    // Here thread 10 was inside the table, not the thread that writes the recovery. The
    // registration then explains nothing, and the gap of 3000 ms is taken for the phone's wait
    // time again.
    const Outcome otherThread =
        Play(Join({Frames(0, 3, 0), {GaveUp(3066, false, 30, " 10"), Recovery(3066, 20)}}));
    ASSERT_EQ(otherThread.messages.size(), 2u);
    EXPECT_EQ(otherThread.messages[1].find("held past"), std::string::npos);
    EXPECT_NE(otherThread.messages[1].find("the wait time this phone had"), std::string::npos);

    // The frames at 200 and 233 ms come after the registration gave up, so the gap that ends at
    // 2300 began later and cannot have been held by it.
    const Outcome beforeASignOfLife = Play(Join(
        {Frames(0, 3, 0), {GaveUp(100, false, 30, " 20")}, Frames(200, 2, 3), {Recovery(2300)}}));
    ASSERT_EQ(beforeASignOfLife.messages.size(), 2u);
    EXPECT_EQ(beforeASignOfLife.messages[1].find("held past"), std::string::npos);
}

TEST(SessionTest, LeftGC1SaysWhetherARecoveryFollowed) {
    Outcome recovered =
        Play(Join({Frames(0, 3, 0), {Check(100, 0, 0), NotGC1(100), Recovery(2066)}}));
    ASSERT_EQ(recovered.messages.size(), 2u);
    EXPECT_NE(recovered.messages[0].find("a recovery followed at line 11"), std::string::npos)
        << recovered.messages[0];
    EXPECT_NE(recovered.messages[0].find("left GC1 (now mSessionId 0, mUiMode 0)"),
              std::string::npos)
        << recovered.messages[0];

    // A stream-off in place of the recovery settles the open question the other way: the watchdog
    // was stopped before its wait ran out.
    Outcome stopped =
        Play(Join({Frames(0, 3, 0), {Check(100, 0, 0), NotGC1(100), StreamOff(200)}}));
    ASSERT_EQ(stopped.findings, Lines{"10: left-gc1-armed"});
    EXPECT_NE(stopped.messages[0].find("no recovery followed: a stream-off"), std::string::npos)
        << stopped.messages[0];
}

TEST(SessionTest, MissingTableCountsItsLines) {
    // The finding stays at the first line, and the repeats raise the count in its message instead
    // of giving findings of their own.
    Outcome run = Play({UpdateMissing(0), UpdateMissing(33), UpdateMissing(66)});
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find("Update3AParametersCallback (3 lines)"), std::string::npos)
        << run.messages[0];
}

TEST(SessionTest, FrameDurationUnitIsAnOption) {
    Options ms;
    ms.fradurationUnit = FradurationUnit::kMilliseconds;
    // The same 2500 is 2500 ms here and over the wait, but 2.5 ms under the default unit, where it
    // gives nothing.
    EXPECT_EQ(Play({Fraduration(0, 2500)}, ms).findings, Lines{"1: frame-longer-than-wait"});
    EXPECT_EQ(Play({Fraduration(0, 2500)}).findings, Lines{});
    Options ns;
    ns.fradurationUnit = FradurationUnit::kNanoseconds;
    // 1500000000 ns is 1500 ms, under the wait; read as microseconds it would be far over it. The
    // value still fits the int that Fraduration takes.
    EXPECT_EQ(Play({Fraduration(0, 1500000000)}, ns).findings, Lines{});
    Options shortWait;
    // With a wait of 20 ms an ordinary frame of 33.3 ms is already too long, so the comparison
    // follows the option and not the default.
    shortWait.waitMs = 20;
    EXPECT_EQ(Play({Fraduration(0, 33333)}, shortWait).findings,
              Lines{"1: frame-longer-than-wait"});
}

TEST(SessionTest, WaitTimeIsAnOption) {
    // The gap is 1600 ms throughout; what changes is the bound. A wait of 5000 puts three quarters
    // at 3750, above the gap, and a wait of 1800 puts it at 1350, below it.
    const std::vector<L> log = Join({Frames(0, 3, 0), {Check(1666), Result(1666, 3)}});
    Options longer;
    longer.waitMs = 5000;
    EXPECT_EQ(Play(log, longer).findings, Lines{});
    Options shorter;
    shorter.waitMs = 1800;
    EXPECT_EQ(Play(log, shorter).findings, Lines{"10: near-miss"});
}

TEST(SessionTest, GapOverTheWaitWithoutRecoveryIsANote) {
    Outcome run = Play(Join({Frames(0, 3, 0), {Check(5066), Result(5066, 3), Awake(5066)}}));
    EXPECT_EQ(run.findings, Lines{});
    ASSERT_EQ(run.notes.size(), 1u);
    EXPECT_NE(run.notes[0].find("phone.log:10: no sign of life for 5000 ms while armed"),
              std::string::npos)
        << run.notes[0];
}

TEST(SessionTest, ManyLongGapsGiveTenNotesAndACount) {
    // One frame arms without a wake-up; the wake-ups in the loop show that the log has a watchdog.
    // Without them the gaps would be covered by the single note of a log with no watchdog line.
    std::vector<L> log = Frames(0, 1, 0);
    for (int i = 1; i <= 12; ++i) {
        log.push_back(Check(i * 5000));
        log.push_back(Result(i * 5000, i));
        log.push_back(Awake(i * 5000));
    }
    const Outcome run = Play(log);
    // Twelve gaps of 5000 ms give ten notes of their own and one for the other two. That one
    // belongs to no line and comes first.
    ASSERT_EQ(run.notes.size(), 11u);
    EXPECT_EQ(run.notes[0], "process 1: 2 more gaps at or over the wait time with no recovery");
}

TEST(SessionTest, NoWatchdogLineMeansNoArmedFindingsAndOneNote) {
    // The results at 0, 1700 and 3400 ms make two gaps over 1500, and leaving GC1 at 4000 while
    // armed would be the third finding. Since no line shows a watchdog, these become the "3
    // findings left out" of the note.
    std::vector<L> log;
    for (int i = 0; i < 3; ++i) {
        log.push_back(Check(i * 1700));
        log.push_back(Result(i * 1700, i));
    }
    log.push_back(Check(4000, 0, 0));
    log.push_back(NotGC1(4000));
    Outcome run = Play(log);
    EXPECT_EQ(run.findings, Lines{});
    ASSERT_EQ(run.notes.size(), 1u);
    EXPECT_NE(run.notes[0].find("never a watchdog line"), std::string::npos) << run.notes[0];
    EXPECT_NE(run.notes[0].find("3 findings left out"), std::string::npos) << run.notes[0];
}

// logd's notices in an armed gap: pruned lines are lost and the finding says so; an identical
// notice stands for copies left out of a run, none lost.
TEST(SessionTest, OnlyPrunedLinesInAGapAreSaidDropped) {
    // The notices differ in their verb and in singular or plural; the verb alone decides whether
    // lines were lost.
    const struct {
        const char* notice;
        bool dropped;
    } cases[] = {
        {"uid=1047(cameraserver) HwBinder:100_2 expire 40 lines", true},
        {"uid=1047(cameraserver) HwBinder:100_2 expire 1 line", true},
        {"uid=1047(cameraserver) HwBinder:100_2 identical 40 lines", false},
        {"uid=1047(cameraserver) identical 1 line", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        // The notice comes at 1000 ms, inside the gap from 66 to 1666, and carries the command
        // thread's id. It must not count as a sign of life: that would split the gap into 934 and
        // 666 and leave no near miss.
        L chatty{1000, 10, c.notice, 100, "chatty"};
        Outcome run = Play(Join({Frames(0, 3, 0), {chatty, Check(1666), Result(1666, 3)}}));
        ASSERT_EQ(run.findings, Lines{"11: near-miss"});
        // Compares two truth values, so the word has to appear for a pruning notice and has to be
        // absent for an identical one.
        EXPECT_EQ(run.messages[0].find("dropped") != std::string::npos, c.dropped)
            << run.messages[0];
        EXPECT_NE(run.json.find("\"chatty_notices\": 1"), std::string::npos);
    }
}

// logd keeps the first and the last of a run of identical lines of a thread and writes in place
// of the others a notice, with the time of the last one it left out. The model must count the
// same as on the whole run, the notice a copy at its time.
std::vector<L> CollapsedByLogd(const std::vector<L>& log) {
    std::vector<L> out;
    for (size_t i = 0; i < log.size();) {
        size_t end = i + 1;
        // The time is left out of the comparison, since the lines of a run differ in nothing else.
        while (end < log.size() && log[end].message == log[i].message &&
               log[end].tid == log[i].tid && log[end].pid == log[i].pid &&
               log[end].tag == log[i].tag) {
            ++end;
        }
        // A run of two has no line between its first and last, so it is kept as it is.
        if (end - i >= 3) {
            out.push_back(log[i]);
            out.push_back(
                {log[end - 2].ms, log[i].tid,
                 "uid=1047(cameraserver) identical " + std::to_string(end - i - 2) + " lines",
                 log[i].pid, "chatty"});
            i = end - 1;
        }
        out.push_back(log[i++]);
    }
    return out;
}

// The counts of each process, without the lines they are at.
std::string ProcessCounts(const std::string& json) {
    // Cuts the text from the "processes" key to the next "findings" key, so it depends on
    // WriteJson putting them in that order.
    std::string processes = json.substr(json.find("\"processes\""));
    processes = processes.substr(0, processes.find("\"findings\""));
    // These fields differ between the whole and the collapsed log by nature: lines move up and
    // notices appear. The pattern takes the comma after the value too, so it matches a field that
    // has another one after it.
    return std::regex_replace(
        processes, std::regex("\"(first_line|last_line|chatty_notices)\": [0-9]+, "), "");
}

TEST(SessionTest, CollapsedRunsCountAsTheWholeRun) {
    std::vector<L> results;  // one result repeated every 500 ms: armed, no gap near the wait
    // Six equal results from 566 to 3066 ms collapse to lines at 566, 2566 and 3066, the middle
    // one a notice for four copies. The 2000 ms before the notice must not be taken for a gap, as
    // the whole run has signs of life every 500 ms.
    for (int i = 0; i < 6; ++i) results.push_back(Result(566 + i * 500, 2));
    std::vector<L> missing;
    // Repeats of a missing-table line: the message counts its lines, so copies left out by a
    // notice would show there if they were not added.
    for (int i = 0; i < 5; ++i) missing.push_back(UpdateMissing(4000 + i * 33));
    const struct {
        const char* name;
        std::vector<L> log;
    } cases[] = {
        {"table_missing", Join({Frames(0, 3, 0), missing, {Awake(4200)}, missing})},
        {"sign_of_life", Join({Frames(0, 3, 0), results, Frames(3600, 3, 3)})},
        {"run_of_three",
         Join({Frames(0, 3, 0), {Result(500, 2), Result(1000, 2), Result(1500, 2)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<L> collapsed = CollapsedByLogd(c.log);
        // Guards the case itself: with no run of three or more, both logs would be equal and the
        // comparison would prove nothing.
        ASSERT_TRUE(std::any_of(collapsed.begin(), collapsed.end(), [](const L& l) {
            return l.tag == "chatty";
        })) << "a run to collapse";
        SessionModel* whole = nullptr;
        SessionModel* kept = nullptr;
        const Outcome before = Play(c.log, {}, &whole);
        const Outcome after = Play(collapsed, {}, &kept);
        // Messages are compared and not the findings' lines, because collapsing shifts the numbers
        // of later lines. For notes, which print their line, the number of notes is compared.
        EXPECT_EQ(after.messages, before.messages);
        EXPECT_EQ(after.notes.size(), before.notes.size());
        EXPECT_EQ(ProcessCounts(after.json), ProcessCounts(before.json));
        EXPECT_EQ(kept->libraryLines(), whole->libraryLines());
        // A run of n becomes 3 lines, so the log shrinks by n - 3, while its notice stands for n -
        // 2 copies; adding one per notice makes up the difference. In table_missing two runs of 5
        // shrink 19 lines to 15, and 4 + 2 gives the 6 copies.
        EXPECT_EQ(kept->collapsedLines(),
                  c.log.size() - collapsed.size() + static_cast<size_t>(kept->chattyNotices()));
        delete whole;
        delete kept;
    }
}

// A notice of a thread whose run is of another tag's lines: the next library line of that thread
// is not a copy of its last one, and nothing counts twice.
TEST(SessionTest, AnIdenticalNoticeOfAnotherTagCountsNoCopies) {
    // The notice is on thread 10, whose last library line is the result at 66 ms. The next one is
    // a check with other text, so the 40 lines cannot have been copies of that result.
    L chatty{80, 10, "uid=1047(cameraserver) identical 40 lines", 100, "chatty"};
    SessionModel* model = nullptr;
    Play(Join({Frames(0, 3, 0), {chatty}, Frames(100, 2, 3)}), {}, &model);
    EXPECT_EQ(model->collapsedLines(), 0u);
    // Three frames before the notice and two after it; the 40 lines add none.
    EXPECT_EQ(model->processes()[0].frames, 5u);
    delete model;
}

TEST(SessionTest, TimeGoingBackRestartsTiming) {
    Outcome run = Play(Join(
        {Frames(10000, 3, 0), {Check(8000), Result(8000, 3)}, {Check(9600), Result(9600, 4)}}));
    EXPECT_EQ(run.findings, Lines{"12: near-miss"});
    ASSERT_EQ(run.notes.size(), 1u);
    EXPECT_NE(run.notes[0].find("phone.log:9: time goes back by 2.1 s"), std::string::npos)
        << run.notes[0];
    // Within a second it is jitter, not a restart.
    EXPECT_EQ(Play(Join({Frames(10000, 3, 0), {Check(9700), Result(9700, 3)}})).notes, Lines{});
}

TEST(SessionTest, WithoutTimesOneNoteAndTheRestWorks) {
    std::vector<L> log;
    // Findings that rest on the text of a line survive without times, at the same line numbers;
    // what needs a gap cannot be judged.
    for (const L& l : Join({Frames(0, 3, 0), {UpdateMissing(0), Recovery(5066)}})) {
        log.push_back(Untimed(l));
    }
    Outcome run = Play(log);
    EXPECT_EQ(run.findings, (Lines{"9: missing-asic-table", "10: recovery"}));
    ASSERT_EQ(run.notes.size(), 1u);
    EXPECT_NE(run.notes[0].find("no times"), std::string::npos);
    EXPECT_NE(run.json.find("\"time\": null"), std::string::npos);
}

TEST(SessionTest, UnifiedLoggerCopyCountsOnce) {
    std::vector<L> log = Frames(0, 3, 0);
    // The copy repeats the first result with a source position in front, on the same thread and at
    // the same time, and goes in right after the original.
    L copy = log[1];
    copy.message = "forwarding.cpp:94 Update3AParametersToASICHAL() " + copy.message;
    log.insert(log.begin() + 2, copy);
    L later = copy;
    later.ms = 500;  // another time: not a copy
    log.push_back(later);
    SessionModel* model = nullptr;
    Play(log, {}, &model);
    EXPECT_EQ(model->loggerCopies(), 1u);
    // Three frames from the log and one from the later line, which has the copy's text but its own
    // time and so counts as a frame.
    EXPECT_EQ(model->processes()[0].frames, 4u);
    EXPECT_EQ(model->libraryLines(), log.size() - 1);
    delete model;
}

TEST(SessionTest, UnknownAndDamagedLinesAreCountedNeverFatal) {
    SessionModel* model = nullptr;
    // The first two lines have a whole prefix but an operation or a value the model cannot read;
    // the next two have a cut prefix or none. The check and result at the end show that reading
    // goes on after them.
    Outcome run =
        Play({L{0, 10, "[NewOp] [NewOp] something this version does not know"},
              L{0, 10,
                "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] "
                "resultReqId: x update to ASICHAL"},
              L{1, 10, "[Half] [Ha"}, L{2, 10, "no prefix at all"}, Check(3), Result(3, 0)},
             {}, &model);
    EXPECT_EQ(model->unknownLibraryLines(), 2u);
    EXPECT_EQ(model->damagedLines(), 2u);
    // Of the six lines, the two unknown ones still count as the library's and the two damaged ones
    // do not.
    EXPECT_EQ(model->libraryLines(), 4u);
    EXPECT_NE(run.json.find("\"unknown_library_lines\": 2, \"damaged_lines\": 2"),
              std::string::npos)
        << run.json;
    delete model;
}

TEST(SessionTest, ProcessesHaveIdsOfTheirOwnAndAnAccount) {
    SessionModel* model = nullptr;
    // The first process has four results and a request. The first result arms and the other four
    // signs of life refresh, so frames are 4, records forwarded 5, armings 1 and refreshes 4.
    Play(Join({Frames(0, 4, 0),
               {Check(140), Request(140, 4), StreamOff(150)},
               {Pid(Check(5000, 0, 0), 200)},
               {Pid(Check(6000), 100, 1)}}),
         {}, &model);
    // Processes are told apart by boot and pid together and get their ids from 1 in the order they
    // first appear.
    ASSERT_EQ(model->processes().size(), 3u);
    // Refers into the model, so it is used before the delete at the end of the test.
    const Process& first = model->processes()[0];
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(first.pid, 100);
    EXPECT_EQ(first.frames, 4u);
    EXPECT_EQ(first.recordsForwarded, 5u);
    EXPECT_EQ(first.armings, 1u);
    EXPECT_EQ(first.refreshes, 4u);
    EXPECT_EQ(first.streamOffs, 1u);
    EXPECT_EQ(model->processes()[1].pid, 200);
    EXPECT_EQ(model->processes()[2].pid, 100);  // the same pid in the previous boot
    EXPECT_EQ(model->processes()[2].boot, 1);
    EXPECT_EQ(model->processes()[2].id, 3);
    delete model;
}

TEST(SessionTest, CheckBelongsToTheCommandOnItsOwnThread) {
    // Thread 11 checks session 0 between thread 10's check and its result: the result is still
    // a sign of life of session 3.
    Outcome run = Play(Join(
        {Frames(0, 3, 0), {Check(1666), Check(1666, 0, 0, 11), Result(1666, 3), Awake(1666)}}));
    // If the latest check of any thread applied, the result would belong to session 0 and stop the
    // watchdog instead, and the gap of 1600 ms would go unreported.
    EXPECT_EQ(run.findings, Lines{"11: near-miss"});
}

TEST(SessionTest, RecorderKeepsTheSessionAsEvents) {
    // Lives outside Play, which deletes its model on return, so the recorded events can still be
    // read afterwards.
    EventRecorder recorder;
    Play(Join({Frames(0, 2, 0), {Check(50), Request(50, 2), StreamOff(60), Recovery(3000)}}), {},
         nullptr, &recorder);
    // Events are kept per process, and 1 is the id of the first process in the log.
    const std::vector<Event>& events = recorder.events(1);
    std::vector<std::string> seen;
    for (const Event& e : events) {
        // Checks are left out of the compared text but remain in events, so the indexes used
        // further down count them.
        if (e.kind == EventKind::kCheck) continue;
        // Turns an event into its kind's number, the flags that are set and its request id, so
        // that one comparison covers the order and every flag. The second result, for instance,
        // reads as its number followed by " life refresh 1".
        std::string s = std::to_string(static_cast<int>(e.kind));
        if (e.signOfLife) s += " life";
        if (e.arming) s += " arming";
        if (e.refresh) s += " refresh";
        if (e.stop) s += " stop";
        s += " " + std::to_string(e.reqId);
        seen.push_back(s);
    }
    // Takes the numbers from the enum itself, so reordering the kinds does not break the expected
    // list.
    const auto name = [](EventKind k) { return std::to_string(static_cast<int>(k)); };
    EXPECT_EQ(
        seen,
        (Lines{name(EventKind::kResult) + " life arming 0",
               name(EventKind::kResult) + " life refresh 1", name(EventKind::kWatchdogAwake) + " 0",
               name(EventKind::kRequest) + " life refresh 2",
               name(EventKind::kStreamOff) + " stop 0", name(EventKind::kRecovery) + " 2"}));
    // Index 3 is the second result: check and result at 0 ms, then check and result at 33 ms. Its
    // gap is counted from the first result.
    EXPECT_EQ(events[3].gapUs, 33000);
    EXPECT_EQ(events[3].text, kUpdatePrefix + "resultReqId: 1 update to ASICHAL");
    EXPECT_EQ(events[3].timeText, "t33");
}

}  // namespace
}  // namespace gc1log
