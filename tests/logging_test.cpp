/*
 * Checks which log messages of the library get through a level, mask and mode gate, and what each
 * output then receives. Tests set the gate, trigger messages through library operations that lack
 * their callback tables, then compare the captured Android lines or the messages held by a
 * recording logger. That logger is reached through the static ULogger::sULogger, so a test must
 * install it before logging. The last three tests call the ULogger output functions directly to
 * pin truncation, prefixes and formatting errors.
 */
#include "logging.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "world.h"

namespace zovtest {
namespace {

using NSCam::Utils::ULog::ULogger;

// Fully expanded text, with both "[%s]" fields already filled by the operation name.
constexpr char kRecoveryMissing[] =
    "[NotifyGC1Recovery] [NotifyGC1Recovery] mVendorHalFunctions->RecoveryCallback is nullptr, "
    "please call registerASICHalUpdateCallback";
constexpr char kTx2Missing[] =
    "[NotifyMTKTX2StartUp] [NotifyMTKTX2StartUp] mMTKCustomFunctions->notifyTX2StartUp is "
    "nullptr!";

class LogGateTest : public LibraryTest {
protected:
    // The static pointer outlives the fixture while the logger it may point to is a member, so it
    // is cleared before that member is destroyed.
    void TearDown() override {
        ULogger::sULogger = nullptr;
        LibraryTest::TearDown();
    }
    // One debug message (no ASIC HAL table) and one warning (no platform table).
    void EmitDebugAndWarning() {
        lib->NotifyGC1Recovery(nullptr);
        lib->NotifyMTKTX2StartUp();
    }
    host::RecordingLogger logger;
};

TEST_F(LogGateTest, DetailLevelAndMaskDecideWhatPasses) {
    struct Case {
        uint32_t level;
        uint32_t mask;
        bool debugPasses;
        bool warningPasses;
    };
    // Debug needs level 5 or more and both mask bits 0x100000 and 0x001000: {5, 0x100000} has just
    // one of them and blocks it. Warnings need only level 2 and ignore the mask, so {2, 0x0} still
    // passes one.
    const Case cases[] = {
        {5, 0x101000, true, true},  {9, 0xFFFFFFFF, true, true}, {4, 0x101000, false, true},
        {2, 0x101000, false, true}, {1, 0x101000, false, false}, {0, 0x101000, false, false},
        {5, 0x100000, false, true}, {5, 0x001000, false, true},  {5, 0x0, false, true},
        {2, 0x0, false, true},
    };
    for (const Case& c : cases) {
        host::ClearCapturedLogs();
        host::OpenULogGate(c.level, c.mask, 0x1);
        EmitDebugAndWarning();
        std::vector<std::string> expected;
        if (c.debugPasses) expected.push_back(kRecoveryMissing);
        if (c.warningPasses) expected.push_back(kTx2Missing);
        EXPECT_EQ(Logs(), expected) << "level " << c.level << " mask " << std::hex << c.mask;
    }
}

TEST_F(LogGateTest, AndroidLogGetsTheMessagesOwnFormatPriorityAndTag) {
    EmitDebugAndWarning();
    const std::vector<host::LogLine> lines = host::CapturedLogs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, ANDROID_LOG_DEBUG);
    EXPECT_EQ(lines[0].tag, "ZovAZORora");
    // The format is captured before substitution, so the placeholders remain here even though the
    // printed text has the names filled in.
    EXPECT_EQ(lines[0].format,
              "[%s] [%s] mVendorHalFunctions->RecoveryCallback is nullptr, please call "
              "registerASICHalUpdateCallback");
    EXPECT_EQ(lines[1].priority, ANDROID_LOG_WARN);
    EXPECT_EQ(lines[1].text, kTx2Missing);
}

TEST_F(LogGateTest, ModeSelectsOutputsInOrder) {
    ULogger::sULogger = &logger;
    struct Case {
        uint32_t mode;
        size_t androidLines;
        std::vector<bool> loggerPrefixed;  // one per logger message, in order
    };
    // Bit 0x1 feeds the Android log, 0x2 or 0x8 the plain logger message, and 0x40 the prefixed
    // one. In 0x4B all four are set, yet 0x2 and 0x8 share a single plain message, giving one
    // Android line, then plain, then prefixed.
    const Case cases[] = {
        {0x0, 0, {}},
        {0x1, 1, {}},
        {0x2, 0, {false}},
        {0x8, 0, {false}},
        {0x40, 0, {true}},
        {0x42, 0, {false, true}},
        {0x4B, 1, {false, true}},
        {0x4, 0, {}},
    };
    // The recording logger keeps its messages across cases, so each case looks only at those past
    // this index.
    size_t seen = 0;
    for (const Case& c : cases) {
        host::ClearCapturedLogs();
        host::OpenULogGate(5, 0x101000, c.mode);
        lib->NotifyGC1Recovery(nullptr);
        EXPECT_EQ(Logs().size(), c.androidLines) << "mode " << c.mode;
        const std::vector<host::ULogMessage> messages = logger.messages();
        ASSERT_EQ(messages.size() - seen, c.loggerPrefixed.size()) << "mode " << c.mode;
        for (size_t i = 0; i < c.loggerPrefixed.size(); ++i) {
            const host::ULogMessage& m = messages[seen + i];
            EXPECT_EQ(m.moduleId, 0x101006u);
            EXPECT_EQ(m.tag, "ZovAZORora");
            EXPECT_EQ(m.level, 5);
            EXPECT_EQ(m.length, static_cast<int32_t>(strlen(kRecoveryMissing)));
            if (c.loggerPrefixed[i]) {
                // rfind with position 0 matches only at the start. The source line number that
                // follows is left unpinned.
                EXPECT_EQ(m.text.rfind("watchdog.cpp:", 0), 0u) << m.text;
                EXPECT_NE(m.text.find(std::string(" NotifyGC1Recovery() ") + kRecoveryMissing),
                          std::string::npos)
                    << m.text;
            } else {
                EXPECT_EQ(m.text, kRecoveryMissing);
            }
        }
        seen = messages.size();
    }
}

TEST_F(LogGateTest, WarningsReachTheLoggerAtLevelTwo) {
    ULogger::sULogger = &logger;
    host::OpenULogGate(2, 0, 0x2);
    lib->NotifyMTKWaitLocked();
    const std::vector<host::ULogMessage> messages = logger.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, 2);
}

