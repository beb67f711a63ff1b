/*
 * Keeps the record of the run in one process-wide state behind a mutex. Stage calls find their
 * entry by searching for the latest one with the same name and subject, while dialog calls use the
 * index that DialogShown returned. Read copies everything out, so a caller never holds a reference
 * into the shared lists.
 */
#include "platform/base/RunRecord.h"

#include <algorithm>
#include <mutex>

namespace Platform {
namespace {

struct State {
    std::mutex mutex;  // guards every field below: stages are recorded from any thread
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point startedAt = std::chrono::system_clock::now();
    std::vector<RunRecord::Stage> stages;
    std::vector<RunRecord::Dialog> dialogs;
    std::map<std::string, std::vector<std::string>> files;

    // The caller holds the mutex, since Reset may move the origin.
    RunRecord::Seconds Now() const { return std::chrono::steady_clock::now() - origin; }

    // The latest entry of the name and subject, or null.
    RunRecord::Stage* Latest(std::string_view name, std::string_view subject) {
        // Searches from the back so that a repeated stage finds its newest run. The pointer is
        // good only while the lock is held and no stage is added, as growing the vector can move
        // the entries.
        for (auto it = stages.rbegin(); it != stages.rend(); ++it)
            if (it->name == name && it->subject == subject) return &*it;
        return nullptr;
    }
};

State& TheState() {
    static State state;
    return state;
}

}  // namespace

void RunRecord::Begin(std::string_view name, std::string_view subject) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    RunRecord::Stage* latest = state.Latest(name, subject);
    // An entry without a duration is still open; it keeps its first start time, and a second Begin
    // changes nothing.
    if (latest && !latest->duration) return;
    Stage stage;
    stage.name = name;
    stage.subject = subject;
    stage.start = state.Now();
    state.stages.push_back(std::move(stage));
}

void RunRecord::End(std::string_view name, std::string_view subject, std::string_view outcome,
                    std::string_view detail) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    Stage* stage = state.Latest(name, subject);
    // The first End wins: a later one finds the duration set and leaves time, outcome and detail
    // as they are.
    if (!stage || stage->duration) return;
    stage->duration = state.Now() - stage->start;
    stage->outcome = outcome;
    stage->detail = detail;
}

void RunRecord::Add(std::string_view name, std::string_view subject, std::string_view key, int64_t amount) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // A key not seen before starts at 0, so adding 5 and then 3 gives 8. A stage that has ended
    // still takes numbers.
    if (Stage* stage = state.Latest(name, subject)) stage->numbers[std::string(key)] += amount;
}

void RunRecord::Set(std::string_view name, std::string_view subject, std::string_view key, int64_t value) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (Stage* stage = state.Latest(name, subject)) stage->numbers[std::string(key)] = value;
}

void RunRecord::Note(std::string_view name, std::string_view subject, std::string_view key, std::string_view text) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    Stage* stage = state.Latest(name, subject);
    if (!stage) return;
    std::vector<std::string>& list = stage->texts[std::string(key)];
    // Compares whole texts, so the list keeps the order in which each was first noted.
    if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

int RunRecord::DialogShown(std::string_view content, std::vector<std::string> buttons) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    Dialog dialog;
    dialog.shownAt = state.Now();
    dialog.content = content;
    dialog.buttons = std::move(buttons);
    state.dialogs.push_back(std::move(dialog));
    // The id is the position in the list, 0 for the first dialog. Entries are only appended, so it
    // holds until Reset empties the list and counting starts again.
    return static_cast<int>(state.dialogs.size()) - 1;
}

void RunRecord::DialogAnswered(int id, std::string_view answer, std::string_view answeredBy) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // An id outside the list is ignored; a second answer to the same dialog replaces the first.
    if (id < 0 || static_cast<size_t>(id) >= state.dialogs.size()) return;
    state.dialogs[static_cast<size_t>(id)].answer = answer;
    state.dialogs[static_cast<size_t>(id)].answeredBy = answeredBy;
}

void RunRecord::DialogWaited(int id, Seconds wait) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (id < 0 || static_cast<size_t>(id) >= state.dialogs.size()) return;
    state.dialogs[static_cast<size_t>(id)].waited = wait;
}

void RunRecord::AddFile(std::string_view list, std::string_view path) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // The first path creates its list; unlike Note, a repeated path is kept again.
    state.files[std::string(list)].emplace_back(path);
}

RunRecord::Snapshot RunRecord::Read() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // Copied under one lock, so the parts belong to the same moment, and now less the start of an
    // open stage is how long it has run so far.
    return {state.startedAt, state.Now(), state.stages, state.dialogs, state.files};
}

void RunRecord::Reset() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // Both clocks are read again together, so startedAt still names the moment that stage times
    // count from. Stages still open are dropped, and an End for one does nothing until it is begun
    // again.
    state.origin = std::chrono::steady_clock::now();
    state.startedAt = std::chrono::system_clock::now();
    state.stages.clear();
    state.dialogs.clear();
    state.files.clear();
}

}  // namespace Platform
