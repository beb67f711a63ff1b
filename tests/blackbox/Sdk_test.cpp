// The fault matrix of the publishing SDK's start-up: a guide page declined,
// initialisations that fail. The launch must end in a verified install or a
// named outcome, never wait without end.

#include <gtest/gtest.h>

#include "BlackBox.h"

namespace {

using namespace BlackBox;

const Expect kInstall{.installAllowed = true, .namedAllowed = false};
const Expect kNamed{.installAllowed = false, .namedAllowed = true, .servedVersion = false};

struct SdkCase {
    const char* name;
    const char* profile;
    std::vector<std::string> answers;  // none: nothing answers (no --auto)
    Expect expect;
};

void PrintTo(const SdkCase& c, std::ostream* out) { *out << c.name; }

const char* const kAskGuide = R"({"guidePage": "ask"})";
const char* const kInitFails =
    R"({"initOutcomes": [{"success": false, "error": {"errorDomain": "network", "domainCode": 7,
        "domainMessage": "offline"}}, {"success": false}, {"success": false}, {"success": false},
        {"success": false}, {"success": false}, {"success": false}, {"success": false}]})";
const char* const kInitFailsOnce = R"({"initOutcomes": [{"success": false}, {"success": true}]})";

const SdkCase kSdkCases[] = {
    {"GuideDeclinedAndNothingMoreAnswers", kAskGuide, {"不同意"}, kNamed},
    {"GuideNobodyAnswers", kAskGuide, {}, kNamed},
    {"GuideDeclinedThenAgreed", kAskGuide, {"不同意", "同意", "确定"}, kInstall},
    {"InitialisationFailsAndNothingAnswers", kInitFails, {}, kNamed},
    {"InitialisationFailsOnceAndIsRetried", kInitFailsOnce, {"确定"}, kInstall},
};

struct SdkStartUp : ::testing::TestWithParam<SdkCase> {};

TEST_P(SdkStartUp, EndsInAVerifiedInstallOrANamedOutcome) {
    const SdkCase& c = GetParam();
    World world;
    ASSERT_TRUE(world.Start());
    RunResult run = world.Launch({.answers = c.answers, .autoConfirm = false, .sdkProfile = c.profile});
    ExpectSound(world, c.name, run, c.expect);
}

INSTANTIATE_TEST_SUITE_P(BlackBox, SdkStartUp, ::testing::ValuesIn(kSdkCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
