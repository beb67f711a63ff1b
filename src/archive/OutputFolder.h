#pragma once

#include <string>

namespace Framework::Inner {

// The folder an extraction writes into. Every path is resolved from the
// folder's own descriptor one part at a time without following symbolic
// links, so no entry name and no link already in the folder can lead a write
// outside it. Belongs to one extraction on one thread.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Creates the folder (with missing parents) if needed and opens it. The
    // folder itself may be reached through a link: the caller chose it.
    bool Open(const std::string& path, std::string& error);

    // Empty when the entry name may be written: not absolute, no ".." part.
    static std::string CheckName(const std::string& name);

    // Creates the folder named by a directory entry, with missing parents.
    bool MakeDirectory(const std::string& name, std::string& error);
    // Creates or truncates the file named by a file entry and returns its
    // descriptor, or -1 with error set. Its folder must exist already.
    int CreateFile(const std::string& name, std::string& error);

private:
    // Opens the folder rel (parts separated by "/") below the root.
    int OpenFolder(const std::string& rel, bool create, std::string& error);

    int root = -1;
    std::string cachedRel;
    int cachedFolder = -1;
};

}  // namespace Framework::Inner
