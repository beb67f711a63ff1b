/*
 * Checks how launcher settings are parsed from JSON text, loaded from a file and made current for
 * the process. Parse and LoadFromFile both hand back a result that holds either the settings or an
 * error text, so the tests assert success before they read through it. Parse errors carry the bare
 * message, while LoadFromFile puts the path, line and column in front of problems found in the
 * content. The last test works on state shared by the whole process, so it resets that state first
 * and leaves the defaults behind.
 */
#include "settings/LauncherSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/fs/FileSystem.h"
#include "support/TempFolder.h"

namespace {

using Settings::LauncherSettings;

TEST(LauncherSettings, DefaultsHoldTheBuiltInHostsAndNoPassword) {
    LauncherSettings settings;
    EXPECT_EQ(settings.productionHost, "https://hotpatch.harbek.com");
    EXPECT_EQ(settings.testHost, "https://hotpatch-test.harbek.com");
    EXPECT_TRUE(settings.archivePassword.empty());
    EXPECT_TRUE(settings.caFile.empty());
    EXPECT_EQ(settings.targetFrameRate, 60);
    // A phone in portrait.
    EXPECT_EQ(settings.screenWidth, 720);
    EXPECT_EQ(settings.screenHeight, 1280);
    EXPECT_TRUE(settings.fontFile.empty());
    // Whole archives and one file verified per frame.
    EXPECT_FALSE(settings.entryLevelUpdates);
    EXPECT_EQ(settings.verificationFrameBudgetMs, 0);
}

// Both values differ from the defaults of false and 0, so a parser that accepted the keys but
// ignored them would fail here.
TEST(LauncherSettings, TheUpdateAndVerificationOptionsAreRead) {
    auto result = LauncherSettings::Parse(R"({"entryLevelUpdates": true, "verificationFrameBudgetMs": 8})");
    // Fatal on purpose: the lines below dereference the result, which holds no settings after a
    // failure. The error text is streamed so that a failure says why.
    ASSERT_TRUE(result) << result.Error();
    EXPECT_TRUE(result->entryLevelUpdates);
    EXPECT_EQ(result->verificationFrameBudgetMs, 8);
}

// testHost is the key left out of the JSON, so it must come back as the built-in default while its
// neighbours change. The numbers are chosen away from the defaults, such as 30 against 60 and 360
// against 720.
TEST(LauncherSettings, AFileSetsTheKeysItNamesAndKeepsTheOtherDefaults) {
    auto result = LauncherSettings::Parse(R"({
        "productionHost": "https://127.0.0.1:8443",
        "archivePassword": "ab123456",
        "caFile": "/tmp/ca.pem",
        "targetFrameRate": 30,
        "screenWidth": 360,
        "screenHeight": 640,
        "releasePublicKeys": ["5syGqIFYw7qp+PEbX3pa0bKk+W8P9v8Yk8/o1cI2vvc="]
    })");
    ASSERT_TRUE(result) << result.Error();
    // Must stop the test on a wrong size, since indexing an empty list below would be undefined
    // behaviour.
    ASSERT_EQ(result->releasePublicKeys.size(), 1u);
    EXPECT_EQ(result->releasePublicKeys[0].base64, "5syGqIFYw7qp+PEbX3pa0bKk+W8P9v8Yk8/o1cI2vvc=");
    // Decoded as it is read.
    const std::array<uint8_t, 32> bytes = {0xe6, 0xcc, 0x86, 0xa8, 0x81, 0x58, 0xc3, 0xba, 0xa9, 0xf8, 0xf1,
                                           0x1b, 0x5f, 0x7a, 0x5a, 0xd1, 0xb2, 0xa4, 0xf9, 0x6f, 0x0f, 0xf6,
                                           0xff, 0x18, 0x93, 0xcf, 0xe8, 0xd5, 0xc2, 0x36, 0xbe, 0xf7};
    EXPECT_EQ(result->releasePublicKeys[0].bytes, bytes);
    EXPECT_EQ(result->productionHost, "https://127.0.0.1:8443");
    EXPECT_EQ(result->testHost, LauncherSettings::DefaultTestHost);
    EXPECT_EQ(result->archivePassword, "ab123456");
    EXPECT_EQ(result->caFile, "/tmp/ca.pem");
    EXPECT_EQ(result->targetFrameRate, 30);
    EXPECT_EQ(result->screenWidth, 360);
    EXPECT_EQ(result->screenHeight, 640);
}

