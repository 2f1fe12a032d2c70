// The Date as written and its ISO 8601 form in the sender's own zone. The
// expected moments are read off the texts by RFC 5322 (section 3.3 and the
// obsolete zones of section 4.3), never from the local zone.
#include <gtest/gtest.h>

#include <string>

#include <mimesplit/platform/platform.h>
#include <mimesplit/text/iso_date.h>

namespace mimesplit {
namespace {

struct TIsoCase {
  const char* text;
  const char* iso;
};

const TIsoCase kIsoCases[] = {
    // Numeric zones.
    {"Mon, 1 Apr 2019 07:55:00 +0200", "2019-04-01T07:55:00+02:00"},
    {"Tue, 15 Nov 1994 08:12:31 -0800 (PST)", "1994-11-15T08:12:31-08:00"},
    {"1 Jan 2000 12:00:00 +0530", "2000-01-01T12:00:00+05:30"},
    {"1 Jan 2000 12:00:00 -0130", "2000-01-01T12:00:00-01:30"},
    {"1 Jan 2000 23:59:59 +2359", "2000-01-01T23:59:59+23:59"},
    // Named zones, in any letter case; DST adds an hour to the zone before it.
    {"1 Jan 2000 12:00:00 GMT", "2000-01-01T12:00:00+00:00"},
    {"1 jan 2000 12:00:00 ut", "2000-01-01T12:00:00+00:00"},
    {"1 Jan 2000 12:00:00 EST", "2000-01-01T12:00:00-05:00"},
    {"1 Jan 2000 12:00:00 EDT", "2000-01-01T12:00:00-04:00"},
    {"1 Jan 2000 12:00:00 PDT", "2000-01-01T12:00:00-07:00"},
    {"1 Jan 2000 12:00:00 CET", "2000-01-01T12:00:00+01:00"},
    {"1 Jan 2000 12:00:00 EST DST", "2000-01-01T12:00:00-04:00"},
    // A zone after DST replaces the zone DST raised; with no zone before it
    // DST raises UTC's, and "-0000" has no offset to raise.
    {"1 Apr 2019 07:55:00 DST +0200", "2019-04-01T07:55:00+02:00"},
    {"1 Jan 2000 12:00:00 DST PST", "2000-01-01T12:00:00-08:00"},
    {"1 Jan 2000 12:00:00 PST DST", "2000-01-01T12:00:00-07:00"},
    {"1 Jan 2000 12:00:00 DST DST PST DST", "2000-01-01T12:00:00-07:00"},
    {"1 Jan 2000 12:00:00 DST", "2000-01-01T12:00:00+01:00"},
    {"1 Jan 2000 12:00:00 DST XYZ", "2000-01-01T12:00:00+01:00"},
    {"1 Jan 2000 12:00:00 DST -0000", "2000-01-01T12:00:00-00:00"},
    {"1 Jan 2000 12:00:00 -0000 DST", "2000-01-01T12:00:00-00:00"},
    {"1 Jan 2000 12:00:00 +05 DST +0200", "2000-01-01T12:00:00+02:00"},
    {"1 Jan 2000 12:00:00 DST +05", ""},
    {"1 Jan 2000 12:00:00 +2300 DST", ""},
    // UTC with the sender's offset unknown: -0000, no zone, a zone outside
    // the table (a military letter included).
    {"1 Jan 2000 12:00:00 -0000", "2000-01-01T12:00:00-00:00"},
    {"1 Jan 2000 12:00:00", "2000-01-01T12:00:00-00:00"},
    {"1 Jan 2000 12:00:00 XYZ", "2000-01-01T12:00:00-00:00"},
    {"1 Jan 2000 12:00:00 Z", "2000-01-01T12:00:00-00:00"},
    // The reading's leniency: hyphens, two-digit years, order, no time.
    {"15-Nov-1994 08:12:31 -0800", "1994-11-15T08:12:31-08:00"},
    {"1 Jan 94 10:00:00 +0100", "1994-01-01T10:00:00+01:00"},
    {"1 Jan 05 10:00:00 +0100", "2005-01-01T10:00:00+01:00"},
    {"Nov 15 1994 +0000 08:12:31", "1994-11-15T08:12:31+00:00"},
    {"29 Feb 2000 +0000", "2000-02-29T00:00:00+00:00"},
    // No moment: nothing, a missing day, month or year, a day that does not
    // exist, a zone that is no +hhmm.
    {"", ""},
    {"08:12:31 +0000", ""},
    {"Jan 2000 10:00:00 +0000", ""},
    {"1 Jan 10:00:00 +0000", ""},
    {"31 Feb 2000 10:00:00 +0000", ""},
    {"29 Feb 1900 10:00:00 +0000", ""},
    {"1 Jan 10000 10:00:00 +0000", ""},
    {"1 Jan 2000 12:00:00 +05:30", ""},
    {"1 Jan 2000 12:00:00 +2400", ""},
    {"1 Jan 2000 12:00:00 +0060", ""},
    {"1 Jan 2000 12:00:00 +05", ""},
};

TEST(IsoMailDate, ReadsTheTextsOwnFieldsAndZone) {
  for (const TIsoCase& c : kIsoCases) EXPECT_EQ(IsoMailDate(c.text), c.iso) << c.text;
}

// Each DST adds an hour; an offset of a whole day or more is no offset.
TEST(IsoMailDate, RepeatedDstStopsAtADay) {
  std::string text = "1 Jan 2000 12:00:00 GMT";
  for (int i = 0; i < 23; ++i) text += " DST";
  EXPECT_EQ(IsoMailDate(text), "2000-01-01T12:00:00+23:00");
  for (int i = 0; i < 1000; ++i) text += " DST";
  EXPECT_EQ(IsoMailDate(text), "");
}

// The UTC form moves the time by the offset, across days, months, leap days
// and years; "-00:00" dates are UTC already.
TEST(UtcMailDate, MovesTheMomentIntoUtc) {
  const TIsoCase cases[] = {
      {"Mon, 1 Apr 2019 07:55:00 +0200", "2019-04-01T05:55:00Z"},
      {"1 Apr 2019 07:55:00 EST", "2019-04-01T12:55:00Z"},
      {"1 Apr 2019 07:55:00 PDT", "2019-04-01T14:55:00Z"},
      {"1 Apr 2019 07:55:00 -0000", "2019-04-01T07:55:00Z"},
      {"1 Apr 2019 07:55:00", "2019-04-01T07:55:00Z"},
      {"1 Apr 2019", "2019-04-01T00:00:00Z"},
      {"1 Jan 2000 12:00:00 GMT DST", "2000-01-01T11:00:00Z"},
      {"1 Jan 2000 01:30:00 +0200", "1999-12-31T23:30:00Z"},
      {"31 Dec 1999 22:00:00 -0330", "2000-01-01T01:30:00Z"},
      {"28 Feb 2000 23:00:00 -0100", "2000-02-29T00:00:00Z"},
      {"28 Feb 1900 23:00:00 -0100", "1900-03-01T00:00:00Z"},
      {"1 Mar 2024 00:15:00 +0100", "2024-02-29T23:15:00Z"},
      {"1 Jan 1000 00:30:00 +0100", "0999-12-31T23:30:00Z"},
      {"31 Dec 9999 18:59:59 -0500", "9999-12-31T23:59:59Z"},
      // No moment: none named, a day that does not exist, a bad zone, or
      // past 9999 once in UTC.
      {"", ""},
      {"31 Feb 2000 10:00:00 +0000", ""},
      {"1 Jan 2000 12:00:00 +05:30", ""},
      {"31 Dec 9999 23:00:00 -0500", ""},
  };
  for (const TIsoCase& c : cases) EXPECT_EQ(UtcMailDate(c.text), c.iso) << c.text;
}

TEST(IsoMailDate, DoesNotDependOnTheLocalZone) {
  for (int32_t minutes : {-600, 0, 330, 780}) {
    platform::SetUtcOffsetForTesting(minutes);
    EXPECT_EQ(IsoMailDate("Mon, 1 Apr 2019 07:55:00 +0200"), "2019-04-01T07:55:00+02:00");
    EXPECT_EQ(IsoMailDate("1 Apr 2019 07:55:00 -0000"), "2019-04-01T07:55:00-00:00");
    EXPECT_EQ(UtcMailDate("Mon, 1 Apr 2019 07:55:00 +0200"), "2019-04-01T05:55:00Z");
  }
  platform::SetUtcOffsetForTesting(std::nullopt);
}

}  // namespace
}  // namespace mimesplit
