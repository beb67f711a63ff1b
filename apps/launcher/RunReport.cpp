/*
 * Builds the JSON report from one snapshot of the RunRecord and the caller's RunEnd, then writes
 * it to a file. The snapshot is passed down to the helpers, so open stages and the whole run are
 * measured to the same moment. The installed version comes from the data folder instead, read
 * while the report is built. Facts that are not there become null or are left out, so they do not
 * stop the report.
 */
#include "RunReport.h"

#include <cmath>

#include "hot_update/HotUpdateConfig.h"
#include "platform/base/Log.h"

namespace {

using Platform::RunRecord;
using Platform::Json::Value;

// Rounds to the nearest: 1.2346 s gives 1235, where a bare cast would give 1234.
int64_t Milliseconds(RunRecord::Seconds seconds) { return static_cast<int64_t>(std::llround(seconds.count() * 1000)); }

// The configuration installed in the data folder at exit, or null.
Value InstalledVersion(const std::string& dataFolder) {
    // No folder, no readable file and no valid configuration all end in the same null.
    if (dataFolder.empty()) return nullptr;
    auto text = Platform::FileSystem::ReadAllText(Platform::FileSystem::Join(dataFolder, "HotUpdateConfig.json"));
    if (!text) return nullptr;
    auto config = Framework::Inner::HotUpdateConfig::FromJsonText(*text);
    if (!config) return nullptr;
    Value version = Value::object();
    version["GameVer"] = config->GameVer;
    version["GameVerInnerCode"] = config->GameVerInnerCode;
    version["ShopVer"] = config->ShopVer;
    version["VersionAccumulate"] = config->VersionAccumulate;
    version["HotUpdateVersion"] = config->HotUpdateVersion;
    Value packs = Value::object();
    // Keyed by name: if a pack is listed twice, the later version stays.
    for (const auto& pack : config->AllNormalAssets) packs[pack.AssetName] = pack.AssetVer;
    version["packs"] = packs;
    return version;
}

// Example: a stage begun at 2.0 s and still open when now is 5.5 s gets duration_ms 3500 and the
// outcome "unfinished".
Value StageValue(const RunRecord::Stage& stage, RunRecord::Seconds now) {
    Value value = Value::object();
    value["name"] = stage.name;
    if (!stage.subject.empty()) value["pack"] = stage.subject;
    value["start_ms"] = Milliseconds(stage.start);
    // A stage still open at exit lasted until the report was written.
    value["duration_ms"] = Milliseconds(stage.duration ? *stage.duration : now - stage.start);
    value["outcome"] = stage.duration ? stage.outcome : std::string("unfinished");
    if (!stage.detail.empty()) value["detail"] = stage.detail;
    // The recorded numbers and texts share the object with the keys above and come last, so one
    // recorded as "outcome" would replace the stage's own.
    for (const auto& [key, number] : stage.numbers) value[key] = number;
    for (const auto& [key, texts] : stage.texts) value[key] = texts;
    return value;
}

}  // namespace

Value RunningStage(const RunRecord::Snapshot& record) {
    // The stage begun last of those still open is the innermost: the
    // download of a pack rather than the update around it.
    for (auto it = record.stages.rbegin(); it != record.stages.rend(); ++it) {
        // A set duration marks a stage that has ended.
        if (it->duration) continue;
        Value stage = Value::object();
        stage["name"] = it->name;
        if (!it->subject.empty()) stage["pack"] = it->subject;
        return stage;
    }
    return nullptr;
}

Value RunReportDocument(const RunRecord::Snapshot& record, const RunEnd& end) {
    Value report = Value::object();
    report["format"] = "launcher-run-report/1";
    report["exit_code"] = end.exitCode;
    report["outcome"] = end.outcome;
    report["message"] = end.message;
    report["started_at"] = Platform::LogTimestamp(record.startedAt);
    // now counts from the start of the run, so it is also the run's length.
    report["duration_ms"] = Milliseconds(record.now);
    report["installed_version"] = InstalledVersion(end.dataFolder);
    report["stage"] = RunningStage(record);
    Value stages = Value::array();
    for (const RunRecord::Stage& stage : record.stages) stages.push_back(StageValue(stage, record.now));
    report["stages"] = stages;
    Value dialogs = Value::array();
    for (const RunRecord::Dialog& dialog : record.dialogs) {
        Value value = Value::object();
        value["shown_ms"] = Milliseconds(dialog.shownAt);
        value["content"] = dialog.content;
        value["buttons"] = dialog.buttons;
        // Null tells a reader that no answer was recorded, which an empty string would leave open.
        value["answer"] = dialog.answer.empty() ? Value(nullptr) : Value(dialog.answer);
        value["answered_by"] = dialog.answeredBy.empty() ? Value(nullptr) : Value(dialog.answeredBy);
        if (dialog.waited.count() > 0) value["waited_ms"] = Milliseconds(dialog.waited);
        dialogs.push_back(value);
    }
    // Stands before the file lists because they are added only under free names: a list called
    // "dialogs" is dropped rather than put over this one.
    report["dialogs"] = dialogs;
    // Lists of files the run wrote, by their own names ("screenshots").
    for (const auto& [list, paths] : record.files)
        if (!report.contains(list)) report[list] = paths;
    return report;
}

// Call it after ScreenOutput::Finish: the record is read here, and a screenshot added later would
// not be listed. A failed write is returned to the caller, not logged.
Platform::FileSystem::Status WriteRunReport(const std::string& path, const RunEnd& end) {
    Value report = RunReportDocument(RunRecord::Read(), end);
    return Platform::FileSystem::WriteAllText(path,
                                              Platform::Json::Dump(report, Platform::Json::Layout::Indented) + "\n");
}
