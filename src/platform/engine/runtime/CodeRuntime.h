#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/engine/runtime/ComponentRegistry.h"

namespace Platform {

// How supplementary metadata must relate to the precompiled code. Superset:
// the metadata may describe more than the precompiled code holds.
enum class HomologousImageMode { Consistent, SuperSet };

// Result of adding supplementary metadata; OK is 0.
enum class LoadImageErrorCode : int {
    OK = 0,
    BadImageFormat = 1,
};

// What a code module sees while it registers itself. It lives only for the
// duration of the module's entry call; registered factories stay in the
// component registry.
class ModuleRegistry {
public:
    explicit ModuleRegistry(ComponentRegistry& registry) : components(registry) {}
    void RegisterComponent(const std::string& typeName, ComponentRegistry::Factory factory) {
        components.Register(typeName, std::move(factory));
    }
    ComponentRegistry& Components() { return components; }

private:
    ComponentRegistry& components;
};

// The one C entry function every code module exports.
#define LAUNCHER_MODULE_ENTRY "LauncherModuleMain"
using ModuleEntryFunction = void (*)(ModuleRegistry&);

// Supplementary metadata files start with this line; the rest names the
// library the metadata describes.
inline constexpr char kMetadataMagic[] = "LAUNCHER-AOT-METADATA 1\n";

// The code runtime: downloaded code modules and their supplementary
// metadata. A code module is a native shared library that exports
// `extern "C" void LauncherModuleMain(Platform::ModuleRegistry&)`; it links
// against the launcher's own exported symbols and never against a copy of
// the engine. Loaded modules stay loaded for the life of the process. One
// runtime exists per process; main thread only.
class CodeRuntime {
public:
    static CodeRuntime& Instance();

    // Checks the metadata and keeps it. Nothing of the launcher's own code
    // depends on it; a rejected file changes nothing.
    LoadImageErrorCode LoadMetadataForAOTAssembly(std::span<const uint8_t> bytes, HomologousImageMode mode);

    // Loads a code module from its file content and runs its entry function
    // with the given registry. Fails with the reason when the bytes are no
    // loadable library, lack the entry function, or the entry throws.
    Status LoadModule(std::span<const uint8_t> bytes, ComponentRegistry& registry);
    Status LoadModule(std::span<const uint8_t> bytes) { return LoadModule(bytes, ComponentRegistry::Global()); }

    size_t LoadedModuleCount() const { return modules.size(); }
    // The library names of the metadata accepted so far, in order.
    const std::vector<std::string>& LoadedMetadata() const { return metadata; }

    ~CodeRuntime();

private:
    CodeRuntime() = default;
    struct LoadedModule {
        int memoryFile = -1;  // kept open while the library is loaded
        void* handle = nullptr;
    };
    std::vector<LoadedModule> modules;
    // Memory files of libraries refused after dlopen; kept open for the same
    // reason as those of loaded modules.
    std::vector<int> retiredFiles;
    std::vector<std::string> metadata;
};

}  // namespace Platform
