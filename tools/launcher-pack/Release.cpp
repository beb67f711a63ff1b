/*
 * Reads the parts of a release folder: the server's configuration from a plain file, the package's
 * from an entry of the zip. Both texts go through ReadConfigText, which collects the problems it
 * finds with their places, and then through WithoutProblems, which gives the record only if there
 * were none. A caller that wants the whole list uses ReadConfigText directly. The archive password
 * is read separately.
 */
#include "Release.h"

#include <fstream>
#include <memory>
#include <set>

#include "Names.h"
#include "hot_update/UpdatePlan.h"
#include "platform/os/fs/FileSystem.h"
#include "platform/os/json/JsonDocument.h"
#include "platform/os/zip/ZipReader.h"
#include "settings/LauncherSettings.h"

namespace LauncherPack {

namespace {

using Framework::Inner::AssetHotUpdateData;
using Framework::Inner::File2MD5Code;
using Framework::Inner::HotUpdateConfig;
using Platform::Json::Document;
using Platform::Json::Value;

// A configuration with one pack holding one file: the shape every
// configuration must have.
const Value& ConfigModel() {
    static const Value model = [] {
        HotUpdateConfig config;
        config.AddNewAssetHotUpdateData("Pack").MD5Codes.emplace_back("file", "md5");
        return Platform::Json::ToValue(config);
    }();
    return model;
}

// The record without the launcher's name checks, so that each name can be
// reported; none when the text is not a HotUpdateConfig at all.
std::optional<HotUpdateConfig> ReadUnchecked(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    // Worked on as a copy, because the caller still looks up places in the document this value
    // belongs to.
    Value top = value;
    Value packs = Value::array();
    // The packs are taken out so that the top-level fields and each pack can be read on their own.
    // Without the key the list stays an empty array, which reads as a configuration without packs.
    if (auto found = top.find("AllNormalAssets"); found != top.end()) {
        packs = *found;
        top.erase(found);
    }
    HotUpdateConfig config;
    if (!LauncherJsonReadRecord(top, config) || !packs.is_array()) return std::nullopt;
    for (const auto& item : packs) {
        AssetHotUpdateData pack;
        if (!LauncherJsonReadRecord(item, pack)) return std::nullopt;
        config.AllNormalAssets.push_back(std::move(pack));
    }
    return config;
}

Platform::Result<HotUpdateConfig> WithoutProblems(ConfigReading reading) {
    if (reading.problems.empty() && reading.config) return std::move(*reading.config);
    if (reading.problems.empty()) return Platform::Fail("not a configuration");
    std::string text = reading.problems.front();
    // Three problems give the first one followed by "(and 2 more; ...)".
    if (reading.problems.size() > 1)
        text += " (and " + std::to_string(reading.problems.size() - 1) + " more; launcher-pack check lists them)";
    return Platform::Fail(text);
}

}  // namespace

// Goes on after shape problems as long as a record can be made, so that a misspelt key and a
// refused name are reported in one go. Without a record there is at least one problem line.
ConfigReading ReadConfigText(const std::string& text, const std::string& file) {
    ConfigReading reading;
    auto document = Document::Parse(text);
    if (!document) {
        reading.problems.push_back(file + ":" + document.Error());
        return reading;
    }
    reading.problems = Platform::Json::ShapeProblems(*document, ConfigModel(), file);
    reading.config = ReadUnchecked(document->Root());
    if (!reading.config) {
        // The shape's lines say why; a number out of range has none.
        if (reading.problems.empty())
            reading.problems.push_back(document->Where(file, "") + "not a configuration (a number out of range)");
        return reading;
    }
    std::set<std::string> names;
    const std::string packsPointer = Document::Member("", "AllNormalAssets");
    for (size_t i = 0; i < reading.config->AllNormalAssets.size(); ++i) {
        // The index is also the pack's place in the document, since ReadUnchecked keeps each pack
        // in order or gives up altogether.
        const AssetHotUpdateData& pack = reading.config->AllNormalAssets[i];
        std::string packPointer = Document::Element(packsPointer, i);
        if (auto refusal = PackNameRefusal(pack.AssetName))
            reading.problems.push_back(document->Where(file, Document::Member(packPointer, "AssetName")) +
                                       "pack name " + Quoted(pack.AssetName) +
                                       " is refused by the launcher: " + *refusal);
        // A refused name goes into the set too, so a refused name listed twice gets both kinds of
        // line.
        if (!names.insert(pack.AssetName).second)
            reading.problems.push_back(document->Where(file, packPointer) + "pack " + Quoted(pack.AssetName) +
                                       " is listed twice");
        // Started anew for each pack: two packs may hold a file of the same name.
        std::set<std::string> fileNames;
        for (size_t j = 0; j < pack.MD5Codes.size(); ++j) {
            const File2MD5Code& listed = pack.MD5Codes[j];
            std::string pointer =
                Document::Member(Document::Element(Document::Member(packPointer, "MD5Codes"), j), "fileName");
            // A refused file name never enters the set; repeating it brings the refusal again and
            // no line about being listed twice.
            if (auto refusal = FileNameRefusal(listed.fileName)) {
                reading.problems.push_back(document->Where(file, pointer) + "pack " + Quoted(pack.AssetName) +
                                           ": file name " + Quoted(listed.fileName) +
                                           " is refused by the launcher: " + *refusal);
            } else if (!fileNames.insert(listed.fileName).second) {
                reading.problems.push_back(document->Where(file, pointer) + "pack " + Quoted(pack.AssetName) +
                                           ": file " + Quoted(listed.fileName) + " is listed twice");
            }
        }
    }
    return reading;
}

Platform::Result<std::optional<std::string>> FindPackageEntry(const std::filesystem::path& package,
                                                              const std::string& entryName) {
    Platform::Result<std::unique_ptr<Platform::ZipReader>> opened = Platform::ZipReader::OpenFile(package.string());
    if (!opened) return opened.GetFailure();
    Platform::ZipReader& reader = **opened;
    for (uint64_t index = 0; index < reader.EntryCount(); ++index) {
        Platform::Result<Platform::ZipEntryInfo> info = reader.Entry(index);
        if (!info) return info.GetFailure();
        // Names are compared exactly, and the first match is the one returned.
        if (info->entry.name != entryName) continue;
        Platform::Result<std::unique_ptr<Platform::ZipEntryStream>> entry = reader.OpenEntry(index);
        // A failure that is damage is passed on as it is; for others the entry's name is put in
        // front.
        if (!entry)
            return reader.LastFailureIsDamage() ? entry.GetFailure() : Platform::Fail(entryName + ": " + entry.Error());
        std::unique_ptr<Platform::ZipEntryStream> stream = std::move(*entry);
        std::string content;
        uint8_t buffer[16384];
        for (;;) {
            Platform::Result<size_t> got = stream->Read(buffer, sizeof buffer);
            if (!got) return Platform::Fail(entryName + ": " + got.Error());
            // A read of 0 bytes is the end of the entry; a failure before that discards what was
            // read so far.
            if (*got == 0) break;
            content.append(reinterpret_cast<const char*>(buffer), *got);
        }
        return std::optional<std::string>(std::move(content));
    }
    // A successful result that holds nothing, which keeps an absent entry apart from a package
    // that could not be read.
    return std::optional<std::string>();
}

Platform::Result<std::string> ReadPackageEntry(const std::filesystem::path& package, const std::string& entryName) {
    auto found = FindPackageEntry(package, entryName);
    if (!found) return Platform::Fail(found.Error());
    if (!*found) return Platform::Fail("no " + entryName + " in the package");
    return std::move(**found);
}

std::string PackageConfigName(const ReleaseFolder& release) { return release.packageName + "!/" + PackageConfigEntry; }

Platform::Result<HotUpdateConfig> ReadServerConfig(const ReleaseFolder& release) {
    auto text = Platform::FileSystem::ReadAllText(release.Config().string());
    if (!text) return Platform::Fail("cannot read " + release.Config().string());
    return WithoutProblems(ReadConfigText(*text, release.Config().string()));
}

Platform::Result<HotUpdateConfig> ReadPackageConfig(const ReleaseFolder& release) {
    auto text = ReadPackageEntry(release.Package(), PackageConfigEntry);
    if (!text) return Platform::Fail(release.Package().string() + ": " + text.Error());
    return WithoutProblems(ReadConfigText(*text, release.Package().string() + "!/" + PackageConfigEntry));
}

Platform::Result<std::string> LoadArchivePassword(const std::string& settingsPath, const std::string& passwordFile) {
    std::string password;
    // The settings file wins when both are given, and the password file is then not opened.
    if (!settingsPath.empty()) {
        auto loaded = Settings::LauncherSettings::LoadFromFile(settingsPath);
        if (!loaded) return Platform::Fail(loaded.Error());
        password = loaded->archivePassword;
    } else if (!passwordFile.empty()) {
        std::ifstream file(passwordFile);
        // An empty file fails here, while a blank first line reads as an empty password and is
        // turned down below.
        if (!file || !std::getline(file, password)) return Platform::Fail("cannot read " + passwordFile);
    }
    if (password.empty()) return Platform::Fail("no archive password: give --settings or --password-file");
    return password;
}

}  // namespace LauncherPack
