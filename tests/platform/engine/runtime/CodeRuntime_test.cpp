#include "platform/engine/runtime/CodeRuntime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/Log.h"
#include "platform/engine/Engine.h"
#include "support/Files.h"

namespace {

using namespace Platform;
using TestSupport::ReadBytes;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

struct CodeRuntimeTest : ::testing::Test {
    Engine engine{std::make_unique<ManualClock>()};
    ComponentRegistry registry;
    LogCapture log;
};

TEST_F(CodeRuntimeTest, ModuleLoadedFromBytesRegistersItsComponents) {
    auto bytes = ReadBytes(PROBE_A_PATH);
    ASSERT_FALSE(bytes.empty());
    Status loaded = CodeRuntime::Instance().LoadModule(bytes, registry);
    ASSERT_TRUE(loaded) << loaded.Error();
    EXPECT_TRUE(registry.Contains("Probe"));
    EXPECT_TRUE(registry.Contains("OnlyA"));

    GameObject& object = engine.CreateObject("Holder");
    Component* probe = registry.Create("Probe", object, {{"greeting", "hello"}});
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(&probe->gameObject(), &object);
    EXPECT_TRUE(log.Contains("probe A awake: hello"));
}

TEST_F(CodeRuntimeTest, TwoDifferentModulesInARowEachRunTheirOwnCode) {
    auto& runtime = CodeRuntime::Instance();
    size_t before = runtime.LoadedModuleCount();
    ASSERT_TRUE(runtime.LoadModule(ReadBytes(PROBE_A_PATH), registry));
    GameObject& first = engine.CreateObject("First");
    ASSERT_NE(registry.Create("Probe", first), nullptr);

    // The second module's file is a different library; the first memory file
    // is still open, so its path cannot hand back the first library.
    ASSERT_TRUE(runtime.LoadModule(ReadBytes(PROBE_B_PATH), registry));
    EXPECT_EQ(runtime.LoadedModuleCount(), before + 2);
    EXPECT_TRUE(registry.Contains("OnlyA"));
    EXPECT_TRUE(registry.Contains("OnlyB"));
    GameObject& second = engine.CreateObject("Second");
    ASSERT_NE(registry.Create("Probe", second, {{"greeting", "again"}}), nullptr);

    EXPECT_TRUE(log.Contains("probe A awake: -"));
    EXPECT_TRUE(log.Contains("probe B awake: again"));
}

TEST_F(CodeRuntimeTest, BytesThatAreNoModuleAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"text", Bytes("MZ this is not a library")},
        {"truncated library",
         [] {
             auto bytes = ReadBytes(PROBE_A_PATH);
             bytes.resize(200);
             return bytes;
         }()},
        {"library without entry", ReadBytes(NO_ENTRY_PATH)},
    };
    size_t before = CodeRuntime::Instance().LoadedModuleCount();
    for (auto& c : cases) {
        Status loaded = CodeRuntime::Instance().LoadModule(c.bytes, registry);
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_FALSE(loaded.Error().empty()) << c.what;
    }
    EXPECT_EQ(CodeRuntime::Instance().LoadedModuleCount(), before);
    EXPECT_TRUE(registry.TypeNames().empty());
}

// A refused library that stays loaded keeps its memory file: the module that
// comes next gets a path of its own, not the refused library again.
TEST_F(CodeRuntimeTest, AModuleAfterARefusedLibraryThatStaysLoadedRunsItsOwnCode) {
    auto& runtime = CodeRuntime::Instance();
    size_t before = runtime.LoadedModuleCount();
    ASSERT_FALSE(runtime.LoadModule(ReadBytes(NO_ENTRY_NODELETE_PATH), registry));
    Status loaded = runtime.LoadModule(ReadBytes(PROBE_B_PATH), registry);
    ASSERT_TRUE(loaded) << loaded.Error();
    EXPECT_EQ(runtime.LoadedModuleCount(), before + 1);
    EXPECT_TRUE(registry.Contains("OnlyB"));
}

TEST_F(CodeRuntimeTest, MetadataWithTheHeaderIsKeptAndOtherBytesAreRejected) {
    auto& runtime = CodeRuntime::Instance();
    size_t before = runtime.LoadedMetadata().size();
    EXPECT_EQ(runtime.LoadMetadataForAOTAssembly(Bytes(std::string(kMetadataMagic) + "mscorlib\n"),
                                                 HomologousImageMode::SuperSet),
              LoadImageErrorCode::OK);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> rejected = {
        {"empty", ""},
        {"other header", "LAUNCHER-AOT-METADATA 9\nmscorlib\n"},
        {"no library name", kMetadataMagic},
        {"a code module", std::string("\x7f"
                                      "ELF",
                                      4)},
    };
    for (auto& c : rejected)
        EXPECT_EQ(runtime.LoadMetadataForAOTAssembly(Bytes(c.bytes), HomologousImageMode::SuperSet),
                  LoadImageErrorCode::BadImageFormat)
            << c.what;
    ASSERT_EQ(runtime.LoadedMetadata().size(), before + 1);
    EXPECT_EQ(runtime.LoadedMetadata().back(), "mscorlib");
}

}  // namespace
