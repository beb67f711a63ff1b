#include "platform/engine/runtime/CodeRuntime.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/base/Log.h"

namespace Platform {

namespace {

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CodeRuntime& CodeRuntime::Instance() {
    static CodeRuntime runtime;
    return runtime;
}

CodeRuntime::~CodeRuntime() {
    // Loaded libraries stay mapped until the process ends: objects made from
    // their types may outlive this runtime, and their memory files must stay
    // open with them so that no later module gets the same /proc path.
}

LoadImageErrorCode CodeRuntime::LoadMetadataForAOTAssembly(std::span<const uint8_t> bytes,
                                                           HomologousImageMode /*mode*/) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string_view magic(kMetadataMagic);
    if (text.substr(0, magic.size()) != magic) return LoadImageErrorCode::BadImageFormat;
    std::string_view rest = text.substr(magic.size());
    std::string_view library = rest.substr(0, rest.find('\n'));
    if (library.empty()) return LoadImageErrorCode::BadImageFormat;
    metadata.emplace_back(library);
    return LoadImageErrorCode::OK;
}

Status CodeRuntime::LoadModule(std::span<const uint8_t> bytes, ComponentRegistry& registry) {
    if (bytes.size() < 4 || std::memcmp(bytes.data(),
                                        "\x7f"
                                        "ELF",
                                        4) != 0)
        return Fail("not a code module");
    int fd = ::memfd_create("launcher-module", MFD_CLOEXEC);
    if (fd < 0) return Fail(std::string("memfd_create failed: ") + std::strerror(errno), errno);
    if (!WriteAll(fd, bytes)) {
        int writeError = errno;
        ::close(fd);
        return Fail(std::string("writing the module failed: ") + std::strerror(writeError), writeError);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        ::close(fd);
        return Fail(std::string("loading the module failed: ") + (reason ? reason : "unknown"));
    }
    auto entry = reinterpret_cast<ModuleEntryFunction>(::dlsym(handle, LAUNCHER_MODULE_ENTRY));
    if (!entry) {
        // A library without our entry is closed again. dlclose need not
        // unload it (a library may be marked not to be deleted), and while it
        // stays loaded its /proc path must not be handed to a later module:
        // its memory file stays open.
        ::dlclose(handle);
        retiredFiles.push_back(fd);
        return Fail("the module has no entry function " LAUNCHER_MODULE_ENTRY);
    }
    modules.push_back({fd, handle});
    ModuleRegistry moduleRegistry(registry);
    // The module is downloaded code: what it throws is its failure to load,
    // never the launcher's.
    try {
        entry(moduleRegistry);
    } catch (const std::exception& e) {
        return Fail(std::string("the module's entry failed: ") + e.what());
    } catch (...) {
        return Fail("the module's entry failed");
    }
    return {};
}

}  // namespace Platform
