/*
 * Compares the packs of two releases by name and reports version numbers that would mislead
 * devices holding the earlier one. VersionProblems walks the later release and uses
 * CompareVersions only when the two AssetVer texts differ; when they are the same it compares the
 * file lists instead. Nothing is kept between calls.
 */
#include "ReleaseHistory.h"

#include <cctype>
#include <map>

#include "platform/os/json/Json.h"

namespace LauncherPack {

namespace {

using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::File2MD5Code;
using Framework::Inner::HotUpdateConfig;

// Empty parts are kept: "1." gives "1" and "", and an empty version gives one empty part, so the
// result is never empty.
std::vector<std::string> Parts(const std::string& version) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// An empty part is not a number, so "1..2" has a text part in the middle.
bool IsNumber(const std::string& part) {
    if (part.empty()) return false;
    for (char c : part)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Numbers of any length, without leading zeros mattering.
int CompareNumbers(const std::string& a, const std::string& b) {
    // A part of zeros only has no other digit, so find_first_not_of gives npos and min cuts the
    // text down to "".
    std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer number is the larger, so "10" beats "9" and no conversion
    // can overflow.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

std::string Quoted(const std::string& text) { return Platform::Json::Dump(Platform::Json::Value(text)); }

}  // namespace

std::optional<int> CompareVersions(const std::string& a, const std::string& b) {
    std::vector<std::string> x = Parts(a);
    std::vector<std::string> y = Parts(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        // The shorter version is filled with "0", so "1.2" equals "1.2.0".
        std::string p = i < x.size() ? x[i] : "0";
        std::string q = i < y.size() ? y[i] : "0";
        int order = 0;
        if (IsNumber(p) && IsNumber(q)) {
            order = CompareNumbers(p, q);
        } else if (!IsNumber(p) && !IsNumber(q)) {
            order = p.compare(q) < 0 ? -1 : (p == q ? 0 : 1);
        } else {
            // Reached only if the parts before were equal: "2.a" against "1.5" is already decided
            // by 2 and 1.
            return std::nullopt;
        }
        if (order != 0) return order;
    }
    return 0;
}

std::vector<std::string> VersionProblems(const HotUpdateConfig& previous, const HotUpdateConfig& next) {
    std::vector<std::string> problems;
    for (const AssetHotUpdateData& pack : next.AllNormalAssets) {
        const AssetHotUpdateData* before = previous.GetAssetHotUpdateData(pack.AssetName);
        // A pack new in this release has no history to break.
        if (!before) continue;
        std::string where = "pack " + Quoted(pack.AssetName) + ": ";
        if (before->AssetVer != pack.AssetVer) {
            std::optional<int> order = CompareVersions(pack.AssetVer, before->AssetVer);
            if (order && *order < 0)
                problems.push_back(where + "AssetVer goes down from " + before->AssetVer + " to " + pack.AssetVer);
            // Different texts make devices fetch the pack again, so its files need no comparison,
            // even for "1.0" and "1".
            continue;
        }
        std::map<std::string, std::string> old;
        for (const File2MD5Code& file : before->MD5Codes) old[file.fileName] = file.md5Code;
        std::vector<std::string> changes;
        for (const File2MD5Code& file : pack.MD5Codes) {
            auto found = old.find(file.fileName);
            if (found == old.end()) {
                changes.push_back(Quoted(file.fileName) + " added");
                continue;
            }
            if (found->second != file.md5Code) changes.push_back(Quoted(file.fileName) + " changed");
            // Files found in both lists leave the map, so what remains after the loop was removed.
            old.erase(found);
        }
        for (const auto& [name, md5] : old) changes.push_back(Quoted(name) + " removed");
        if (changes.empty()) continue;
        std::string line = where + "AssetVer " + pack.AssetVer +
                           " is unchanged but its files changed (devices that have it never fetch them): ";
        for (size_t i = 0; i < changes.size(); ++i) line += (i ? ", " : "") + changes[i];
        problems.push_back(line);
    }
    return problems;
}

}  // namespace LauncherPack
