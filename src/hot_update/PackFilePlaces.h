#pragma once

// Clearing the places of a pack's files before the pack is downloaded again.

#include <vector>

#include "hot_update/HotUpdateConfig.h"
#include "platform/base/Result.h"

namespace Framework::Inner {

// Removes whatever stands, inside the pack's own folder, where one of the
// listed files goes and would make every unpacking of it fail again: a folder
// (with its content), a link or anything but a plain file in the file's
// place, and a file or a link in
// the place of a folder on the way to it. Links are removed, never followed.
// Each removal is logged with its path. A name that is absolute or has a ".."
// part names nothing inside the folder and is left alone; so is a pack
// folder that is itself no real folder. Returns the first failure of a
// removal (the others are tried all the same). Main thread.
Platform::Status ClearPlacesOfFiles(const std::string& packFolder, const std::vector<File2MD5Code>& files);

}  // namespace Framework::Inner
