#include "download/ContinueCheckFile.h"

namespace Framework::Inner {

using Platform::FileSystem::LockedFile;

ContinueCheckFile::~ContinueCheckFile() { Close(); }

Platform::Status ContinueCheckFile::Open(const std::string& path) {
    Close();
    // No sharing while an attempt has the file open: a second opener (another
    // job or another process on the same path) is refused.
    Platform::Result<LockedFile> opened = LockedFile::Open(path);
    if (!opened) {
        if (!LockedFile::IsHeldByAnother(opened.GetFailure())) return opened.GetFailure();
        return Platform::Fail("continue-check file in use: " + opened.Error(), opened.SystemError());
    }
    file = std::move(*opened);
    return {};
}

void ContinueCheckFile::Close() {
    // The attempt's bytes were written with positioned writes that are
    // already in the file; a late close error changes nothing the next
    // attempt would read, which measures the file again.
    (void)file.Close();
}

int64_t ContinueCheckFile::Length() const {
    Platform::Result<int64_t> length = file.Length();
    return length ? *length : 0;
}

Platform::Status ContinueCheckFile::Truncate() {
    if (!file.IsOpen()) return Platform::Fail("continue-check file is not open");
    return file.Truncate(0);
}

Platform::Status ContinueCheckFile::WriteAt(int64_t offset, std::span<const uint8_t> bytes) {
    if (!file.IsOpen()) return Platform::Fail("continue-check file is not open");
    return file.WriteAt(offset, bytes);
}

Platform::Result<std::vector<uint8_t>> ContinueCheckFile::ReadAll() const {
    if (!file.IsOpen()) return Platform::Fail("continue-check file is not open");
    return file.ReadAll();
}

}  // namespace Framework::Inner
