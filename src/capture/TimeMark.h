#pragma once

#include <string>

#include "platform/base/Clock.h"

namespace Framework::Inner {

// The time mark that names captured and saved pictures: "yyyyMMddHHmmssffff",
// 18 digits (the last four are ten-thousandths of a second).
std::string FormatTimeMark(Platform::DateTime time);

// A local date-time from its parts; for game code and tests that name a
// moment.
Platform::DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second, int tenThousandths = 0);

}  // namespace Framework::Inner
