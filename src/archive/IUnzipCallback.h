#pragma once

#include "platform/os/zip/ZipEntry.h"

namespace Framework::Inner {

using ZipEntry = Platform::ZipEntry;

// Progress of Zip::DecompressFile, entry by entry. Every call runs on the
// thread that called DecompressFile, before it returns; a callback used from
// a worker thread must not touch the user interface. The caller owns the
// object; Zip keeps no reference to it afterwards.
class IUnzipCallback {
public:
    virtual ~IUnzipCallback() = default;

    // Before an entry is extracted. False skips it.
    virtual bool PreUnzip(const ZipEntry& entry) = 0;
    // After a file entry's content has been written in full. Never called
    // for directory entries.
    virtual void PostUnzip(const ZipEntry& entry) = 0;
    // Once, at the end of an extraction, except when the stream and byte
    // forms pass an unreadable archive structure to their caller as a
    // Platform::ZipError.
    virtual void FinishAllUnzip(bool result) = 0;
};

}  // namespace Framework::Inner
