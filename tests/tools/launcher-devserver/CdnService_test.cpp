/*
 * Starts a real DevServer on loopback and checks, through an HTTP client, how it serves a small
 * folder. A fresh server and folder are set up for each fixture test, with one file of 1000 known
 * bytes, so a slice can be compared with the same slice of the string in memory. Tests of
 * misbehaviour first hand a Faults value to the running server through Cdn().SetFaults and then
 * send the request. The later tests cover HTTPS with a generated certificate and the
 * launcher-devserver executable itself, which is found through the environment.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "Certificates.h"
#include "DevServer.h"
#include "support/ChildProcess.h"
#include "support/SecureDevServer.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// The order of the members matters: folder is initialised from temp, so temp must come first.
// Members go in reverse order, so the folder on disk outlives the server that reads from it.
struct CdnServiceTest : ::testing::Test {
    TestSupport::TempFolder temp{"cdn_test"};
    fs::path folder = temp.Path();
    std::string content;
    std::unique_ptr<DevServer> server;

    void SetUp() override {
        fs::create_directories(folder / "cdn" / "packs");
        // The letters repeat every 26 bytes, so a slice taken a few bytes off does not match:
        // offset 10 starts with "k", offset 990 with "c" (990 - 38 * 26 = 2).
        for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
        std::ofstream(folder / "cdn" / "packs" / "a.zip", std::ios::binary) << content;
        std::ofstream(folder / "cdn" / "empty.bin", std::ios::binary);
        // Lies beside the served root, one level up from it, as the target for the paths that try
        // to climb out.
        std::ofstream(folder / "outside.txt") << "secret";
        server = std::make_unique<DevServer>(DevServer::Options{0, "", "", (folder / "cdn").string()});
        ASSERT_TRUE(server->Start()) << server->Error();
    }
    void TearDown() override { server.reset(); }
    // Reads the port at the time of the call, so it can be used only once SetUp has started the
    // server.
    httplib::Client Client() { return httplib::Client("127.0.0.1", server->Port()); }
};

// The file's last byte is 999. An end past it is cut back (990-5000 gives ten bytes), "-5" counts
// from the end and starts at 995, and a start of 1000 is already outside, hence 416 with the
// length alone in Content-Range.
TEST_F(CdnServiceTest, RangesAnswerWithTheRightSliceOrRefuse) {
    struct Case {
        const char* range;
        int status;
        std::string contentRange;
        std::string body;
    } cases[] = {
        {"", 200, "", content},
        {"bytes=0-", 206, "bytes 0-999/1000", content},
        {"bytes=10-19", 206, "bytes 10-19/1000", content.substr(10, 10)},
        {"bytes=990-5000", 206, "bytes 990-999/1000", content.substr(990)},
        {"bytes=-5", 206, "bytes 995-999/1000", content.substr(995)},
        {"bytes=1000-", 416, "bytes */1000", ""},
        {"bytes=0-1,5-6", 200, "", content},  // several ranges: the whole file
    };
    auto client = Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        httplib::Headers headers;
        // The first case sends no Range header at all, rather than an empty one.
        if (*c.range) headers.emplace("Range", c.range);
        auto result = client.Get("/packs/a.zip", headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange);
        EXPECT_EQ(result->get_header_value("Accept-Ranges"), "bytes");
        if (c.status != 416) {
            EXPECT_EQ(result->body, c.body);
        }
    }
    // The server keeps one record per request in the order they came, so record 2 belongs to the
    // third case.
    auto records = server->Cdn().Requests();
    ASSERT_EQ(records.size(), std::size(cases));
    EXPECT_EQ(records[2].range, "bytes=10-19");
    EXPECT_EQ(records[2].path, "/packs/a.zip");
}

TEST_F(CdnServiceTest, HeadTellsTheLengthAndEmptyFilesWork) {
    auto client = Client();
    auto head = client.Head("/packs/a.zip");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "1000");
    EXPECT_EQ(head->get_header_value("Accept-Ranges"), "bytes");

    auto empty = client.Get("/empty.bin");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, "");
    // An empty file has no byte 0, so even an open range from the start cannot be met. It is the
    // same rule that refuses "bytes=1000-" on the file of 1000 bytes.
    httplib::Headers ranged{{"Range", "bytes=0-"}};
    auto emptyRange = client.Get("/empty.bin", ranged);
    ASSERT_TRUE(emptyRange);
    EXPECT_EQ(emptyRange->status, 416);
}

