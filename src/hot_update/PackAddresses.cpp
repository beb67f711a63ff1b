/*
 * Fills a pack's URL templates with its folder name and keeps the resulting pairs by asset name
 * for later lookup.
 */
#include "hot_update/PackAddresses.h"

#include "platform/base/Format.h"

namespace Framework::Inner {

PackAddresses PackAddresses::Of(const AssetHotUpdateData& pack) {
    return {Platform::Format(pack.DownloadUrl, pack.FolderName),
            Platform::Format(pack.DownloadUrl_Backup, pack.FolderName)};
}

std::vector<std::string> PackAddresses::Distinct() const {
    std::vector<std::string> distinct = {primary};
    // Equal addresses are listed once, so a caller does not try the same one twice.
    if (backup != primary) distinct.push_back(backup);
    return distinct;
}

PackAddressBook::PackAddressBook(const std::vector<AssetHotUpdateData>& packs) {
    // When two packs share an AssetName, the later one's addresses replace the earlier one's.
    for (const AssetHotUpdateData& pack : packs) byName.insert_or_assign(pack.AssetName, PackAddresses::Of(pack));
}

PackAddresses PackAddressBook::For(const AssetHotUpdateData& pack) const {
    auto found = byName.find(pack.AssetName);
    return found != byName.end() ? found->second : PackAddresses::Of(pack);
}

}  // namespace Framework::Inner
