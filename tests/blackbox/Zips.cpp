/*
 * Builds zip archives for the tests and puts them in place of a pack's archive on the served CDN.
 * Entries are written and encrypted through libzip, then the file is copied under the pack's name
 * and the served configuration gets the matching size and MD5 list. The sizes an archive declares
 * can also be rewritten in its finished bytes, which has to happen before the file is served,
 * because serving copies it.
 */
#include "Zips.h"

#include <sys/stat.h>
#include <zip.h>

namespace BlackBox {

// Read from the demo's own settings so that the password is kept in one place; at() throws when it
// is missing.
std::string DemoPassword() {
    return nlohmann::json::parse(ReadText(fs::path(LAUNCHER_SOURCE_DIR) / "demo" / "launcher-settings.json"))
        .at("archivePassword");
}

bool WriteZip(const fs::path& path, const std::vector<Entry>& entries, const std::string& password) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    bool ok = true;
    for (const Entry& entry : entries) {
        if (entry.name.ends_with('/')) {
            if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
                ok = false;
                break;
            }
            continue;
        }
        // The 0 leaves the bytes with the caller. libzip reads them only in zip_close, so the
        // entries must live until then.
        zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        zip_int64_t index = source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // A successful zip_file_add takes over the source; after a failed one it is still ours
            // to free.
            if (source) zip_source_free(source);
            ok = false;
            break;
        }
        auto at = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 9);
        zip_file_set_encryption(archive, at, ZIP_EM_TRAD_PKWARE, password.c_str());
        // The upper 16 bits hold the Unix mode: S_IFLNK | 0777 is 0xA1FF, stored as 0xA1FF0000.
        // The entry's bytes then serve as the link's target.
        if (entry.symlink)
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it has to be discarded to free it.
        zip_discard(archive);
        return false;
    }
    return ok;
}

namespace {

uint32_t Read32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}
uint16_t Read16(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}
void Write32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

}  // namespace

// Changes the uncompressed size wherever an entry states it and leaves the data and compressed
// sizes alone. The file is written only after every record was found, so a false result leaves it
// unchanged.
bool DeclareSize(const fs::path& path, uint32_t declared) {
    std::string bytes = ReadText(path);
    size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) return false;
    uint16_t count = Read16(bytes, end + 10);
    size_t at = Read32(bytes, end + 16);
    for (uint16_t i = 0; i < count; ++i) {
        if (Read32(bytes, at) != 0x02014b50) return false;
        uint16_t flags = Read16(bytes, at + 8);
        uint32_t compressed = Read32(bytes, at + 20);
        size_t nameLength = Read16(bytes, at + 28), extraLength = Read16(bytes, at + 30);
        size_t comment = Read16(bytes, at + 32);
        size_t local = Read32(bytes, at + 42);
        Write32(bytes, at + 24, declared);
        if (Read32(bytes, local) != 0x04034b50) return false;
        Write32(bytes, local + 22, declared);
        // Bit 3 says that a data descriptor with the sizes follows the entry's data.
        if (flags & 8) {
            // The local header has its own name and extra lengths. At local 0, with a 5-byte name,
            // no extra field and 20 compressed bytes, the descriptor starts at 55; an optional
            // signature moves that to 59, and the size lies at 67.
            size_t descriptor = local + 30 + Read16(bytes, local + 26) + Read16(bytes, local + 28) + compressed;
            if (Read32(bytes, descriptor) == 0x08074b50) descriptor += 4;
            Write32(bytes, descriptor + 8, declared);
        }
        at += 46 + nameLength + extraLength + comment;
    }
    WriteText(path, bytes);
    return true;
}

void ServeArchive(World& world, const std::string& pack, const fs::path& archive) {
    nlohmann::json config = world.ServedConfig();
    // A reference into config, so the new size is part of what is written back below.
    nlohmann::json& entry = World::Pack(config, pack);
    fs::copy_file(archive, world.Served() / "cdn" / (entry["FolderName"].get<std::string>() + ".zip"),
                  fs::copy_options::overwrite_existing);
    entry["AssetSize"] = fs::file_size(archive);
    world.WriteServedConfig(config);
}

bool ServeEntries(World& world, const std::string& pack, const std::vector<Entry>& entries) {
    fs::path archive = world.Root() / (pack + "-entries.zip");
    if (!WriteZip(archive, entries, DemoPassword())) return false;
    ServeArchive(world, pack, archive);
    // Read again because ServeArchive has just stored the new AssetSize; writing back an earlier
    // copy would undo it.
    nlohmann::json config = world.ServedConfig();
    nlohmann::json files = nlohmann::json::array();
    // Folder entries have no content and get no MD5 line.
    for (const Entry& entry : entries)
        if (!entry.name.ends_with('/'))
            files.push_back({{"fileName", entry.name}, {"md5Code", Md5OfBytes(entry.bytes)}});
    World::Pack(config, pack)["MD5Codes"] = files;
    world.WriteServedConfig(config);
    return true;
}

}  // namespace BlackBox