TEST_F(CdnServiceTest, PathsNeverLeaveTheRoot) {
    auto client = Client();
    // %2e is an encoded dot and %5c an encoded backslash, so the climb shows up only after
    // decoding. "/packs" is a folder and gets the same 404 as a name that does not exist.
    for (const char* path : {"/%2e%2e/outside.txt", "/packs/%2e%2e/%2e%2e/outside.txt", "/packs", "/missing.zip",
                             "/packs/..%5c..%5coutside.txt"}) {
        SCOPED_TRACE(path);
        auto result = client.Get(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 404);
        EXPECT_EQ(result->body.find("secret"), std::string::npos);
    }
}

TEST_F(CdnServiceTest, ABreakOffClosesTheConnectionMidBody) {
    CdnService::Faults faults;
    faults.breakAfterBytes = 300;
    server->Cdn().SetFaults(faults);
    std::string received;
    auto client = Client();
    // The receiving callback collects the bytes as they arrive. The result itself is a failure
    // here and has no body to look at.
    auto result = client.Get("/packs/a.zip", [&](const char* data, size_t length) {
        received.append(data, length);
        return true;
    });
    EXPECT_FALSE(result);  // the answer ended early
    EXPECT_EQ(received, content.substr(0, 300));
}

// Extra bytes alone also make the answer chunked, as the second case shows with chunkedGet off.
// With a range they follow the slice: "bytes=990-" gives ten bytes of the file and then "ZZZ", 13
// in all.
TEST_F(CdnServiceTest, AChunkedAnswerCarriesTheFileAndThenAnyExtraBytes) {
    struct Case {
        bool chunked;
        int64_t extra;
        std::string range;
        std::string body;
    } cases[] = {
        {true, 0, "", content},
        {false, 500, "", content + std::string(500, 'Z')},
        {true, 3, "bytes=990-", content.substr(990) + "ZZZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        CdnService::Faults faults;
        faults.chunkedGet = c.chunked;
        faults.extraBodyBytes = c.extra;
        server->Cdn().SetFaults(faults);
        httplib::Headers headers;
        if (!c.range.empty()) headers.emplace("Range", c.range);
        auto result = Client().Get("/packs/a.zip", headers);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->has_header("Content-Length"));
        EXPECT_EQ(result->get_header_value("Transfer-Encoding"), "chunked");
        EXPECT_EQ(result->body, c.body);
    }
}

TEST_F(CdnServiceTest, AnEndlessBodyGoesOnUntilTheClientLeaves) {
    CdnService::Faults faults;
    // A negative count means filler without end, so the exchange stops only when the callback
    // returns false. The client reports that as a failed request.
    faults.extraBodyBytes = -1;
    server->Cdn().SetFaults(faults);
    std::string received;
    auto result = Client().Get("/packs/a.zip", [&](const char* data, size_t length) {
        received.append(data, length);
        return received.size() < 4 * 1024 * 1024;  // well past the file: leave
    });
    EXPECT_FALSE(result);
    ASSERT_GE(received.size(), 4u * 1024 * 1024);
    EXPECT_EQ(received.substr(0, content.size()), content);
    // Searches from byte 1000 on: past the file's own bytes there may be nothing but the filler
    // letter.
    EXPECT_EQ(received.find_first_not_of('Z', content.size()), std::string::npos);
}

TEST_F(CdnServiceTest, APrimaryAndABackupServeTheSameFolderOnTheirOwnPorts) {
    // A second server over the same folder in the same process. The faults set on the first one
    // must not reach it, since each server has its own Cdn().
    DevServer backup(DevServer::Options{0, "", "", (folder / "cdn").string()});
    ASSERT_TRUE(backup.Start());
    EXPECT_NE(backup.Port(), server->Port());
    CdnService::Faults broken;
    broken.getStatus = 503;
    server->Cdn().SetFaults(broken);
    auto primary = Client().Get("/packs/a.zip");
    httplib::Client backupClient("127.0.0.1", backup.Port());
    auto second = backupClient.Get("/packs/a.zip");
    ASSERT_TRUE(primary);
    ASSERT_TRUE(second);
    EXPECT_EQ(primary->status, 503);
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, content);
}

