#include "DevServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

// Start returns once the accept loop runs: a Stop right after it ends the
// server instead of waiting for ever, and a client can connect at once.
TEST(DevServer, StopRightAfterStartEndsTheServer) {
    for (int round = 0; round < 50; ++round) {
        DevServer server;
        ASSERT_TRUE(server.Start()) << server.Error();
        EXPECT_TRUE(server.IsRunning());
        server.Stop();
        EXPECT_FALSE(server.IsRunning());
    }
}

TEST(DevServer, AClientConnectsAsSoonAsStartReturns) {
    DevServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    httplib::Client client("127.0.0.1", server.Port());
    auto answer = client.Head("/missing.bin");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
}

}  // namespace
