/*
 * Pins the text forms of the SDK's plain records: errors, event arguments, access tokens and share
 * enums. These strings are handed on or logged, so spacing, key order and omitted parts are
 * compared exactly where they matter. The checks call the conversion functions directly and need
 * no engine.
 */
#include <gtest/gtest.h>

#include "platform/stand_ins/sdk/SdkRecords.h"

namespace {

using namespace Platform;

// One error with its expected text; the name only labels a failing row.
struct ErrorTextCase {
    const char* name;
    SdkError error;
    const char* text;
};

TEST(SdkErrorTest, TextFormWritesOnlyThePresentParts) {
    // Domain and code are written in each row, and other parts only when their text is not empty.
    // The client code depends on the client message: code 7 with an empty message is left out
    // altogether.
    const ErrorTextCase cases[] = {
        {"bare", {"net", 5, "", 0, "", ""}, "{errorDomain=net,domainCode=5}"},
        {"domain message", {"net", 5, "timeout", 0, "", ""}, "{errorDomain=net,domainCode=5, domainMessage=timeout}"},
        {"client message",
         {"net", -2, "", 7, "try again", ""},
         "{errorDomain=net,domainCode=-2, clientCode=7, clientMessage=try again}"},
        {"client code without message", {"net", 5, "", 7, "", ""}, "{errorDomain=net,domainCode=5}"},
        {"exception", {"net", 5, "", 0, "", "boom"}, "{errorDomain=net,domainCode=5, exception=boom}"},
        {"everything",
         {"pay", 1001, "declined", 3, "card", "E"},
         "{errorDomain=pay,domainCode=1001, domainMessage=declined, clientCode=3, clientMessage=card, exception=E}"},
    };
    for (const ErrorTextCase& c : cases) EXPECT_EQ(c.error.ToString(), c.text) << c.name;
}

TEST(SdkErrorTest, JsonFormHasEveryKeyInDeclarationOrder) {
    SdkError error{"pay", 1001, "declined", 3, "card \"x\"", ""};
    // Unlike the text form, the JSON keeps empty fields, and quotes inside a value are escaped.
    EXPECT_EQ(error.ToJson(),
              "{\"errorDomain\":\"pay\",\"domainCode\":1001,\"domainMessage\":\"declined\",\"clientCode\":3,"
              "\"clientMessage\":\"card \\\"x\\\"\",\"exception\":\"\"}");
}

TEST(EventArgsTest, JsonTextKeepsTheCallersOrderAndTypes) {
    // No arguments give an empty string, not an empty JSON object.
    EXPECT_EQ(EventArgsToJsonText({}), "");
    // The keys are deliberately not alphabetical, so a container that sorts them would fail the
    // comparison.
    EventArgs args{{"zeta", EventValue(std::string("1"))},
                   {"duration", EventValue(int64_t{-42})},
                   {"alpha", EventValue(std::string("中文"))}};
    EXPECT_EQ(EventArgsToJsonText(args), "{\"zeta\":\"1\",\"duration\":-42,\"alpha\":\"中文\"}");
}

TEST(AccessTokenTest, TextFormNeverShowsTheSessionToken) {
    AccessToken token;
    token.accountId = "acc";
    token.sessionToken = "secret-session";
    token.linkedAccount = LinkedAccount{std::vector<LinkedAccountEntry>{{AccountType::MobilePhone, "138"}}};
    std::string text = token.ToString();
    EXPECT_EQ(text.find("secret-session"), std::string::npos);
    EXPECT_NE(text.find("accountId=acc"), std::string::npos);
    // A linked account is written as its type's number, a colon and its name, so MobilePhone with
    // 138 becomes 6:138.
    EXPECT_NE(text.find("6:138"), std::string::npos);
}

TEST(ShareEnumsTest, ValueNamesAreTheSdksOwn) {
    // Names keep the exact case of the enumerators, which is mixed: Image and Session, but share
    // and xhs.
    EXPECT_EQ(ValueName(CampaignType::share), "share");
    EXPECT_EQ(ValueName(MediaType::Image), "Image");
    EXPECT_EQ(ValueName(ShareScene::Session), "Session");
    EXPECT_EQ(ValueName(ShareScene::superGroup), "superGroup");
    EXPECT_EQ(ValueName(ShareScene::xhs), "xhs");
}

}  // namespace
