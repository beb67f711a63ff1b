/*
 * Checks the text side of logging: how a moment becomes a local timestamp, how a record is split
 * into lines, and what reaches the disk. Both file tests take the same path: a LogFile is opened
 * in an inner scope, records go in through the static Log functions, the scope ends, and the lines
 * are read back and matched against a regex. The time zone and the console switch are shared by
 * the whole process, so each change is undone afterwards.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/Log.h"

namespace {

using namespace std::chrono;

// Sets the process's time zone for one test and puts the old one back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = getenv("TZ")) previous = old;
        // The old value was copied into a string first, because setenv may invalidate the pointer
        // getenv returned. tzset then makes the C library take up the new zone.
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        // Unset and empty are different states of TZ, so a variable that was missing is removed
        // again instead of being set to "".
        if (previous)
            setenv("TZ", previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> previous;
};

TEST(LogTimestamp, IsTheLocalTimeInIso8601WithMillisecondsAndTheOffset) {
    // 2026-03-14 01:26:53.589 UTC.
    system_clock::time_point time = system_clock::time_point(seconds(1773451613)) + milliseconds(589);
    // POSIX zone strings count hours west of Greenwich, so the sign is the reverse of the printed
    // offset: CST-8 turns 01:26 UTC into 09:26+08:00, while EST5 goes back five hours, to 20:26 of
    // the day before.
    struct Case {
        const char* zone;
        const char* expected;
    } cases[] = {
        {"UTC0", "2026-03-14T01:26:53.589+00:00"},
        {"CST-8", "2026-03-14T09:26:53.589+08:00"},
        {"EST5", "2026-03-13T20:26:53.589-05:00"},
        {"IST-5:30", "2026-03-14T06:56:53.589+05:30"},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(Platform::LogTimestamp(time), c.expected) << c.zone;
    }
    // A whole second still prints three digits of milliseconds, as .000.
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(Platform::LogTimestamp(system_clock::time_point(seconds(1773451613))), "2026-03-14T01:26:53.000+00:00");
}

TEST(LogFile, EachLineStartsWithTheTimeItWasWrittenThenTheLevel) {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("log_file_test_" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    system_clock::time_point before = floor<milliseconds>(system_clock::now());
    {
        Platform::LogFile file(path.string());
        ASSERT_TRUE(file.IsOpen());
        // Turned off after the ASSERT above, which would leave the test at once and skip the line
        // that turns the console back on.
        Platform::Log::SetConsoleEnabled(false);
        Platform::Log::Debug("left out: a debug line is written only when asked for");
        Platform::Log::Info("[GameEntry]: one");
        Platform::Log::Warning("two");
        Platform::Log::Error("three\tand more");
        Platform::Log::SetConsoleEnabled(true);
    }
    system_clock::time_point after = system_clock::now();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(path);

    ASSERT_EQ(lines.size(), 3u);
    // Group 1 is the time, group 2 the level and group 3 the text, which may hold tabs.
    const std::regex shape(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d) \[(info|warning|error)\] (.*)$)");
    const char* levels[] = {"info", "warning", "error"};
    const char* texts[] = {"[GameEntry]: one", "two", "three\tand more"};
    std::string previousTime;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, shape)) << lines[i];
        EXPECT_EQ(match[2], levels[i]);
        EXPECT_EQ(match[3], texts[i]);
        // Written between the two readings of the clock, in order.
        std::string time = match[1];
        // Comparing as strings works because the fields have fixed widths and run from year to
        // millisecond, as long as the offset stays the same.
        EXPECT_GE(time, previousTime);
        EXPECT_LE(Platform::LogTimestamp(before), time);
        EXPECT_LE(time, Platform::LogTimestamp(after));
        previousTime = time;
    }
}

TEST(LogFile, ARecordOfSeveralLinesGivesEachLineTheTimeAndLevelAndLowerLevelsCanBeLeftOut) {
    ScopedTimeZone utc("UTC0");
    system_clock::time_point time = system_clock::time_point(seconds(1773451613)) + milliseconds(589);
    const std::string at = "2026-03-14T01:26:53.589+00:00";
    // "\n", "\r\n" and a lone "\r" each end a line. A break at the very end adds no empty line,
    // but an empty line in the middle is kept, and an empty text still gives one line.
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"one", at + " [warning] one\n"},
        {"", at + " [warning] \n"},
        {"{\n    \"a\": 1\n}", at + " [warning] {\n" + at + " [warning]     \"a\": 1\n" + at + " [warning] }\n"},
        {"a\r\nb\rc", at + " [warning] a\n" + at + " [warning] b\n" + at + " [warning] c\n"},
        {"ends\n", at + " [warning] ends\n"},
        {"a\n\nb", at + " [warning] a\n" + at + " [warning] \n" + at + " [warning] b\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::FormatLogRecord(time, Platform::LogLevel::Warning, c.text), c.expected) << c.text;

    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("log_level_test_" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    {
        Platform::LogFile file(path.string(), Platform::LogLevel::Warning);
        ASSERT_TRUE(file.IsOpen());
        Platform::Log::SetConsoleEnabled(false);
        Platform::Log::Info("left out");
        // One record, two lines in the file: with the error after it that makes the three lines
        // expected below.
        Platform::Log::Warning("kept\nover two lines");
        Platform::Log::Error("kept too");
        Platform::Log::SetConsoleEnabled(true);
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), 3u);
    const std::regex shape(R"(^\S+ \[(warning|error)\] (.*)$)");
    const char* texts[] = {"kept", "over two lines", "kept too"};
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, shape)) << lines[i];
        EXPECT_EQ(match[2], texts[i]);
    }
    EXPECT_EQ(Platform::LogLevelFromName("error"), Platform::LogLevel::Error);
    EXPECT_EQ(Platform::LogLevelFromName("debug"), Platform::LogLevel::Debug);
    EXPECT_EQ(Platform::LogLevelFromName("verbose"), std::nullopt);
}

}  // namespace
