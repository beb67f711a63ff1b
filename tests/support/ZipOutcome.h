#pragma once

// Callbacks of the zip facility for tests that need only the outcome of a
// whole packing or unpacking, and how many entries an unpacking wrote.

#include "archive/IUnzipCallback.h"
#include "archive/IZipCallback.h"

namespace TestSupport {

struct UnzipOutcome : Framework::Inner::IUnzipCallback {
    bool PreUnzip(const Framework::Inner::ZipEntry&) override { return true; }
    void PostUnzip(const Framework::Inner::ZipEntry&) override { ++files; }
    void FinishAllUnzip(bool result) override { ok = result; }
    bool ok = false;
    int files = 0;
};

struct ZipOutcome : Framework::Inner::IZipCallback {
    bool PreZip(const Framework::Inner::ZipEntry&) override { return true; }
    void PostZip(const Framework::Inner::ZipEntry&) override {}
    void FinishAllZip(bool result) override { ok = result; }
    bool ok = false;
};

}  // namespace TestSupport
