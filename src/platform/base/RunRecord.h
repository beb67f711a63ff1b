#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// How this run went, for whoever reports on it (the launcher writes it out as
// its run report at exit): the stages of the run with their start, duration,
// outcome and a few facts each, the dialogs shown with the answers given, and
// lists of files the run wrote. A subsystem adds to it without knowing who
// reads it; no subsystem reads it back to decide anything (the launcher's
// automatic answers read whether a retry made progress).
//
// A stage is named ("splash", "download", ...) and may have a subject (the
// pack a download belongs to). Begin opens a new entry unless one of that name
// and subject is still open; End, Add, Set and Note act on the latest entry of
// that name and subject and do nothing when there is none, so a stage may run
// several times (a second hot patch request after a retry) and each run is an
// entry of its own.
//
// Thread-safe: the main thread and the unpacking workers write to it; every
// call takes one lock and returns at once. Times are read from the steady
// clock, from the origin taken when the process first touches the record (or
// at Reset).
class RunRecord {
public:
    using Seconds = std::chrono::duration<double>;

    struct Stage {
        std::string name;
        std::string subject;                                    // empty when the stage has none
        Seconds start{};                                        // since the origin
        std::optional<Seconds> duration;                        // none while the stage is open
        std::string outcome;                                    // empty while open; "ok", "failed", ...
        std::string detail;                                     // why, for an outcome other than "ok"
        std::map<std::string, int64_t> numbers;                 // "bytes", "attempts", ...
        std::map<std::string, std::vector<std::string>> texts;  // "addresses", ...
    };

    struct Dialog {
        Seconds shownAt{};
        std::string content;
        std::vector<std::string> buttons;
        std::string answer;      // the caption chosen; empty while unanswered
        std::string answeredBy;  // who chose it ("--answer", "--auto", "person", ...)
        Seconds waited{};        // how long an automatic answer waited before it was given
    };

    struct Snapshot {
        std::chrono::system_clock::time_point startedAt;        // wall-clock time of the origin
        Seconds now{};                                          // since the origin, when read
        std::vector<Stage> stages;                              // in the order begun
        std::vector<Dialog> dialogs;                            // in the order shown
        std::map<std::string, std::vector<std::string>> files;  // list name -> paths, in the order added
    };

    RunRecord() = delete;

    static void Begin(std::string_view name, std::string_view subject = {});
    static void End(std::string_view name, std::string_view subject, std::string_view outcome,
                    std::string_view detail = {});
    // Adds to, or sets, a number of the stage.
    static void Add(std::string_view name, std::string_view subject, std::string_view key, int64_t amount);
    static void Set(std::string_view name, std::string_view subject, std::string_view key, int64_t value);
    // Appends a text to a list of the stage, unless the list already holds it.
    static void Note(std::string_view name, std::string_view subject, std::string_view key, std::string_view text);

    // A dialog was shown; returns its id for DialogAnswered.
    static int DialogShown(std::string_view content, std::vector<std::string> buttons);
    static void DialogAnswered(int id, std::string_view answer, std::string_view answeredBy);
    // The answer to the dialog waits this long before it is given.
    static void DialogWaited(int id, Seconds wait);

    // Adds a path to a named list of files ("screenshots").
    static void AddFile(std::string_view list, std::string_view path);

    static Snapshot Read();
    // Forgets everything and takes a new origin; for tests.
    static void Reset();
};

}  // namespace Platform
