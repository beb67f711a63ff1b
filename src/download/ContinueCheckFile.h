#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Framework::Inner {

// The open continue-check file of an archive job: a plain file that holds the
// first N bytes of the remote file, nothing else. It is open only for the
// length of one attempt, locked against other openers (an exclusive lock, so
// a second job or process on the same path cannot share it), and only ever
// appended to. Main thread.
class ContinueCheckFile {
public:
    ContinueCheckFile() = default;
    ~ContinueCheckFile();
    ContinueCheckFile(const ContinueCheckFile&) = delete;
    ContinueCheckFile& operator=(const ContinueCheckFile&) = delete;

    // Opens or creates the file for reading and writing and takes the lock.
    // On failure returns false and sets the reason; the folder is never made.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return fd >= 0; }
    void Close();

    // Current length of the open file.
    int64_t Length() const;
    // Writes all bytes at the end of the file. False (with a reason) when the
    // disk refuses them; whatever part was written is still a prefix.
    bool Append(std::span<const uint8_t> bytes, std::string& error);
    // The whole file in one array, or false with a reason. The array's
    // memory is reused when its capacity suffices.
    bool ReadAll(std::vector<uint8_t>& out, std::string& error) const;

private:
    int fd = -1;
};

}  // namespace Framework::Inner
