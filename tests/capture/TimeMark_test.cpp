/*
 * Formats known times and compares the marks digit by digit, then does the same with a time read
 * from the engine's manual clock.
 */
#include <gtest/gtest.h>

#include "capture/TimeMark.h"

namespace {

using Framework::Inner::FormatTimeMark;
using Framework::Inner::MakeDateTime;

TEST(TimeMark, IsEighteenDigitsOfDateTimeAndTenThousandths) {
    struct Case {
        Platform::DateTime time;
        const char* text;
    };
    // Small parts keep their leading zeros: 1 ten-thousandth ends the mark in 0001. A default
    // DateTime is the first day of year 1.
    const Case cases[] = {
        {MakeDateTime(2024, 3, 5, 14, 7, 9, 1234), "202403051407091234"},
        {MakeDateTime(2000, 2, 29, 23, 59, 59, 9999), "200002292359599999"},
        {MakeDateTime(1999, 12, 31, 0, 0, 0, 1), "199912310000000001"},
        {MakeDateTime(2026, 1, 1, 0, 0, 0), "202601010000000000"},
        {Platform::DateTime{}, "000101010000000000"},
        // Below a ten-thousandth of a second is cut, not rounded.
        {Platform::DateTime{MakeDateTime(2024, 3, 5, 14, 7, 9, 1234).ticks + 999}, "202403051407091234"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatTimeMark(c.time), c.text);
}

TEST(TimeMark, AgreesWithTheEnginesClock) {
    // The manual clock starts at 2026-01-01 00:00 local.
    Platform::ManualClock clock;
    // After one step the local time still reads midnight with a fraction of 0000.
    clock.Advance();
    EXPECT_EQ(FormatTimeMark(clock.LocalNow()), "202601010000000000");
}

}  // namespace
