#pragma once

#include "platform/os/zip/ZipEntry.h"

namespace Framework::Inner {

using ZipEntry = Platform::ZipEntry;

// Progress of Zip::Compress, entry by entry. Every call runs on the thread
// that called Compress, before Compress returns. The caller owns the object;
// Zip keeps no reference to it afterwards.
class IZipCallback {
public:
    virtual ~IZipCallback() = default;

    // Before an entry is written. False leaves it out: a file alone, or a
    // directory with everything beneath it. A left-out entry counts as done.
    virtual bool PreZip(const ZipEntry& entry) = 0;
    // After an entry has been written; for a directory, after its content.
    virtual void PostZip(const ZipEntry& entry) = 0;
    // Once, at the end of Compress.
    virtual void FinishAllZip(bool result) = 0;
};

}  // namespace Framework::Inner
