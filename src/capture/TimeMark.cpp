/*
 * Converts between calendar dates and ticks counted from 0001-01-01, and prints ticks as a
 * fixed-width mark. Both directions count years from March, which puts the leap day last, in eras
 * of 400 years or 146097 days. No time zone is applied. The factor 1000 stands for a
 * ten-thousandth of a second only while TicksPerSecond is 10,000,000.
 */
#include "capture/TimeMark.h"

#include <cstdio>

namespace Framework::Inner {
namespace {

// Days between 0001-01-01 and the date, in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Months count from March as 0: for 1 May, (153 * 2 + 2) / 5 = 61, the days of March and
    // April.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is 0000-03-01 to 1970-01-01; 719162 is 0001-01-01 to 1970-01-01.
    return era * 146097 + dayOfEra - 719468 + 719162;
}

}  // namespace

Platform::DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second, int tenThousandths) {
    // Parts are not range-checked: hour 24 becomes 00 of the next day.
    int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return Platform::DateTime{seconds * Platform::DateTime::TicksPerSecond + int64_t{tenThousandths} * 1000};
}

std::string FormatTimeMark(Platform::DateTime time) {
    int64_t ticks = time.ticks < 0 ? 0 : time.ticks;
    int64_t seconds = ticks / Platform::DateTime::TicksPerSecond;
    int64_t fraction = (ticks % Platform::DateTime::TicksPerSecond) / 1000;
    // Days since 0001-01-01 back to a civil date.
    int64_t z = seconds / 86400 + 719468 - 719162;
    int64_t secondOfDay = seconds % 86400;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // The corrections take out leap days: the era's last day, 146096, gives 145999 / 365 = 399,
    // where plain division would give 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld%02lld%02lld%02lld%02lld%02lld%04lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                  static_cast<long long>(secondOfDay % 60), static_cast<long long>(fraction));
    return text;
}

}  // namespace Framework::Inner
