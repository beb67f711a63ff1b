#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// In rising order of severity: a sink that takes a least level takes that
// level and every one above it. Debug is for bulk a person asks for (a whole
// answer of a service); the console and the log file leave it out unless
// asked.
enum class LogLevel { Debug, Info, Warning, Error };

std::string_view LogLevelName(LogLevel level);
// The level of a name as LogLevelName writes it ("debug", "info",
// "warning", "error"); none for any other text.
std::optional<LogLevel> LogLevelFromName(std::string_view name);

// The local time in ISO 8601 with milliseconds and the offset from UTC, as
// the log file writes it: "2026-03-14T09:26:53.589+08:00".
std::string LogTimestamp(std::chrono::system_clock::time_point time);

// One record of the engine log. Its text may hold line breaks (a JSON
// document, for example); the file and the console write such a record as
// several lines, each with the record's time and level.
struct LogLine {
    LogLevel level;
    std::string text;
};

// The engine log. Thread-safe: any thread may write; every sink is called
// under one lock, in the order the lines were written.
class Log {
public:
    using Sink = std::function<void(const LogLine&)>;

    static void Debug(std::string_view text);
    static void Info(std::string_view text);
    static void Warning(std::string_view text);
    static void Error(std::string_view text);
    static void Write(LogLevel level, std::string_view text);

    // Adds a sink and returns its id for RemoveSink. Sinks must not write to
    // the log themselves.
    static int AddSink(Sink sink);
    static void RemoveSink(int id);

    // Console output (stderr), on by default, in the form of LogFile. The
    // launcher turns it off when it draws its own terminal view.
    static void SetConsoleEnabled(bool enabled);
    // The least level the console writes (default: info).
    static void SetConsoleLevel(LogLevel least);
};

// The record as the log writes it: one "<LogTimestamp> [<level>] <line>\n"
// for each line of its text, all with the same time. A line ends at "\n",
// "\r\n" or a lone "\r"; a text that ends with a line break gives no empty
// last line, and an empty text gives one line with nothing after the level.
std::string FormatLogRecord(std::chrono::system_clock::time_point time, LogLevel level, std::string_view text);

// Appends each record to a file for as long as it lives, in the form of
// FormatLogRecord with the time the record was written. Records below the
// least level are left out.
class LogFile {
public:
    explicit LogFile(const std::string& path, LogLevel least = LogLevel::Info);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    bool IsOpen() const;

private:
    struct State;
    State* state;
    int sinkId = -1;
};

// Keeps every line written while it lives; for tests.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    std::vector<std::string> Texts() const;
    std::vector<std::string> Texts(LogLevel level) const;
    // True if any line contains the fragment.
    bool Contains(std::string_view fragment) const;
    bool Contains(LogLevel level, std::string_view fragment) const;
    void Clear();

private:
    mutable std::mutex mutex;  // guards lines: the log writes from any thread
    std::vector<LogLine> lines;
    int sinkId = -1;
};

}  // namespace Platform
