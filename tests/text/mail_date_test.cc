// Expected date serials are counted by hand from 30 December 1899 (day 0):
// 1 January 1900 is day 2, and each later 1 January adds 365 days per year
// plus one per leap year passed (1900 is none). Reference points: 1 Jan 1970
// is day 25569 and 31 Dec 9999 day 2958465, the well-known constants of this
// day count; 1 Jan of year 1 is day -693593 (its day number 1 less 693594);
// 15 Oct 1582 is Julian day 2299161 and 30 Dec 1899 Julian day 2415019.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/mail_date.h>

namespace mimesplit {
namespace {

constexpr double kDay1980 = 29221;              // 1 Jan 1980: 2 + 80*365 + 19
constexpr double kDay1994 = 34335;              // 1 Jan 1994: 2 + 94*365 + 23
constexpr double kNov15_1994 = kDay1994 + 318;  // 304 days Jan-Oct, then 14
constexpr double kDay2000 = 36526;              // 1 Jan 2000: 2 + 100*365 + 24
constexpr double kDay2001 = kDay2000 + 366;
constexpr double kDay2005 = 38353;  // 1 Jan 2005: 2 + 105*365 + 26
constexpr double kDay2015 = 42005;  // 1 Jan 2015: 2 + 115*365 + 28
// 1 Jan 2899: 1 Jan 2000 plus 899*365 and 219 leap days (225 multiples of 4
// from 2000 to 2896, less 2100, 2200, 2300, 2500, 2600 and 2700).
constexpr double kDay2899 = kDay2000 + 899 * 365 + 219;

constexpr double Clock(int h, int m, int s) { return (h * 3600.0 + m * 60.0 + s) / 86400.0; }
constexpr double Minutes(int m) { return m / 1440.0; }

// Fixes the local offset from UTC for the test and restores it afterwards.
class MailDate : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetUtcOffsetForTesting(std::nullopt); }
  void SetLocalOffset(int32_t minutes) { platform::SetUtcOffsetForTesting(minutes); }
};

