// Reading of mail Date header values (RFC 822 and its lenient relatives): once
// into their fields (ReadMailDate), from which the date-time value in local
// time follows (MailDateMoment): days since 30 December 1899, the fraction
// being the time of day. The reading never rejects a text; only the moment
// raises TMimeError when the date gathered does not exist in the calendar.
#pragma once

#include <cstdint>
#include <string>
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

// The zone a Date names, by its last zone token.
enum class TMailZone : uint8_t {
  kNone,     // no zone token
  kNumeric,  // "+hhmm" or "-hhmm", hh at most 23 and mm at most 59
  kNamed,    // one of the 51 zone names
  kUnknown,  // "-0000": the time is UTC, the sender's own offset unknown
  kOther,    // any other signed token: "+05:30", "+2400", "+05", "+0a00"
};

// A Date header value as written and the pieces read from it, before any
// default, calendar check or move into local time.
struct TMailDateFields {
  std::string Text;  // the value as given to ReadMailDate
  // 0 when none was read. A year is taken as read, two-digit years made
  // whole (94 is 1994, 05 is 2005): 1000 to 65535, so it may not exist.
  int32_t Year = 0;
  int32_t Month = 0;  // 1 to 12
  int32_t Day = 0;    // 1 to 31
  // The time of day in milliseconds; 0 without one (or at midnight).
  int32_t Milliseconds = 0;
  TMailZone Zone = TMailZone::kNone;
  // The offset the last zone token gives, minutes east, as ZoneOffset reads
  // it: for kNumeric and kNamed the sender's offset; for a signed token of 1
  // to 4 characters the number register (the number of the latest plain
  // token, or the offset of the latest zone token that gave one). 0 for kNone
  // and kUnknown.
  int32_t ZoneMinutes = 0;
  // Whether the zone is the local one of the reading machine instead of
  // ZoneMinutes: "-0000", or a short signed token with no plain token or
  // other offset between it and a "-0000".
  bool ZoneIsLocal = false;
  // How many "DST" follow the last zone token (or stand anywhere when there
  // is none), each an hour east; counted modulo 2^32.
  uint32_t DstCount = 0;
};

// Reads the tokens of a Date header value: any order, hyphens as separators,
// two-digit years, unknown words passed over. Never fails and never consults
// the local zone; linear in the length of text.
TMailDateFields ReadMailDate(std::string_view text);

// The moment of fields in local time: missing pieces default to 1 January
// 1980, 00:00; a text without a zone counts as UTC. An empty Text gives 0.
// Raises TMimeError when the defaulted date does not exist.
double MailDateMoment(const TMailDateFields& fields);

// MailDateMoment(ReadMailDate(text)).
double ParseMailDate(std::string_view text);

// Whether the Gregorian date exists: years 1 to 9999, February having 29
// days in leap years.
bool DateExists(int year, int month, int day);

// Days since 30 December 1899 for a Gregorian date, years 1 to 9999; raises
// TMimeError for a date that does not exist.
double EncodeDate(int year, int month, int day);

}  // namespace mimesplit
