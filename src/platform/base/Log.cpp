/*
 * Carries each log line from the calling thread to stderr and to every registered sink, all under
 * the lock of one process-wide registry. LogFile and LogCapture are such sinks: each registers a
 * callback when constructed, keeps the id it gets, and takes the callback out by that id when
 * destroyed. The console and LogFile share FormatLogRecord for their text. Because callbacks run
 * with the registry's lock held, one that called back into Log would wait for a lock its own
 * thread holds.
 */
#include "platform/base/Log.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

namespace Platform {
namespace {

struct Registry {
    std::mutex mutex;  // guards every field below: any thread logs
    std::vector<std::pair<int, Log::Sink>> sinks;
    int nextId = 1;
    bool console = true;
    LogLevel consoleLeast = LogLevel::Info;
};

// Built on first use, so code that logs while other globals are still being constructed finds a
// working registry.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

std::string_view LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
    }
    return "info";
}

// Compares with what LogLevelName writes, so the spelling lives in one place and case matters. A
// new level has to be added to this list as well.
std::optional<LogLevel> LogLevelFromName(std::string_view name) {
    for (LogLevel level : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error})
        if (LogLevelName(level) == name) return level;
    return std::nullopt;
}

std::string LogTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto sinceEpoch = time.time_since_epoch();
    // floor rounds down even before 1970, which keeps the milliseconds within 0 to 999: -0.25 s
    // becomes second -1 and 750 ms.
    auto wholeSeconds = floor<seconds>(sinceEpoch);
    auto milliseconds = duration_cast<std::chrono::milliseconds>(sinceEpoch - wholeSeconds).count();
    time_t seconds = static_cast<time_t>(wholeSeconds.count());
    tm local{};
    localtime_r(&seconds, &local);
    long offsetMinutes = local.tm_gmtoff / 60;
    // The sign is split off because / and % would each give a negative part. An offset of -12600 s
    // is -210 minutes, written as '-' with 210 / 60 and 210 % 60: "-03:30".
    char sign = offsetMinutes < 0 ? '-' : '+';
    if (offsetMinutes < 0) offsetMinutes = -offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(milliseconds), sign, offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

std::string FormatLogRecord(std::chrono::system_clock::time_point time, LogLevel level, std::string_view text) {
    std::string prefix = LogTimestamp(time) + " [" + std::string(LogLevelName(level)) + "] ";
    std::string out;
    out.reserve(text.size() + prefix.size() + 1);
    size_t start = 0;
    for (;;) {
        // Each pass writes one line. For "a\r\nb\n" the first break is at 1 and, being a pair,
        // moves start to 3; the break at 4 moves it to 5, the size, so the loop ends without an
        // empty line. Empty text finds no break and leaves after one prefix.
        size_t end = text.find_first_of("\r\n", start);
        out += prefix;
        out.append(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        if (start >= text.size()) break;
    }
    return out;
}

void Log::Debug(std::string_view text) { Write(LogLevel::Debug, text); }
void Log::Info(std::string_view text) { Write(LogLevel::Info, text); }
void Log::Warning(std::string_view text) { Write(LogLevel::Warning, text); }
void Log::Error(std::string_view text) { Write(LogLevel::Error, text); }

void Log::Write(LogLevel level, std::string_view text) {
    Registry& registry = TheRegistry();
    LogLine line{level, std::string(text)};
    std::lock_guard lock(registry.mutex);
    // The console's switch and level govern stderr alone; the sinks below get lines of every level
    // and filter for themselves.
    if (registry.console && level >= registry.consoleLeast) {
        std::string record = FormatLogRecord(std::chrono::system_clock::now(), level, line.text);
        std::fwrite(record.data(), 1, record.size(), stderr);
    }
    for (auto& [id, sink] : registry.sinks) sink(line);
}

int Log::AddSink(Sink sink) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    int id = registry.nextId++;
    registry.sinks.emplace_back(id, std::move(sink));
    return id;
}

// Waits for any Write in progress on another thread, so once this returns the sink is not running
// and won't be called again; its owner may then free what it uses. An unknown id removes nothing.
void Log::RemoveSink(int id) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.sinks, [id](const auto& entry) { return entry.first == id; });
}

void Log::SetConsoleEnabled(bool enabled) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.console = enabled;
}

void Log::SetConsoleLevel(LogLevel least) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.consoleLeast = least;
}

struct LogFile::State {
    std::ofstream out;
};

LogFile::LogFile(const std::string& path, LogLevel least) : state(new State) {
    state->out.open(path, std::ios::app | std::ios::binary);
    // A file that can't be opened registers no sink: sinkId stays -1, which IsOpen reports as
    // false and the destructor takes as nothing to remove.
    if (!state->out) return;
    State* s = state;
    // The registry's lock already lets one call in at a time, so the stream needs no mutex of its
    // own.
    sinkId = Log::AddSink([s, least](const LogLine& line) {
        if (line.level < least) return;
        s->out << FormatLogRecord(std::chrono::system_clock::now(), line.level, line.text);
        // Flushing after each record hands it to the system at once, so a process killed later
        // doesn't take it along in the stream's buffer.
        s->out.flush();
    });
}

LogFile::~LogFile() {
    // The sink must go before the state it writes through is deleted.
    if (sinkId >= 0) Log::RemoveSink(sinkId);
    delete state;
}

bool LogFile::IsOpen() const { return sinkId >= 0; }

LogCapture::LogCapture() {
    sinkId = Log::AddSink([this](const LogLine& line) {
        // The registry's lock orders the writers but not the readers below, which take only this
        // mutex. Writers take the registry's lock first, then this one.
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
}

// Runs before the members are destroyed, so no late line reaches a dead mutex or vector.
LogCapture::~LogCapture() { Log::RemoveSink(sinkId); }

// Returns a copy, which stays unchanged while other threads go on logging.
std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard lock(mutex);
    return lines;
}

std::vector<std::string> LogCapture::Texts() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.text);
    return texts;
}

std::vector<std::string> LogCapture::Texts(LogLevel level) const {
    std::lock_guard lock(mutex);
    std::vector<std::string> texts;
    for (const auto& line : lines)
        if (line.level == level) texts.push_back(line.text);
    return texts;
}

// Case-sensitive; an empty fragment matches as soon as one line is held.
bool LogCapture::Contains(std::string_view fragment) const {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogLine& line) { return line.text.find(fragment) != std::string::npos; });
}

bool LogCapture::Contains(LogLevel level, std::string_view fragment) const {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
        return line.level == level && line.text.find(fragment) != std::string::npos;
    });
}

void LogCapture::Clear() {
    std::lock_guard lock(mutex);
    lines.clear();
}

}  // namespace Platform