TEST_F(MailDate, EncodeDateCountsGregorianDaysFrom1899) {
  struct Case {
    int year, month, day;
    double expected;
  };
  const Case cases[] = {
      {1899, 12, 30, 0},
      {1899, 12, 31, 1},
      {1900, 1, 1, 2},
      {1900, 3, 1, 61},
      {1970, 1, 1, 25569},
      {1994, 11, 15, kNov15_1994},
      {2000, 1, 1, kDay2000},
      {2000, 2, 29, kDay2000 + 59},
      {2000, 12, 31, kDay2000 + 365},
      {1, 1, 1, -693593},
      {1582, 10, 15, -115858},
      {1582, 10, 4, -115869},
      {9999, 12, 31, 2958465},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
    EXPECT_TRUE(DateExists(c.year, c.month, c.day)) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(MailDate, EncodeDateRejectsDaysThatDoNotExist) {
  struct Case {
    int year, month, day;
  };
  const Case cases[] = {
      {2000, 2, 30}, {1900, 2, 29}, {2001, 2, 29}, {2001, 4, 31}, {2000, 1, 32},
      {2000, 1, 0},  {2000, 0, 1},  {2000, 13, 1}, {0, 1, 1},     {10000, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(EncodeDate(c.year, c.month, c.day), TMimeError)
        << c.year << "-" << c.month << "-" << c.day;
    EXPECT_FALSE(DateExists(c.year, c.month, c.day)) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(MailDate, ZoneOffsetKnowsEveryZoneName) {
  struct Case {
    const char* name;
    int32_t hours;
  };
  const Case cases[] = {
      {"NZDT", 13},  {"IDLE", 12}, {"NZST", 12},  {"NZT", 12},   {"EADT", 11}, {"GST", 10},
      {"JST", 9},    {"CCT", 8},   {"WADT", 8},   {"WAST", 7},   {"ZP6", 6},   {"ZP5", 5},
      {"ZP4", 4},    {"BT", 3},    {"EET", 2},    {"MEST", 2},   {"MESZ", 2},  {"SST", 2},
      {"FST", 2},    {"CEST", 2},  {"CET", 1},    {"FWT", 1},    {"MET", 1},   {"MEWT", 1},
      {"SWT", 1},    {"UT", 0},    {"UTC", 0},    {"GMT", 0},    {"WET", 0},   {"WAT", -1},
      {"BST", -1},   {"AT", -2},   {"ADT", -3},   {"AST", -4},   {"EDT", -4},  {"EST", -5},
      {"CDT", -5},   {"CST", -6},  {"MDT", -6},   {"MST", -7},   {"PDT", -7},  {"PST", -8},
      {"YDT", -8},   {"YST", -9},  {"HDT", -9},   {"AHST", -10}, {"CAT", -10}, {"HST", -10},
      {"EAST", -10}, {"NT", -11},  {"IDLW", -12},
  };
  static_assert(sizeof(cases) / sizeof(cases[0]) == 51);
  for (const Case& c : cases) {
    int32_t offset = 12345;
    EXPECT_TRUE(ZoneOffset(c.name, &offset)) << c.name;
    EXPECT_EQ(offset, c.hours * 60) << c.name;
  }
}

TEST_F(MailDate, ZoneOffsetReadsSignedTokens) {
  SetLocalOffset(60);
  constexpr int32_t kUntouched = 12345;
  struct Case {
    const char* token;
    bool is_zone;
    int32_t offset;
  };
  const Case cases[] = {
      {"+0530", true, 330},
      {"-0130", true, -90},
      {"-0800", true, -480},
      {"+05:30", true, 300},     // minutes from ":3", which is no number
      {"+0100 junk", true, 60},  // only five characters are read
      {"+9999", true, 99 * 60 + 99},
      {"-0000", true, 60},  // the local offset: the time stays as read
      {"+0000", true, 0},
      {"+1", true, kUntouched},
      {"-123", true, kUntouched},
      {"+", true, kUntouched},
      {"est", false, kUntouched},  // names are matched in upper case only
      {"XYZ", false, kUntouched},
      {"", false, kUntouched},
  };
  for (const Case& c : cases) {
    int32_t offset = kUntouched;
    EXPECT_EQ(ZoneOffset(c.token, &offset), c.is_zone) << c.token;
    EXPECT_EQ(offset, c.offset) << c.token;
  }
}

TEST_F(MailDate, LocalZoneBiasIsThePlatformOffset) {
  for (int32_t minutes : {0, 60, -300, 345, -720}) {
    SetLocalOffset(minutes);
    EXPECT_EQ(LocalZoneBias(), minutes);
  }
}

TEST_F(MailDate, MonthNumberTakesOnlyThreeLetterNames) {
  struct Case {
    const char* text;
    int month;
  };
  const Case cases[] = {
      {"Jan", 1},     {"FEB", 2},  {"mar", 3}, {"aPr", 4},  {"May", 5},  {"JUN", 6},
      {"Jul", 7},     {"AUG", 8},  {"sep", 9}, {"Oct", 10}, {"NOV", 11}, {"dec", 12},
      {"JANUARY", 0}, {"SEPT", 0}, {"JA", 0},  {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MonthNumber(c.text), c.month) << c.text;
}

TEST_F(MailDate, ClockTimeReadsTimesOfDay) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"08:12:31", Clock(8, 12, 31)},
      {"8:5:7", Clock(8, 5, 7)},
      {"23:59:59", Clock(23, 59, 59)},
      {"08:12", Clock(8, 12, 0)},
      {"0000008:00:00", Clock(8, 0, 0)},
      {"08:12:315", Clock(8, 12, 31)},   // two characters after the last ":"
      {"08:12:31PM", Clock(8, 12, 31)},  // ... so a trailing PM is cut off
      {"PM08:12:31", Clock(20, 12, 31)},
      {"pm 8:12:31", Clock(20, 12, 31)},
      {"am12:30:00", Clock(0, 30, 0)},
      {"PM12:00:00", Clock(12, 0, 0)},
      {"8 PM", Clock(20, 0, 0)},
      {"8am", Clock(8, 0, 0)},
      {" 8:12:31", Clock(8, 12, 31)},
      // Rejected texts give 0.
      {"24:00:00", 0},
      {"25:00:00", 0},
      {"12:60:00", 0},
      {"12:00:60", 0},
      {"AM13:00:00", 0},
      {"AM0:00:01", 0},
      {"10000:00:00", 0},
      {"1:2:3:4", 0},
      {"08:12:3.5", 0},  // cut to "08:12:3." with nothing after the "."
      {"8:", 0},
      {"PM", 0},
      {"x8:00:00", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ClockTime(c.text), c.expected) << c.text;
}

struct DateCase {
  const char* text;
  int32_t local_offset;
  double expected;
};

TEST_F(MailDate, ParseMailDateReadsDatesIntoLocalTime) {
  const DateCase cases[] = {
      // 08:12:31 -0800 is 16:12:31 UTC.
      {"Tue, 15 Nov 1994 08:12:31 -0800", 60, kNov15_1994 + Clock(17, 12, 31)},
      {"Tue, 15 Nov 1994 08:12:31 -0800 (PST)", 0, kNov15_1994 + Clock(16, 12, 31)},
      {"Tue, 15 Nov 1994 08:12:31", 60, kNov15_1994 + Clock(9, 12, 31)},
      {"Tue, 15 Nov 1994 08:12:31 -0000", 60, kNov15_1994 + Clock(8, 12, 31)},
      {"15-Nov-1994 08:12:31 GMT", 0, kNov15_1994 + Clock(8, 12, 31)},
      {"  15   nov  1994  ", 0, kNov15_1994},
      {"1994 Nov 15", 0, kNov15_1994},
      // A shift past midnight moves the day.
      {"1 Jan 2000 00:30:00 +0100", 0, kDay2000 - 1 + Clock(23, 30, 0)},
      {"31 Dec 1999 23:30:00 -0100", 0, kDay2000 + Clock(0, 30, 0)},
      {"1 Jan 2000 12:00:00 +0100", -300, kDay2000 + Clock(6, 0, 0)},
      // More than a day: whole days first, then the remaining minutes.
      {"1 Jan 2000 +9999", 0, kDay2000 - 4 - Minutes(279)},
      {"1 Jan 2000 -9999", 0, kDay2000 + 4 + Minutes(279)},
      {"1 Jan 2000 +05:30", 0, kDay2000 - Minutes(300)},
      {"1 Jan 2000 +0530", 0, kDay2000 - Minutes(330)},
      {"1 Jan 2000 -0130", 0, kDay2000 + Minutes(90)},
      {"1 Jan 2000 BST", 0, kDay2000 + Minutes(60)},
      {"1 Jan 2000 EAST", 0, kDay2000 + Minutes(600)},
      // "DST" adds an hour to the zone reached so far.
      {"1 Jan 2000 EST DST", 0, kDay2000 + Minutes(240)},
      {"1 Jan 2000 DST EST", 0, kDay2000 + Minutes(300)},
      {"1 Jan 2000 DST", 0, kDay2000 - Minutes(60)},
      // A short signed token takes the number read before it as the zone.
      {"1 Jan 2000 +1", 0, kDay2000 - 1 - Minutes(560)},
      {"+1 1 Jan 2000", 0, kDay2000},
      // Years.
      {"1 Jan 94", 0, kDay1994},
      {"1 Jan 100", 0, kDay2000},
      {"1 Jan 999", 0, kDay2899},
      {"1 Jan 05", 0, kDay2005},
      {"1 Jan 00", 0, kDay1980},
      {"1 Jan 65537", 0, kDay2001},  // low 16 bits: 1, then 2001
      {"1 Jan 1994 2000", 0, kDay2000},
      {"1994-11-15", 0, kDay2015 + 10},
      // Missing pieces.
      {"08:12:31", 60, kDay1980 + Clock(9, 12, 31)},
      {"   ", 60, kDay1980 + Clock(1, 0, 0)},
      {"Jan 1, 2000", 0, kDay2000},
      {"Feb 5, 2000", 0, kDay2000 + 31},  // "5," is no number: day 1
      {"15 FEBRUARY 2000", 0, kDay2000 + 14},
      {"1 Jan 2000 10:30", 0, kDay2000},
      {"1 Jan 2000 08:00:00 25:00:00", 0, kDay2000 + Clock(8, 0, 0)},
      {"29 Feb 2000", 0, kDay2000 + 59},
      {"", 60, 0},
  };
  for (const DateCase& c : cases) {
    SetLocalOffset(c.local_offset);
    EXPECT_NEAR(ParseMailDate(c.text), c.expected, 1e-9)
        << "\"" << c.text << "\" at " << c.local_offset;
  }
}

TEST_F(MailDate, ParseMailDateRaisesForDatesThatDoNotExist) {
  SetLocalOffset(0);
  for (const char* text :
       {"31 Feb 2000", "1 Jan 10000", "29 Feb 1900", "31 Apr 2001", "1 Jan 65535"}) {
    EXPECT_THROW(ParseMailDate(text), TMimeError) << text;
  }
}

// "year-month-day ms zone minutes [local] dstN", the fields as read.
std::string Dump(const TMailDateFields& f) {
  static constexpr const char* kZones[] = {"none", "numeric", "named", "unknown", "other"};
  return std::to_string(f.Year) + "-" + std::to_string(f.Month) + "-" + std::to_string(f.Day) +
         " " + std::to_string(f.Milliseconds) + " " + kZones[static_cast<int>(f.Zone)] + " " +
         std::to_string(f.ZoneMinutes) + (f.ZoneIsLocal ? " local" : "") + " dst" +
         std::to_string(f.DstCount);
}

// The fields follow the reading's rules: the last zone token names the zone,
// each "DST" after it adds an hour, a zone token after a "DST" starts afresh.
TEST_F(MailDate, ReadMailDateGathersTheFieldsAsWritten) {
  struct Case {
    const char* text;
    const char* fields;
  };
  const Case cases[] = {
      {"Mon, 1 Apr 2019 07:55:00 +0200", "2019-4-1 28500000 numeric 120 dst0"},
      {"Tue, 15 Nov 1994 08:12:31 -0800 (PST)", "1994-11-15 29551000 numeric -480 dst0"},
      {"15-Nov-1994 08:12:31.5 GMT", "1994-11-15 29551000 named 0 dst0"},
      {"1 Jan 2000 EST DST", "2000-1-1 0 named -300 dst1"},
      {"1 Jan 2000 DST EST", "2000-1-1 0 named -300 dst0"},
      {"1 Apr 2019 07:55:00 DST +0200", "2019-4-1 28500000 numeric 120 dst0"},
      {"1 Jan 2000 DST PST DST DST", "2000-1-1 0 named -480 dst2"},
      {"1 Jan 2000 DST", "2000-1-1 0 none 0 dst1"},
      {"1 Jan 2000 DST -0000 DST", "2000-1-1 0 unknown 0 local dst1"},
      // Signed tokens that are no +hhmm: a long one gives its digits, a short
      // one the number before it (the local offset right after "-0000").
      {"1 Jan 2000 +05:30", "2000-1-1 0 other 300 dst0"},
      {"1 Jan 2000 +2400", "2000-1-1 0 other 1440 dst0"},
      {"1 Jan 2000 +0060", "2000-1-1 0 other 60 dst0"},
      {"1 Jan 2000 +1", "2000-1-1 0 other 2000 dst0"},
      {"1 Jan 2000 -0000 +05", "2000-1-1 0 other 0 local dst0"},
      {"1 Jan 2000 EST +05", "2000-1-1 0 other -300 dst0"},
      {"1 Jan 2000 EST DST +05", "2000-1-1 0 other 0 dst0"},
      // Years as taken, whether or not they exist; nothing read is 0.
      {"1 Jan 10000", "10000-1-1 0 none 0 dst0"},
      {"1 Jan 65537", "2001-1-1 0 none 0 dst0"},
      {"1 Jan 05 25:00:00", "2005-1-1 0 none 0 dst0"},
      {"08:12:31", "0-0-0 29551000 none 0 dst0"},
      {"", "0-0-0 0 none 0 dst0"},
  };
  for (const Case& c : cases) {
    const TMailDateFields fields = ReadMailDate(c.text);
    EXPECT_EQ(Dump(fields), c.fields) << c.text;
    EXPECT_EQ(fields.Text, c.text);
  }
}

// The local offset enters the moment, never the fields: "-0000" read under
// one offset keeps the time as read under another.
TEST_F(MailDate, MailDateMomentTakesTheLocalOffsetOfItsOwnCall) {
  SetLocalOffset(-300);
  const TMailDateFields unknown = ReadMailDate("1 Jan 2000 12:00:00 -0000 DST");
  const TMailDateFields named = ReadMailDate("1 Jan 2000 12:00:00 EST DST");
  SetLocalOffset(60);
  EXPECT_DOUBLE_EQ(MailDateMoment(unknown), kDay2000 + Clock(11, 0, 0));
  EXPECT_DOUBLE_EQ(MailDateMoment(named), kDay2000 + Clock(17, 0, 0));
  EXPECT_EQ(MailDateMoment(ReadMailDate("")), 0);
  EXPECT_THROW(MailDateMoment(ReadMailDate("31 Feb 2000")), TMimeError);
}

}  // namespace
}  // namespace mimesplit