// The key cases probe length and spelling. 32 bytes take 43 base64 symbols and one "=": 43 * 6 =
// 258 bits, two more than the 256 needed. Ending in "==" leaves 42 symbols, enough for 31 bytes,
// and the eight-character key holds 5. Changing the final symbol from c to d touches just the two
// spare bits, yet it is refused too, and that one bad entry rejects the list although its first
// key is good.
TEST(LauncherSettings, BadFilesAreRejectedWithAClearMessageThatNeverShowsTheValue) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"productionhost": "https://x"})", "unknown key productionhost; did you mean productionHost?"},
        {R"({"caFiel": "/tmp/ca.pem"})", "unknown key caFiel; did you mean caFile?"},
        {R"({"archivePassword": 12345678})", "\"archivePassword\" must be a string"},
        {R"({"targetFrameRate": "60"})", "\"targetFrameRate\" must be a positive integer"},
        {R"({"targetFrameRate": 0})", "\"targetFrameRate\" must be a positive integer"},
        {R"({"testHost": null})", "\"testHost\" must be a string"},
        {R"({"screenWidth": 0})", "\"screenWidth\" must be an integer from 16 to 8192"},
        {R"({"screenHeight": 1e6})", "\"screenHeight\" must be an integer from 16 to 8192"},
        {R"({"fontFile": 1})", "\"fontFile\" must be a string"},
        {R"({"entryLevelUpdates": 1})", "\"entryLevelUpdates\" must be a boolean"},
        {R"({"verificationFrameBudgetMs": -1})", "\"verificationFrameBudgetMs\" must be an integer from 0 to 1000"},
        {R"({"verificationFrameBudgetMs": 8.5})", "\"verificationFrameBudgetMs\" must be an integer from 0 to 1000"},
        {R"({"releasePublicKeys": "5syGqIFYw7qp+PEbX3pa0bKk+W8P9v8Yk8/o1cI2vvc="})",
         "\"releasePublicKeys\" must be a list of public keys, each the base64 of 32 bytes"},
        {R"({"releasePublicKeys": ["5syGqIFYw7qp+PEbX3pa0bKk+W8P9v8Yk8/o1cI2vv=="]})",
         "\"releasePublicKeys\" must be a list of public keys, each the base64 of 32 bytes"},
        {R"({"releasePublicKeys": ["c2hvcnQ="]})",
         "\"releasePublicKeys\" must be a list of public keys, each the base64 of 32 bytes"},
        {R"({"releasePublicKeys": ["5syGqIFYw7qp+PEbX3pa0bKk+W8P9v8Yk8/o1cI2vvc=", "5syGqIFYw7qp+PEbX3pa0bKk+W8P9v8Yk8/o1cI2vvd="]})",
         "\"releasePublicKeys\" must be a list of public keys, each the base64 of 32 bytes"},
        {R"(["archivePassword"])", "the settings must be one JSON object"},
        {"{\"archivePassword\": \"ab123456\"",
         "not valid JSON: 1:31: syntax error while parsing object - unexpected end of input; expected '}'"},
    };
    // The checks in the loop are non-fatal, so one failing case does not hide the later ones; the
    // JSON text is streamed to tell which case failed.
    for (const auto& c : cases) {
        auto result = LauncherSettings::Parse(c.text);
        EXPECT_FALSE(result) << c.text;
        EXPECT_EQ(result.Error(), std::string("launcher settings: ") + c.message) << c.text;
        // These are the two password values used in the cases above, one a number of the wrong
        // type and one in a truncated object. Neither may leak into a message, because errors tend
        // to end up in logs.
        EXPECT_EQ(result.Error().find("12345678"), std::string::npos);
        EXPECT_EQ(result.Error().find("ab123456"), std::string::npos);
    }
}

