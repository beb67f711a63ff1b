#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/engine/Engine.h"
#include "platform/stand_ins/android/AndroidJavaObject.h"
#include "platform/stand_ins/android/AndroidPermission.h"
#include "platform/stand_ins/android/ExternalStorage.h"

namespace {

using namespace Platform;

TEST(AndroidJavaObject, RecordsCreationAndCallsInOrder) {
    AndroidBridge::ClearCalls();
    AndroidJavaObject first("com.example.A");
    AndroidJavaObject second("com.example.B");
    first.Call("scan", std::string("/x"), std::string("OK"));
    second.Call("ping");
    auto calls = AndroidBridge::Calls();
    ASSERT_EQ(calls.size(), 4u);
    // Construction logs an entry of its own with no arguments, so two objects and two calls make
    // four entries. The id in each entry tells the interleaved objects apart.
    EXPECT_EQ(calls[0], (AndroidCall{first.Id(), "com.example.A", "<init>", {}}));
    EXPECT_EQ(calls[1], (AndroidCall{second.Id(), "com.example.B", "<init>", {}}));
    EXPECT_EQ(calls[2], (AndroidCall{first.Id(), "com.example.A", "scan", {"/x", "OK"}}));
    EXPECT_EQ(calls[3], (AndroidCall{second.Id(), "com.example.B", "ping", {}}));
    EXPECT_NE(first.Id(), second.Id());
}

TEST(AndroidPermission, RequestsAreAnsweredFromTheConfiguredState) {
    AndroidPermission::Reset();
    const std::string storage = AndroidPermission::ExternalStorageWrite;
    EXPECT_TRUE(AndroidPermission::HasUserAuthorizedPermission(storage));

    AndroidPermission::SetGranted(storage, false);
    EXPECT_FALSE(AndroidPermission::HasUserAuthorizedPermission(storage));
    // The answer has to be set before the request, because the request applies it at once: no
    // frame runs between RequestUserPermission and the check after it.
    AndroidPermission::SetRequestAnswer(AndroidPermission::Answer::Deny);
    AndroidPermission::RequestUserPermission(storage);
    EXPECT_FALSE(AndroidPermission::HasUserAuthorizedPermission(storage));
    AndroidPermission::SetRequestAnswer(AndroidPermission::Answer::Grant);
    AndroidPermission::RequestUserPermission(storage);
    EXPECT_TRUE(AndroidPermission::HasUserAuthorizedPermission(storage));
    // The denied request is recorded like the granted one, and asking twice for the same
    // permission gives two entries.
    EXPECT_EQ(AndroidPermission::Requests(), (std::vector<std::string>{storage, storage}));

    AndroidPermission::Reset();
    EXPECT_TRUE(AndroidPermission::Requests().empty());
}

TEST(ExternalStorage, MapsDevicePathsUnderTheRootToTheHostFolder) {
    Engine engine(std::make_unique<ManualClock>());
    engine.App().persistentDataPath = "/data/app";
    // An empty root selects the fallback, persistentDataPath plus /ExternalStorage, so the engine
    // and its path must be in place first.
    ExternalStorage::SetRoot("");
    EXPECT_EQ(ExternalStorage::Root(), "/data/app/ExternalStorage");
    ExternalStorage::SetRoot("/mnt/phone");

    struct Case {
        const char* device;
        std::optional<std::string> host;
    };
    // A trailing slash is dropped, and the bare device root maps to the host root itself. Dot,
    // dot-dot and empty segments are refused rather than resolved, so DCIM/../../etc cannot climb
    // out of the root. Another volume and a relative path give nullopt too.
    const Case cases[] = {
        {"/storage/emulated/0/DCIM/QUILLSTAR", "/mnt/phone/DCIM/QUILLSTAR"},
        {"/storage/emulated/0/DCIM/QUILLSTAR/", "/mnt/phone/DCIM/QUILLSTAR"},
        {"/storage/emulated/0/DCIM/a/b.png", "/mnt/phone/DCIM/a/b.png"},
        {"/storage/emulated/0/", "/mnt/phone"},
        {"/storage/emulated/0/DCIM/../../etc", std::nullopt},
        {"/storage/emulated/0/..", std::nullopt},
        {"/storage/emulated/0/DCIM/./x", std::nullopt},
        {"/storage/emulated/0/DCIM//x", std::nullopt},
        {"/storage/emulated/1/DCIM", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"DCIM/x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto host = ExternalStorage::ToHostPath(c.device);
        EXPECT_EQ(host, c.host) << c.device;
    }
    // The root outlives this test's engine, so it is put back to the fallback for the tests that
    // follow.
    ExternalStorage::SetRoot("");
}

TEST(ExternalStorage, WithoutADataFolderOrASetRootThereIsNoFolderRatherThanTheCurrentOne) {
    ExternalStorage::SetRoot("");
    {
        Engine engine(std::make_unique<ManualClock>());
        engine.App().persistentDataPath = "";
        EXPECT_EQ(ExternalStorage::Root(), "");
        // With an empty root the result must be nullopt, since joining onto an empty string would
        // name some unrelated host folder.
        EXPECT_EQ(ExternalStorage::ToHostPath("/storage/emulated/0/DCIM/QUILLSTAR"), std::nullopt);
        EXPECT_EQ(ExternalStorage::ToHostPath("/storage/emulated/0/"), std::nullopt);
        ExternalStorage::SetRoot("/mnt/phone");
        EXPECT_EQ(ExternalStorage::ToHostPath("/storage/emulated/0/DCIM/QUILLSTAR"), "/mnt/phone/DCIM/QUILLSTAR");
        ExternalStorage::SetRoot("");
    }
    EXPECT_EQ(ExternalStorage::Root(), "");  // no engine at all
}

}  // namespace
