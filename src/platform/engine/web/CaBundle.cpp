#include "platform/engine/web/CaBundle.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace Platform {
namespace {

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Guards cache: requests of any thread read bundles through it.
std::mutex cacheMutex;
std::map<std::pair<std::string, std::string>, std::shared_ptr<const std::string>> cache;

}  // namespace

Result<std::shared_ptr<const std::string>> CaBundleWithExtra(const std::string& systemCaFile,
                                                             const std::string& extraCaFile) {
    // Held while the files are read, so that transfers starting together wait for one reading
    // instead of each doing their own.
    std::lock_guard lock(cacheMutex);
    auto key = std::make_pair(systemCaFile, extraCaFile);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    std::string extra;
    if (!ReadWholeFile(extraCaFile, extra)) return Fail("Cannot read the CA file " + extraCaFile);
    std::string system;
    if (!systemCaFile.empty()) ReadWholeFile(systemCaFile, system);
    // The line break between the two keeps the last line of one file from running into the first
    // of the other when the former ends without one.
    auto bundle = std::make_shared<const std::string>(system + "\n" + extra + "\n");
    cache.emplace(std::move(key), bundle);
    return bundle;
}

}  // namespace Platform
