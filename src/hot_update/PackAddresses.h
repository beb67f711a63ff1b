#pragma once

// A pack's two archive addresses: its URL templates (DownloadUrl,
// DownloadUrl_Backup) filled in with its FolderName. The driver resolves
// them once per pack, when it plans the server's configuration, and the
// stages that fetch an archive (whole, or entry by entry) take the pair.
//
// Plain values; any thread.

#include <map>
#include <string>
#include <vector>

#include "hot_update/HotUpdateConfig.h"

namespace Framework::Inner {

struct PackAddresses {
    std::string primary;
    std::string backup;

    static PackAddresses Of(const AssetHotUpdateData& pack);
    // The primary address, then the backup when it is another.
    std::vector<std::string> Distinct() const;
};

// The addresses of a configuration's packs, by AssetName, each resolved
// when the book is made.
class PackAddressBook {
public:
    PackAddressBook() = default;
    explicit PackAddressBook(const std::vector<AssetHotUpdateData>& packs);

    // The pack's addresses as the book resolved them; a pack the book was
    // not made from is resolved here.
    PackAddresses For(const AssetHotUpdateData& pack) const;

private:
    std::map<std::string, PackAddresses> byName;
};

}  // namespace Framework::Inner
