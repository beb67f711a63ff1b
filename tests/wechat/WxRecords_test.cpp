/*
 * Pins the JSON form of the bridge's argument and return records. Static assertions fix field
 * types at compile time, a table compares the text of each listed record's defaults, and the
 * remaining tests parse and write filled records. ToJson and FromJson are the only way in and out,
 * so these tests cover the records' field lists together with the conversion rules for optionals,
 * maps and nested records.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/os/json/Json.h"
#include "wechat/WxArgs.h"
#include "wechat/WxReturn.h"

namespace {

using Platform::Json::FromJson;
using Platform::Json::ToJson;
using Platform::Json::Value;

// The field types the bridge relies on, where a slip would still compile.
static_assert(std::is_same_v<decltype(WxArgs_Share::query), int32_t>);
// Unlike the int32_t query of WxArgs_Share, this one holds any JSON value, so text is accepted
// here and refused there.
static_assert(std::is_same_v<decltype(WxReturn_Payment_iOS::query), std::optional<Value>>);
static_assert(
    std::is_same_v<decltype(WxArgs_Share::tplReplaceParams), std::optional<std::map<std::string, std::string>>>);
// Value as the mapped type lets one map mix numbers, text and lists, where tplReplaceParams takes
// text alone.
static_assert(std::is_same_v<decltype(WxArgs_CustomEvent::otherParams), std::optional<std::map<std::string, Value>>>);
static_assert(
    std::is_same_v<decltype(WxReturn_GameClubData::dataList), std::optional<std::vector<WxReturn_GameClubData_Data>>>);
static_assert(std::is_same_v<decltype(WxReturn_GameClubData_WaterMark::timestamp), int32_t>);
static_assert(std::is_same_v<decltype(WxArgs_Payment_ItemInfo::disableGuideModal), bool>);

// Taking no arguments gives each instance the same signature, so all of them fit the std::function
// in the table below.
template <typename T>
std::string DefaultJson() {
    return ToJson(T{});
}

// Every record's fields in declaration order with the values a new record
// holds; null is a field that holds nothing yet.
TEST(WxRecordsTest, EveryNewRecordHoldsItsDefaultsInFieldOrder) {
    struct Case {
        const char* record;
        std::function<std::string()> json;
        const char* expected;
    };
    // One text per record fixes field names, order and defaults at once, so adding, renaming or
    // moving a field means editing its row. Nested records are written out in full: a change to
    // WxArgs_Payment_ItemInfo, for example, alters both its own row and that of WxArgs_Payment. In
    // these rows the text fields of WxArgs records start as "", while those of WxReturn records
    // start as null.
    const Case cases[] = {
        {"WxArgs_AD", DefaultJson<WxArgs_AD>, R"({"adUnitId":"","adEntrance":""})"},
        {"WxArgs_CharacterInfo", DefaultJson<WxArgs_CharacterInfo>,
         R"({"characterId":"","characterName":"","serverId":"","serverName":""})"},
        {"WxArgs_CheckAdviseToRest", DefaultJson<WxArgs_CheckAdviseToRest>, R"({"todayPlayedTime":0})"},
        {"WxArgs_CustomEvent", DefaultJson<WxArgs_CustomEvent>, R"({"ev":"","otherParams":null})"},
        {"WxArgs_CustomShare", DefaultJson<WxArgs_CustomShare>, R"({"title":"","imageUrl":"","imageId":""})"},
        {"WxArgs_Payment", DefaultJson<WxArgs_Payment>,
         R"({"itemId":"","priceRegion":"","cpExtraData":"","cpOrderId":"",)"
         R"("characterInfo":{"character_id":"","character_name":"","server_id":"","server_name":"","level":0,"days":0,"duration":0},)"
         R"("itemInfo":{"title":"","name":"","price":"","disableGuideModal":false}})"},
        {"WxArgs_Payment_CharacterInfo", DefaultJson<WxArgs_Payment_CharacterInfo>,
         R"({"character_id":"","character_name":"","server_id":"","server_name":"","level":0,"days":0,"duration":0})"},
        {"WxArgs_Payment_ItemInfo", DefaultJson<WxArgs_Payment_ItemInfo>,
         R"({"title":"","name":"","price":"","disableGuideModal":false})"},
        {"WxArgs_Share", DefaultJson<WxArgs_Share>,
         R"({"entrance":"","ev":"","otherLogData":null,"withShareTicket":false,"shareMessageToFriendScene":0,)"
         R"("useLocalToast":true,"path":"","query":0,"customShare":{"title":"","imageUrl":"","imageId":""},)"
         R"("tplReplaceParams":null})"},
        {"WxReturn_ADConfig", DefaultJson<WxReturn_ADConfig>, R"({"placementId":null})"},
        {"WxReturn_GameClubData", DefaultJson<WxReturn_GameClubData>, R"({"dataList":null,"watermark":null})"},
        {"WxReturn_GameClubData_Data", DefaultJson<WxReturn_GameClubData_Data>, R"({"dataType":null,"value":0})"},
        {"WxReturn_GameClubData_Data_Type", DefaultJson<WxReturn_GameClubData_Data_Type>, R"({"type":0})"},
        {"WxReturn_GameClubData_WaterMark", DefaultJson<WxReturn_GameClubData_WaterMark>,
         R"({"timestamp":0,"appid":null})"},
        {"WxReturn_GetConfig", DefaultJson<WxReturn_GetConfig>,
         R"({"pnVersion":null,"versionCode":0,"channel":null,"system":null,"miniGameEnv":null,"debugEnv":null,)"
         R"("hasShareTicket":false,"shareTicket":null,"isEnterFromGroupWithShareTicket":false})"},
        {"WxReturn_Init", DefaultJson<WxReturn_Init>,
         R"({"puid":null,"uid":null,"openId":null,"sessionToken":null,"authCode":null,"usk":null,"channel":null})"},
        {"WxReturn_Payment_iOS", DefaultJson<WxReturn_Payment_iOS>, R"({"path":null,"query":null,"errMsg":null})"},
        {"WxReturn_QQGroup", DefaultJson<WxReturn_QQGroup>,
         R"({"number":null,"name":null,"link":null,"base64":null,"width":0,"height":0})"},
        {"WxReturn_Share", DefaultJson<WxReturn_Share>,
         R"({"success":false,"okText":null,"failText":null,"entrance":null})"},
    };
    for (const auto& c : cases) {
        // Names the record in a failure message; since EXPECT_EQ does not end the test, the later
        // rows still run.
        SCOPED_TRACE(c.record);
        EXPECT_EQ(c.json(), c.expected);
    }
}

TEST(WxRecordsTest, ANewShareRecordTakesTheLocalToastAndHoldsNoMaps) {
    WxArgs_Share share;
    // The one flag in this record that starts true. Code that builds a share without touching it
    // gets the local toast.
    EXPECT_TRUE(share.useLocalToast);
    EXPECT_EQ(share.entrance, "");
    EXPECT_EQ(share.ev, "");
    EXPECT_EQ(share.path, "");
    EXPECT_EQ(share.customShare.title, "");
    EXPECT_EQ(share.customShare.imageUrl, "");
    EXPECT_EQ(share.customShare.imageId, "");
    EXPECT_FALSE(share.otherLogData.has_value());
    EXPECT_FALSE(share.tplReplaceParams.has_value());
}

TEST(WxRecordsTest, ANewPaymentRecordAlreadyHoldsItsNestedRecords) {
    // Declared without braces, unlike the T{} in DefaultJson, so the zeros and the false checked
    // below have to come from the members' own initialisers. Without those the numbers would be
    // indeterminate here while the table test could still pass.
    WxArgs_Payment payment;
    EXPECT_EQ(payment.characterInfo.character_id, "");
    EXPECT_EQ(payment.characterInfo.server_name, "");
    EXPECT_EQ(payment.characterInfo.level, 0);
    EXPECT_EQ(payment.characterInfo.days, 0);
    EXPECT_EQ(payment.characterInfo.duration, 0);
    EXPECT_EQ(payment.itemInfo.title, "");
    EXPECT_EQ(payment.itemInfo.price, "");
    EXPECT_FALSE(payment.itemInfo.disableGuideModal);
}

TEST(WxRecordsTest, AFilledShareRecordRoundTripsWithItsMaps) {
    WxArgs_Share share;
    share.entrance = "main_menu";
    share.ev = "share_click";
    // The entries are given as level, vip, tags, nick, but std::map sorts its keys, so the
    // expected text has level, nick, tags, vip.
    share.otherLogData = std::map<std::string, Value>{
        {"level", 12}, {"vip", true}, {"tags", Value::array({"a", "b"})}, {"nick", "小明"}};
    share.query = 7;
    // Set against its default of true: if parsing dropped the field, the record read back would
    // hold true and the second text would differ.
    share.useLocalToast = false;
    share.customShare.title = "来玩吧";
    share.tplReplaceParams = std::map<std::string, std::string>{{"name", "小明"}};
    const std::string text = ToJson(share);
    EXPECT_EQ(
        text,
        R"({"entrance":"main_menu","ev":"share_click","otherLogData":{"level":12,"nick":"小明","tags":["a","b"],)"
        R"("vip":true},"withShareTicket":false,"shareMessageToFriendScene":0,"useLocalToast":false,"path":"",)"
        R"("query":7,"customShare":{"title":"来玩吧","imageUrl":"","imageId":""},"tplReplaceParams":{"name":"小明"}})");
    auto back = FromJson<WxArgs_Share>(text);
    ASSERT_TRUE(back.has_value());
    // Comparing the texts covers every written field in one step, including those left at their
    // defaults.
    EXPECT_EQ(ToJson(*back), text);
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(back->otherLogData.has_value());
    EXPECT_EQ(back->otherLogData->at("level"), 12);
    EXPECT_EQ(back->tplReplaceParams->at("name"), "小明");
}

TEST(WxRecordsTest, ABridgeAnswerInAnyKeyOrderComesOutInFieldOrder) {
    // Keys are reversed at each level: watermark before dataList, appid before timestamp, value
    // before dataType. The written text must follow the declaration order instead, which shows
    // that key order in the input has no effect on the output.
    auto data = FromJson<WxReturn_GameClubData>(
        R"({"watermark":{"appid":"wx01","timestamp":1700000000},"dataList":[{"value":5,"dataType":{"type":1}},{"value":9}]})");
    ASSERT_TRUE(data.has_value());
    ASSERT_TRUE(data->dataList.has_value());
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_EQ(data->dataList->size(), 2u);
    EXPECT_EQ((*data->dataList)[0].dataType->type, 1);
    // The second entry has no dataType key. That leaves the optional empty without failing the
    // parse, and it is written back as null.
    EXPECT_FALSE((*data->dataList)[1].dataType.has_value());
    EXPECT_EQ(data->watermark->appid, "wx01");
    EXPECT_EQ(ToJson(*data), R"({"dataList":[{"dataType":{"type":1},"value":5},{"dataType":null,"value":9}],)"
                             R"("watermark":{"timestamp":1700000000,"appid":"wx01"}})");
}

TEST(WxRecordsTest, TheIosPaymentQueryTakesAnyValue) {
    // An object, a text, a number and a list. In the object orderId comes before amount, and the
    // output must match the input exactly, so a Value keeps the key order it was given, unlike the
    // sorted std::map fields.
    const char* texts[] = {
        R"({"path":"pages/pay","query":{"orderId":"A1","amount":6},"errMsg":"ok"})",
        R"({"path":"pages/pay","query":"orderId=A1","errMsg":"ok"})",
        R"({"path":"pages/pay","query":42,"errMsg":"ok"})",
        R"({"path":"pages/pay","query":[1,"two"],"errMsg":"ok"})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto payment = FromJson<WxReturn_Payment_iOS>(text);
        ASSERT_TRUE(payment.has_value());
        EXPECT_TRUE(payment->query.has_value());
        EXPECT_EQ(ToJson(*payment), text);
    }
    // A null and a missing key end the same way: query is given as null and errMsg is left out,
    // and both optionals are empty. The null is not kept as a Value that holds null.
    auto none = FromJson<WxReturn_Payment_iOS>(R"({"path":"p","query":null})");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->query.has_value());
    EXPECT_FALSE(none->errMsg.has_value());
}

// A mismatch at any of these depths refuses the whole record; no partly filled one comes back. The
// first case fails two levels down, where a number stands in a map of texts.
TEST(WxRecordsTest, AnAnswerOfTheWrongShapeGivesNoRecord) {
    EXPECT_FALSE(FromJson<WxArgs_Share>(R"({"tplReplaceParams":{"name":3}})").has_value());
    EXPECT_FALSE(FromJson<WxArgs_Share>(R"({"otherLogData":[1,2]})").has_value());
    // The text is refused because query is an int32_t in this record; the iOS payment record
    // accepts the same kind of text.
    EXPECT_FALSE(FromJson<WxArgs_Share>(R"({"query":"a=1"})").has_value());
    EXPECT_FALSE(FromJson<WxReturn_GameClubData>(R"({"dataList":{"value":1}})").has_value());
    // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0, which looks just
    // like the default width, so the value has to be refused and not truncated.
    EXPECT_FALSE(FromJson<WxReturn_QQGroup>(R"({"width":4294967296})").has_value());
}

}  // namespace
