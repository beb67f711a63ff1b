#pragma once

// Hand-made archives for the black-box cases: entries deflated and encrypted
// with the archive password as the demo's packs are (written with libzip,
// not with the launcher's own code), sizes that lie, and serving them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BlackBox.h"

namespace BlackBox {

// The demo's archive password.
std::string DemoPassword();

// One entry of a hand-made archive; a name ending in "/" is a folder.
struct Entry {
    std::string name;
    std::string bytes;
    bool symlink = false;  // bytes: the link's target
};

// Writes the archive. False when libzip refused.
bool WriteZip(const fs::path& path, const std::vector<Entry>& entries, const std::string& password);

// Makes every entry of the archive declare this uncompressed size, in the
// central directory, the local headers and the data descriptors: a zip bomb
// that lies about what it holds.
bool DeclareSize(const fs::path& path, uint32_t declared);

// Serves the archive as the pack's, with its size announced.
void ServeArchive(World& world, const std::string& pack, const fs::path& archive);

// Serves these entries as the pack's archive, and lists each file with its
// MD5 as the pack's files. False when the archive cannot be made.
bool ServeEntries(World& world, const std::string& pack, const std::vector<Entry>& entries);

}  // namespace BlackBox
