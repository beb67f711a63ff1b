#pragma once

#include <memory>
#include <string>

#include "platform/base/Result.h"

namespace Platform {

// The certificates an https transfer trusts when the settings name an extra
// CA file: the system's bundle followed by that file, as one PEM text.
//
// Both files are read once per process, on the first transfer that needs
// them, and the text is shared by every later transfer (a file that could
// not be read is tried again next time). Thread-safe.
Result<std::shared_ptr<const std::string>> CaBundleWithExtra(const std::string& systemCaFile,
                                                             const std::string& extraCaFile);

}  // namespace Platform
