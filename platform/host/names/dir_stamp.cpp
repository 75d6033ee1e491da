// Directory dates, times and sizes from host values, as declared in dir_stamp.h. Takes
// plain host times; the host directory drive and the date service call it.
#include "platform/host/names/dir_stamp.h"

namespace platform::host {

DirStamp StampFromHostTime(time_t seconds)
{
    struct tm local {};
    const bool known = localtime_r(&seconds, &local) != nullptr;
    const long long year = known ? local.tm_year + 1900LL : (seconds < 0 ? 0 : 9999);
    if (year < 1980)
        return {PackDate(1980, 1, 1), PackTime(0, 0, 0)};
    if (year > 2107)
        return {PackDate(2107, 12, 31), PackTime(23, 59, 58)};
    // A leap second (tm_sec 60) packs as 58, like any second past 59.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return {PackDate(static_cast<int>(year), local.tm_mon + 1, local.tm_mday), PackTime(local.tm_hour, local.tm_min, second)};
}

uint32_t SizeField(uint64_t bytes)
{
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

Date DateFromHostTime(time_t seconds)
{
    struct tm local {};
    constexpr Date kFirst{1980, 1, 1, 2};  // 1 January 1980 is a Tuesday
    if (localtime_r(&seconds, &local) == nullptr)
        return kFirst;
    Date date;
    const int year = local.tm_year + 1900;
    if (year < 1980)
        return kFirst;
    if (year > 2099)
        return {2099, 12, 31, 4};  // 31 December 2099 is a Thursday
    date.year = static_cast<uint16_t>(year);
    date.month = static_cast<uint8_t>(local.tm_mon + 1);
    date.day = static_cast<uint8_t>(local.tm_mday);
    date.weekday = static_cast<uint8_t>(local.tm_wday);
    return date;
}

}  // namespace platform::host
