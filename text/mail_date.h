// Reading of mail Date header values (RFC 822 and its lenient relatives) into
// date-time values in local time: days since 30 December 1899, the fraction
// being the time of day.
#pragma once

#include <cstdint>
#include <string_view>

namespace mimesplit {

// The local offset from UTC now, in minutes, positive east.
int32_t LocalZoneBias();
// Whether token (upper case) is a zone token; sets *offset when it gives one.
bool ZoneOffset(std::string_view token, int32_t* offset);
// 1 to 12 for "Jan" to "Dec" in any case, else 0.
int MonthNumber(std::string_view text);
// The time of day of "hh:mm:ss"-like text, or 0 when it is no valid time.
double ClockTime(std::string_view text);
// Raises TMimeError when the gathered date does not exist in the calendar.
double ParseMailDate(std::string_view text);

// Days since 30 December 1899 for a Gregorian date, years 1 to 9999; raises
// TMimeError for a date that does not exist.
double EncodeDate(int year, int month, int day);

}  // namespace mimesplit