TEST(LauncherSettings, LoadsFromAFileAndNamesTheFileInErrors) {
    TestSupport::TempFolder temp{"launcher-settings"};
    const std::string folder = temp.Text();
    std::string good = Platform::FileSystem::Join(folder, "good.json");
    std::string bad = Platform::FileSystem::Join(folder, "bad.json");
    ASSERT_TRUE(Platform::FileSystem::WriteAllText(good, R"({"testHost": "https://127.0.0.1:1"})"));
    ASSERT_TRUE(Platform::FileSystem::WriteAllText(bad, R"({"frameRate": 1})"));
    auto loaded = LauncherSettings::LoadFromFile(good);
    ASSERT_TRUE(loaded) << loaded.Error();
    EXPECT_EQ(loaded->testHost, "https://127.0.0.1:1");
    auto rejected = LauncherSettings::LoadFromFile(bad);
    EXPECT_FALSE(rejected);
    // The position is that of the offending key: in {"frameRate": 1} the brace is column 1 and the
    // key's opening quote is column 2, hence 1:2.
    EXPECT_EQ(rejected.Error(),
              "launcher settings: " + bad + ":1:2: unknown key frameRate; did you mean targetFrameRate?");
    // Nothing was parsed here, so the message has the path but no line or column.
    auto missing = LauncherSettings::LoadFromFile(folder + "/missing.json");
    EXPECT_EQ(missing.Error(), "launcher settings: cannot read " + folder + "/missing.json");
}

TEST(LauncherSettings, AFileNamesTheLineAndColumnOfEveryProblem) {
    TestSupport::TempFolder temp{"launcher-settings"};
    const std::string path = Platform::FileSystem::Join(temp.Text(), "settings.json");
    struct Case {
        const char* text;
        const char* message;  // after "launcher settings: PATH:"
    } cases[] = {
        {"{\n  \"testHost\": \"https://x\",\n  \"targetFrameRate\": \"60\"\n}",
         "3:3: \"targetFrameRate\" must be a positive integer"},
        {"{\n  \"testHost\": \"https://x\"\n  \"caFile\": \"\"\n}",
         "3:3: syntax error while parsing object - unexpected string literal; expected '}'"},
        {"[\n]", "1:1: the settings must be one JSON object"},
    };
    for (const auto& c : cases) {
        // The same path is rewritten for each case, replacing the previous content, so the
        // expected prefix stays the same throughout.
        ASSERT_TRUE(Platform::FileSystem::WriteAllText(path, c.text));
        auto result = LauncherSettings::LoadFromFile(path);
        EXPECT_FALSE(result) << c.text;
        EXPECT_EQ(result.Error(), "launcher settings: " + path + ":" + c.message) << c.text;
    }
}

TEST(LauncherSettings, AFileTheSettingsNameMustBeReadableWhenTheLauncherNeedsIt) {
    TestSupport::TempFolder temp{"launcher-settings"};
    const std::string folder = temp.Text();
    const std::string path = Platform::FileSystem::Join(folder, "settings.json");
    const std::string ca = Platform::FileSystem::Join(folder, "ca.pem");
    // A lone header line is enough, as the accepted case shows: the file has to be readable, not
    // hold a complete certificate.
    ASSERT_TRUE(Platform::FileSystem::WriteAllText(ca, "-----BEGIN CERTIFICATE-----\n"));
    // The texts are built at run time because they embed the temporary folder's path. In the last
    // case the fontFile key starts at column 27, after the 26 characters of the brace, the
    // testHost entry, its comma and a space, which shows that the position follows the key at
    // fault and not the start of the object.
    struct Case {
        std::string text;
        std::string message;  // empty: accepted
    } cases[] = {
        {R"({"caFile": ")" + ca + R"("})", ""},
        {R"({"caFile": ")" + folder + R"(/missing.pem"})",
         path + ":1:2: caFile names " + folder + "/missing.pem, which cannot be read: No such file or directory"},
        {R"({"testHost": "https://x", "fontFile": ")" + folder + R"("})",
         path + ":1:27: fontFile names " + folder + ", which cannot be read: a folder, not a file"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Platform::FileSystem::WriteAllText(path, c.text));
        // A content tool reading the archive password does not need them.
        EXPECT_TRUE(LauncherSettings::LoadFromFile(path)) << c.text;
        // Loads the same file again, now asking for the named files to be checked; the plain load
        // above had to accept it even when the named file is missing or is a folder.
        auto result = LauncherSettings::LoadFromFile(path, Settings::NamedFiles::MustBeReadable);
        if (c.message.empty()) {
            EXPECT_TRUE(result) << result.Error();
        } else {
            EXPECT_FALSE(result) << c.text;
            EXPECT_EQ(result.Error(), "launcher settings: " + c.message);
        }
    }
}

TEST(LauncherSettings, TheCurrentSettingsCanBeReplacedAndRestored) {
    // The current settings outlive a single test, so start from the defaults whatever ran earlier
    // in this process.
    LauncherSettings::ResetCurrent();
    EXPECT_EQ(LauncherSettings::Current().productionHost, LauncherSettings::DefaultProductionHost);
    {
        LauncherSettings local;
        local.productionHost = "https://127.0.0.1:9";
        // The replacement lasts as long as this object. The inner block ends its life before the
        // final check, which must then see the default host again.
        Settings::ScopedLauncherSettings scoped(local);
        EXPECT_EQ(LauncherSettings::Current().productionHost, "https://127.0.0.1:9");
    }
    EXPECT_EQ(LauncherSettings::Current().productionHost, LauncherSettings::DefaultProductionHost);
}

}  // namespace
