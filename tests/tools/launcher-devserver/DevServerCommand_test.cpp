// launcher-devserver as a person runs it: a configuration that is not JSON
// is served as it is, and the line on standard error says where it breaks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(DevServerCommand, AConfigurationThatIsNotJsonIsServedAndNamedWithItsLineAndColumn) {
    TestSupport::TempFolder temp{"devserver_command"};
    fs::path config = temp.Path() / "HotUpdateConfig.json";
    TestSupport::WriteFile(config, "{\n  \"GameVer\": \"1.0.0\",\n  \"ShopVer\": one\n}\n");
    fs::path errors = temp.Path() / "server.err";
    TestSupport::ChildProcess server(
        {.arguments = {(fs::path(LAUNCHER_BIN_DIR) / "launcher-devserver").string(), "--port", "0", "--config",
                       config.string(), "--root", temp.Path().string()},
         .error = TestSupport::Stream::ToFile(errors)});
    auto line = server.WaitForLine("listening on ", 30);
    ASSERT_TRUE(line) << TestSupport::ReadText(errors);
    // Takes the last colon, since the scheme and its "//" come after an earlier one.
    int port = std::stoi(line->substr(line->rfind(':') + 1));
    httplib::Client client("127.0.0.1", port);
    auto answer = client.Post("/getBunble", "{}", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The broken value comes back in the answer, so the text was passed on and not replaced by a
    // default.
    EXPECT_THAT(answer->body, ::testing::HasSubstr("one"));
    server.Stop(10);
    // Read after the stop, when the process can write no more to the file.
    EXPECT_THAT(TestSupport::ReadText(errors),
                ::testing::HasSubstr(config.string() + ":3:14: syntax error while parsing value - invalid literal"));
}

}  // namespace
