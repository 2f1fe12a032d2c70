// The Date of a message in ISO 8601, as its sender wrote it: a form that does
// not depend on the time zone or the locale of the machine that shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <mimesplit/text/mail_date.h>

namespace mimesplit {

// The moment a Date names, as ISO 8601 with the offset the value gives:
// "2019-04-01T07:55:00+02:00", formatted from the fields the library read
// (any order, two-digit years, "DST" adding an hour to the zone before it,
// to UTC's when none stands before it); nothing is moved into local time.
// The offset comes from a numeric zone "+hhmm" or "-hhmm" (hh to 23, mm to
// 59) or a zone name of the library's table (GMT, EST, PDT...). "-0000", no
// zone at all, or only a name outside the table give "-00:00": the time is in
// UTC, the sender's own offset is not known (RFC 3339, section 4.3; RFC 5322,
// section 4.3).
//
// Empty when the value is empty, lacks its day, month or year, names a day
// that does not exist, or carries a signed zone that is not "+hhmm"/"-hhmm"
// within those bounds: no moment is then known. A missing time is 00:00:00;
// fractions of a second are dropped.
std::string IsoMailDate(const TMailDateFields& fields);

// IsoMailDate of the fields ReadMailDate reads from text.
std::string IsoMailDate(std::string_view text);

// The same moment in UTC, "2019-04-01T05:55:00Z", so that dates written in
// different zones sort as text. A Date whose offset is not known ("-00:00"
// above) is taken as UTC. Empty whenever IsoMailDate is, and when the moment
// falls past the year 9999 in UTC (9999-12-31T23:00:00-0500).
std::string UtcMailDate(const TMailDateFields& fields);
std::string UtcMailDate(std::string_view text);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and
// back; any int64 year the arithmetic holds.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
void CivilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day);

}  // namespace mimesplit
