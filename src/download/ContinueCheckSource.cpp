/*
 * Stores and loads the two-line text record beside a continue-check file. Write refuses line
 * breaks because Read splits on them.
 */
#include "download/ContinueCheckSource.h"

#include <fstream>
#include <sstream>

#include "platform/os/fs/FileSystem.h"

namespace Framework::Inner {

std::optional<ContinueCheckSource> ContinueCheckSource::Read(const std::string& continueCheckFilePath) {
    std::optional<std::string> text = Platform::FileSystem::ReadAllText(PathFor(continueCheckFilePath));
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    ContinueCheckSource record;
    // Both lines must be there: "a\n\n" reads as source "a" with an empty validator, while "a\n"
    // alone counts as no record.
    if (!std::getline(lines, record.source) || !std::getline(lines, record.validator)) return std::nullopt;
    return record;
}

Platform::Status ContinueCheckSource::Write(const std::string& continueCheckFilePath) const {
    if (source.find('\n') != std::string::npos || validator.find('\n') != std::string::npos)
        return Platform::Fail("a continue-check source cannot hold a line break");
    std::string path = PathFor(continueCheckFilePath);
    return Platform::FileSystem::WriteAllText(path, source + "\n" + validator + "\n");
}

}  // namespace Framework::Inner
