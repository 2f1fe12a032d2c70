// Reading of mail Date header values (RFC 822 and its lenient relatives) into
// date-time values in local time: days since 30 December 1899, the fraction
// being the time of day. The reading never rejects a text; it only raises
// TMimeError when the date it gathers does not exist in the calendar.
#pragma once

#include <cstdint>
#include <string_view>

namespace mimesplit {

// The local offset from UTC now, in minutes, positive east. It is the offset
// of the moment of the call, not of the date being read.
int32_t LocalZoneBias();

// Whether token (upper case) is a zone token; sets *offset when it gives one.
// A token opening with "+" or "-" is always a zone token: "-0000" gives
// LocalZoneBias(), a longer one hours from its 2nd-3rd and minutes from its
// 4th-5th characters ("+05:30" gives 300), and one of 1 to 4 characters leaves
// *offset unchanged. Otherwise the token must be one of the 51 zone names.
bool ZoneOffset(std::string_view token, int32_t* offset);

// 1 to 12 for "Jan" to "Dec" in any case, else 0 ("JANUARY" is no month).
int MonthNumber(std::string_view text);

// The time of day of "hh:mm:ss"-like text, or 0 when it is no valid time.
// Anything beyond two characters after the last ":" is dropped first. An
// "AM" or "PM" may stand before the hour or after the time.
double ClockTime(std::string_view text);

// Reads a Date header value: tokens in any order, hyphens as separators, two
// digit years; missing pieces default to 1 January 1980, 00:00. A text without
// a zone counts as UTC. The result is moved into local time. An empty text
// gives 0. Raises TMimeError when the gathered date does not exist.
double ParseMailDate(std::string_view text);

// Days since 30 December 1899 for a Gregorian date, years 1 to 9999; raises
// TMimeError for a date that does not exist.
double EncodeDate(int year, int month, int day);

}  // namespace mimesplit
