// The Date of a message as its sender wrote it, in forms that do not depend
// on the time zone or the locale of the machine that shows it.
#pragma once

#include <string>
#include <string_view>

#include <mimesplit/text/string_list.h>

namespace mimesplit {

// The value of the Date header that the header reading takes, the last one of
// the header block at the top of lines: unfolded and trimmed, otherwise as
// written. Empty when the block has none.
std::string DateHeaderValue(const TStringList& lines);

// The moment a Date header value names, as ISO 8601 with the offset the value
// gives: "2019-04-01T07:55:00+02:00". The tokens are read as ParseMailDate
// reads them (any order, two-digit years, "DST" adding an hour), but nothing
// is moved into local time. The offset comes from a numeric zone "+hhmm" or
// "-hhmm" (hh to 23, mm to 59) or a zone name of the library's table (GMT,
// EST, PDT...). "-0000", no zone at all, or only a name outside the table
// give "-00:00": the time is in UTC, the sender's own offset is not known
// (RFC 3339, section 4.3; RFC 5322, section 4.3).
//
// Empty when the value is empty, lacks its day, month or year, names a day
// that does not exist, or carries a signed zone that is not "+hhmm"/"-hhmm"
// within those bounds: no moment is then known. A missing time is 00:00:00;
// fractions of a second are dropped.
std::string IsoMailDate(std::string_view text);

}  // namespace mimesplit
