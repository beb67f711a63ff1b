/*
 * Pins down how numbered placeholders and number patterns turn into text, including what happens
 * to malformed or unusual input. Full messages go through Format, while FormatNumber is called
 * directly for the rounding rules.
 */
#include "platform/base/Format.h"

#include <gtest/gtest.h>

namespace {

using Platform::Format;

TEST(Format, WritesTheMessagesAsTheLauncherSpellsThem) {
    struct Case {
        std::string got;
        std::string want;
    };
    // Some rows guard edge cases. 2.005 is stored slightly below its name yet must give 2.01, so
    // rounding goes by the decimal digits. 9007199254740993 is 2^53 + 1 and would change if it
    // passed through a double. -0.001 loses its sign once it rounds to zero, and a placeholder
    // without an argument stays as written.
    const Case cases[] = {
        {Format("[GameEntry]: HotUpdateConfig拷贝完成！ shopver : {0}", "3"),
         "[GameEntry]: HotUpdateConfig拷贝完成！ shopver : 3"},
        {Format("正在下载{0}...  {1}M/{2:0.00}M...{3}M/s", "Pack", 0, 1.5f, 0), "正在下载Pack...  0M/1.50M...0M/s"},
        {Format("正在下载{0}...  {1:0.00}M/{2:0.00}M...{3:0.00}M/s", "A", 0.125f, 100.0f, 2.005),
         "正在下载A...  0.13M/100.00M...2.01M/s"},
        {Format("[GameEntry]: 检测磁盘空间状态，剩余：{0}M, 需要：{1}", 10.5f, 11),
         "[GameEntry]: 检测磁盘空间状态，剩余：10.5M, 需要：11"},
        {Format("{0} unzip finished : {1}", "a.txt", true), "a.txt unzip finished : True"},
        {Format("{{\"a\":{0}}}", 5), "{\"a\":5}"},
        {Format("{1}{0}{1}", "x", "y"), "yxy"},
        {Format("{0}", 0.3f), "0.3"},
        {Format("{0}", -7), "-7"},
        {Format("{0}", 9007199254740993LL), "9007199254740993"},
        {Format("{0:00.0}", 3.14159), "03.1"},
        {Format("{0:00.0}", 123.45), "123.5"},
        {Format("{0:00.0}", 0.0), "00.0"},
        {Format("{0:0.00}", -0.001), "0.00"},
        {Format("missing {3}", 1), "missing {3}"},
        {Format("no args"), "no args"},
        {Format("https://cdn/{0}/{0}.zip", "v2"), "https://cdn/v2/v2.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, NumberPatternsRoundHalfAwayFromZero) {
    // Rounding half to even would give 2 here.
    EXPECT_EQ(Platform::FormatNumber(2.5, "0"), "3");
    EXPECT_EQ(Platform::FormatNumber(0.05, "0.0"), "0.1");
    EXPECT_EQ(Platform::FormatNumber(12.0, "00.0"), "12.0");
    EXPECT_EQ(Platform::FormatNumber(1.0, "F2"), "1.00");
}

}  // namespace
