#pragma once

// The run report (--report FILE): one JSON document written at exit from the
// process's RunRecord, by atomic replace, so a reader sees the whole report
// or none. The format is described in docs/run-report.md.

#include <string>

#include "platform/base/RunRecord.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/Json.h"

struct RunEnd {
    int exitCode = 0;
    std::string outcome;     // in words: "game started", "quit", ...
    std::string message;     // what the launcher printed at the end
    std::string dataFolder;  // where the installed configuration is read from; empty: none
};

// The stage running at the end ({"name", "pack"}), or null when none is.
Platform::Json::Value RunningStage(const Platform::RunRecord::Snapshot& record);

// The report's document.
Platform::Json::Value RunReportDocument(const Platform::RunRecord::Snapshot& record, const RunEnd& end);

// Writes the report of this run now.
Platform::FileSystem::Status WriteRunReport(const std::string& path, const RunEnd& end);
