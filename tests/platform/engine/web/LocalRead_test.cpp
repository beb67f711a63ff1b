// Local addresses are read off the network thread, package entries through
// the platform's zip reader, and the extra CA bundle once per process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Certificates.h"
#include "DevServer.h"
#include "platform/engine/Engine.h"
#include "platform/engine/web/WebRequest.h"
#include "platform/os/zip/ZipWriter.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

using namespace Platform;
namespace fs = std::filesystem;

constexpr uint64_t FrameBound = 3000;

struct LocalReadTest : ::testing::Test {
    TestSupport::TempFolder temp{"local_read_test"};
    fs::path folder = temp.Path();
    Engine engine;
    std::vector<uint8_t> file = std::vector<uint8_t>(200 * 1024, 'p');

    void SetUp() override {
        TestSupport::WriteFile(folder / "cdn" / "pack.zip", file);
        engine.SetTargetFrameRate(100);
        WebRequest::SetExtraCaFile("");
    }
    void TearDown() override { WebRequest::SetExtraCaFile(""); }

    bool Finish(WebRequest& request) {
        return engine.RunUntil([&] { return request.IsDone(); }, FrameBound);
    }
};

// A named pipe that nobody writes holds its reader on open. With the network
// thread as the reader, no transfer would move until the pipe opened.
TEST_F(LocalReadTest, ALocalReadThatWaitsOnTheDiskDoesNotHoldATransfer) {
    DevServer server(DevServer::Options{0, "", "", (folder / "cdn").string()});
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string pipe = (folder / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    auto local = WebRequest::Get("file://" + pipe);
    local->Send();
    auto remote = WebRequest::Get(server.Origin() + "/pack.zip");
    remote->Send();
    const bool remoteDone = Finish(*remote);
    EXPECT_FALSE(local->IsDone());

    // Let the pipe's reader go: open it for writing, write, close. Opened
    // for reading too, so that the write never meets a pipe the reader has
    // already closed (it may give up on a pipe as soon as it opens).
    const int writer = ::open(pipe.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "x", 1), 1);
    ::close(writer);
    ASSERT_TRUE(Finish(*local));
    ASSERT_TRUE(remoteDone) << "the transfer waited on the local read";
    EXPECT_EQ(remote->Result(), WebResult::Success);
    EXPECT_EQ(remote->CopyBody(), file);
}

TEST_F(LocalReadTest, ADamagedPackageEntryIsADataError) {
    const std::string package = (folder / "base.apk").string();
    {
        auto writer = ZipWriter::Create(package, 0);
        ASSERT_TRUE(writer) << writer.Error();
        ZipEntry entry;
        entry.name = "assets/big.bin";
        ASSERT_TRUE((*writer)->PutFile(entry, std::vector<uint8_t>(100000, 'b')));
        ZipEntry config;
        config.name = "assets/HotUpdateConfig.json";
        ASSERT_TRUE((*writer)->PutFile(config, std::vector<uint8_t>{'{', '}'}));
        ASSERT_TRUE((*writer)->Finish());
    }
    std::vector<uint8_t> bytes = TestSupport::ReadBytes(package);
    bytes[50000] ^= 0x5a;  // inside the stored content of big.bin
    TestSupport::WriteFile(package, bytes);

    auto damaged = WebRequest::Get("jar:file://" + package + "!/assets/big.bin");
    damaged->Send();
    ASSERT_TRUE(Finish(*damaged));
    EXPECT_EQ(damaged->Result(), WebResult::DataError);

    auto intact = WebRequest::Get("jar:file://" + package + "!/assets/HotUpdateConfig.json");
    intact->Send();
    ASSERT_TRUE(Finish(*intact));
    EXPECT_EQ(intact->Result(), WebResult::Success);
    EXPECT_EQ(intact->Text(), "{}");
}

// Read once: a transfer after the CA file has gone still trusts it.
TEST_F(LocalReadTest, TheExtraCaBundleIsReadOncePerProcess) {
    auto generated = GenerateCertificates((folder / "certs").string());
    ASSERT_TRUE(generated && !generated->caFile.empty()) << generated.Error();
    CertificateFiles certificates = *generated;
    DevServer secure(DevServer::Options{0, certificates.certFile, certificates.keyFile, (folder / "cdn").string()});
    ASSERT_TRUE(secure.Start()) << secure.Error();

    const std::string caFile = (folder / "extra-ca.pem").string();
    fs::copy_file(certificates.caFile, caFile);
    WebRequest::SetExtraCaFile(caFile);
    auto first = WebRequest::Get(secure.Origin() + "/pack.zip");
    first->Send();
    ASSERT_TRUE(Finish(*first));
    EXPECT_EQ(first->Result(), WebResult::Success) << first->Error();

    fs::remove(caFile);
    auto second = WebRequest::Get(secure.Origin() + "/pack.zip");
    second->Send();
    ASSERT_TRUE(Finish(*second));
    EXPECT_EQ(second->Result(), WebResult::Success) << second->Error();
    EXPECT_EQ(second->CopyBody(), file);
}

}  // namespace