TEST_F(CdnServiceTest, AStalledAnswerEndsWhenTheServerStops) {
    CdnService::Faults faults;
    faults.stallAfterBytes = 100;
    server->Cdn().SetFaults(faults);
    std::string received;
    // The test's thread watches this counter while the client's thread is appending. The string is
    // not synchronised, so it is read only after the join.
    std::atomic<size_t> count{0};
    std::thread client([&] {
        httplib::Client stalled("127.0.0.1", server->Port());
        // Far longer than the test needs, so that it is the server's stop that ends the request
        // and not the client's own timeout.
        stalled.set_read_timeout(60, 0);
        stalled.Get("/packs/a.zip", [&](const char* data, size_t length) {
            received.append(data, length);
            count += length;
            return true;
        });
    });
    // Bounded: the first 100 bytes come at once.
    for (int i = 0; i < 3000 && count.load() < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Must come before the join: the client is still waiting for the rest of the body, and the
    // stop is what releases it.
    server->Stop();  // does not wait out the stall
    client.join();
    EXPECT_EQ(received, content.substr(0, 100));
}

TEST_F(CdnServiceTest, TheServerSpeaksHttpsWithAGeneratedCertificate) {
    TestSupport::SecureDevServer secure(folder / "certs", (folder / "cdn").string());
    ASSERT_TRUE(secure.Start()) << secure.Error();
    const CertificateFiles& files = secure.Certificates();
    ASSERT_FALSE(files.keyFile.empty());
    httplib::SSLClient client("127.0.0.1", secure.Port());
    client.set_ca_cert_path(files.caFile.c_str());
    client.enable_server_certificate_verification(true);
    auto result = client.Get("/packs/a.zip");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->body, content);

    // The key is a good one and only the certificate's path leads nowhere, so the failed start and
    // its message come from that path.
    DevServer missing(DevServer::Options{0, (folder / "none.pem").string(), files.keyFile, ""});
    EXPECT_FALSE(missing.Start());
    EXPECT_FALSE(missing.Error().empty());
}

TEST(DevServerExecutable, PrintsItsHelp) {
    const char* bin = std::getenv("LAUNCHER_BIN_DIR");
    // Stops the test here when the variable is not set, because a std::string cannot be made from
    // a null pointer.
    ASSERT_NE(bin, nullptr);
    TestSupport::ChildProcess help(
        {.arguments = {std::string(bin) + "/launcher-devserver", "--help"}, .output = TestSupport::Stream::Null()});
    EXPECT_EQ(help.Wait(30), 0) << help.Error();
}

TEST_F(CdnServiceTest, TheExecutableServesAFolderWithItsFaults) {
    const char* bin = std::getenv("LAUNCHER_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    std::string program = std::string(bin) + "/launcher-devserver";
    std::string root = (folder / "cdn").string();
    // Port 0 for the backup makes the program choose one, so both ports have to be read from its
    // output.
    TestSupport::ChildProcess child(
        {.arguments = {program, "--root", root, "--get-status", "418", "--backup-port", "0"}});
    ASSERT_TRUE(child.Started()) << child.Error();
    std::vector<int> ports;
    while (ports.size() < 2) {
        std::optional<std::string> text = child.ReadLine(30);
        // No line within the time, or the end of the output, leaves the loop, and the count of
        // ports below then fails the test.
        if (!text) break;
        auto at = text->find("listening on http://127.0.0.1:");
        // The text searched for is 30 characters long, so the port's digits start at at + 30. stoi
        // stops at the first character that is not a digit.
        if (at != std::string::npos) ports.push_back(std::stoi(text->substr(at + 30)));
    }
    ASSERT_EQ(ports.size(), 2u);
    for (int port : ports) {
        httplib::Client client("127.0.0.1", port);
        // The status fault applies to GET alone: HEAD still tells the real length, on the backup
        // as well as on the main port.
        auto head = client.Head("/packs/a.zip");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->get_header_value("Content-Length"), "1000");
        auto get = client.Get("/packs/a.zip");
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, 418);
    }
    std::optional<int> code = child.Stop(10);
    // No end signal together with exit code 0 means that the program shut itself down in order
    // when asked to stop.
    EXPECT_EQ(child.EndSignal(), 0);
    EXPECT_EQ(code, 0);
}

}  // namespace
