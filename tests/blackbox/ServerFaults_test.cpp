// The fault matrix of the content server: the installed package is the
// demo's version 1, the server offers version 2 with one fault switched on,
// and every run must end in a verified install of version 2 or a named
// outcome. Faults that last are answered by accepting the update dialog and
// nothing more, so the first failure dialog ends the run (exit 20) and names
// the fault; faults that pass are run under --auto.

#include <gtest/gtest.h>

#include "BlackBox.h"
#include "support/Nginx.h"

namespace {

using namespace BlackBox;

// Answers only the update dialog.
const std::vector<std::string> kAcceptUpdateOnly = {"确定"};
// The 60 s low-speed and stall limits, with room to show their dialog.
constexpr double kSlowFaultSeconds = 100;

struct ServerCase {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::string> answers;  // none: --auto
    Expect expect;
    double maxSeconds = 20;
};

const Expect kInstall{.installAllowed = true, .namedAllowed = false};
const Expect kNamed{.installAllowed = false, .namedAllowed = true};
const Expect kEither{};

const ServerCase kServerCases[] = {
    {"BreakOffOnce", {"--break-after", "1000", "--break-count", "1"}, {}, kInstall},
    {"BreakOffEveryTimeResumes", {"--break-after", "80000"}, {}, kEither},
    {"IgnoreRange", {"--ignore-range"}, {}, kInstall},
    {"IgnoreRangeAfterABreak", {"--ignore-range", "--break-after", "80000", "--break-count", "1"}, {}, kInstall},
    {"Head404", {"--head-status", "404"}, kAcceptUpdateOnly, kEither},
    {"Head500", {"--head-status", "500"}, kAcceptUpdateOnly, kEither},
    {"Get404", {"--get-status", "404"}, kAcceptUpdateOnly, kNamed},
    {"Get500", {"--get-status", "500"}, kAcceptUpdateOnly, kNamed},
    {"HeadLengthTooShort", {"--head-content-length", "1000"}, kAcceptUpdateOnly, kEither},
    {"HeadLengthTooLong", {"--head-content-length", "99999999"}, kAcceptUpdateOnly, kEither},
    {"HeadLengthNotANumber", {"--head-content-length", "abc"}, kAcceptUpdateOnly, kEither},
    {"HeadLengthMissing", {"--omit-head-content-length"}, kAcceptUpdateOnly, kEither},
    {"GetWithoutLength", {"--chunked-get"}, kAcceptUpdateOnly, kEither},
    {"GetBodyLongerThanAnnounced", {"--extra-body-bytes", "300000"}, kAcceptUpdateOnly, kEither},
    // Paced, so that a launcher that keeps reading does not take the machine's memory.
    {"GetBodyWithoutEnd", {"--extra-body-bytes", "-1", "--bytes-per-second", "2000000"}, kAcceptUpdateOnly, kEither},
    {"GetBodyRepeatingTheFileWithoutEnd",
     {"--endless-body", "--bytes-per-second", "2000000"},
     kAcceptUpdateOnly,
     kEither},
    // A resumed answer that starts later than asked: joining it would corrupt the archive.
    {"RangeStartingLateAfterABreak",
     {"--break-after", "80000", "--break-count", "1", "--range-start-shift", "1000"},
     kAcceptUpdateOnly,
     kEither},
    {"TrickleAtOneBytePerSecond", {"--bytes-per-second", "1"}, kAcceptUpdateOnly, kNamed, kSlowFaultSeconds},
    {"StallAfterAFewBytes", {"--stall-after", "1000"}, kAcceptUpdateOnly, kNamed, kSlowFaultSeconds},
    {"SlowHotPatchAnswer", {"--delay", "3"}, {}, kInstall},
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

struct ServerFaults : ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerFaults, EndInAVerifiedInstallOrANamedOutcome) {
    const ServerCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start(c.faults));
    RunResult run = world.Launch({.answers = c.answers, .maxSeconds = c.maxSeconds});
    ExpectSound(world, c.name, run, c.expect);
}

INSTANTIATE_TEST_SUITE_P(BlackBox, ServerFaults, ::testing::ValuesIn(kServerCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A standard static server as the CDN: the hot patch answer names it.
TEST(BlackBoxServerFaults, AStandardServerAsTheCdnEndsInAVerifiedInstall) {
    World world;
    ASSERT_TRUE(world.Start());
    fs::path served = world.Root() / "nginx-cdn";
    fs::copy(world.Served() / "cdn", served, fs::copy_options::recursive);
    TestSupport::Nginx nginx(served, world.Root() / "nginx");
    ASSERT_TRUE(nginx.IsRunning());
    nlohmann::json config = world.ServedConfig();
    for (nlohmann::json& pack : config["AllNormalAssets"])
        for (const char* key :
             {"DownloadUrl", "DownloadUrl_Backup", "DownloadUrl_Oversea", "DownloadUrl_Backup_Oversea"})
            pack[key] = nginx.Origin() + "/{0}.zip";
    world.WriteServedConfig(config);
    ExpectSound(world, "NginxCdn", world.Launch(), kInstall);
}

}  // namespace