TEST_F(LogGateTest, LoggerOutputWithoutLoggerInstanceIsSkipped) {
    ULogger::sULogger = nullptr;
    // Mode 0x4B also asks for logger output, but with a null instance only the Android lines
    // appear.
    host::OpenULogGate(5, 0x101000, 0x4B);
    EmitDebugAndWarning();
    EXPECT_EQ(Logs(), (std::vector<std::string>{kRecoveryMissing, kTx2Missing}));
}

// The gate's own outputs, driven directly for what the operations cannot reach.
TEST_F(LogGateTest, LongMessagesAreCutWithTheCountFormattingReported) {
    ULogger::sULogger = &logger;
    const std::string text(1500, 'x');
    zov::LogToULogger(zov::LogLevel::kDebug, "%s", text.c_str());
    zov::LogToULoggerPrefixed(zov::LogLevel::kDebug, "a/b/file.cpp", 42, "Op", "%s", text.c_str());
    const std::vector<host::ULogMessage> messages = logger.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, std::string(1023, 'x'));
    EXPECT_EQ(messages[0].length, 1500);
    const std::string prefix = "file.cpp:42 Op() ";
    // The prefix shares the 1023-character limit: it takes 17, leaving 1006 for the message.
    EXPECT_EQ(messages[1].text, prefix + std::string(1023 - prefix.size(), 'x'));
    EXPECT_EQ(messages[1].length, 1500) << "the count leaves the prefix out";
}

TEST_F(LogGateTest, PrefixUsesTheBaseNameOrTheWholePath) {
    ULogger::sULogger = &logger;
    zov::LogToULoggerPrefixed(zov::LogLevel::kWarning, "plain.cpp", 7, "Op", "v=%d", 3);
    zov::LogToULoggerPrefixed(zov::LogLevel::kWarning, "/x/y/", 8, "Op", "v=%d", 4);
    const std::vector<host::ULogMessage> messages = logger.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "plain.cpp:7 Op() v=3");
    EXPECT_EQ(messages[0].length, 3);
    EXPECT_EQ(messages[0].level, 2);
    // Nothing follows the final slash, so the base name is empty and the prefix starts at the
    // colon.
    EXPECT_EQ(messages[1].text, ":8 Op() v=4");
}

TEST_F(LogGateTest, FormattingErrorHandsNothingOver) {
    ULogger::sULogger = &logger;
    // A lone surrogate has no multibyte encoding, so "%ls" fails; the prefixed form must not
    // deliver its prefix alone.
    const wchar_t unencodable[] = {static_cast<wchar_t>(0xD800), 0};
    zov::LogToULogger(zov::LogLevel::kDebug, "%ls", unencodable);
    zov::LogToULoggerPrefixed(zov::LogLevel::kDebug, "f.cpp", 1, "Op", "%ls", unencodable);
    EXPECT_TRUE(logger.messages().empty());
}

}  // namespace
}  // namespace zovtest
