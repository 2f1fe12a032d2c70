#include <array>
#include <cstdlib>
#include <string>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/mail_date.h>
#include <mimesplit/text/text_helpers.h>

namespace mimesplit {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct TZoneName {
  std::string_view name;
  int32_t hours;
};

// clang-format off
constexpr std::array<TZoneName, 51> kZoneNames = {{
    {"NZDT", 13},
    {"IDLE", 12}, {"NZST", 12}, {"NZT", 12},
    {"EADT", 11},
    {"GST", 10},
    {"JST", 9},
    {"CCT", 8}, {"WADT", 8},
    {"WAST", 7},
    {"ZP6", 6},
    {"ZP5", 5},
    {"ZP4", 4},
    {"BT", 3},
    {"EET", 2}, {"MEST", 2}, {"MESZ", 2}, {"SST", 2}, {"FST", 2}, {"CEST", 2},
    {"CET", 1}, {"FWT", 1}, {"MET", 1}, {"MEWT", 1}, {"SWT", 1},
    {"UT", 0}, {"UTC", 0}, {"GMT", 0}, {"WET", 0},
    {"WAT", -1}, {"BST", -1},
    {"AT", -2},
    {"ADT", -3},
    {"AST", -4}, {"EDT", -4},
    {"EST", -5}, {"CDT", -5},
    {"CST", -6}, {"MDT", -6},
    {"MST", -7}, {"PDT", -7},
    {"PST", -8}, {"YDT", -8},
    {"YST", -9}, {"HDT", -9},
    {"AHST", -10}, {"CAT", -10}, {"HST", -10}, {"EAST", -10},
    {"NT", -11},
    {"IDLW", -12},
}};
// clang-format on

constexpr double kMillisecondsPerDay = 86400000.0;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

double TimeOfDay(int hours, int minutes, int seconds, int milliseconds) {
  return (hours * 3600000.0 + minutes * 60000.0 + seconds * 1000.0 + milliseconds) /
         kMillisecondsPerDay;
}

// Whether every character of text is a decimal digit.
bool AllDigits(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads "[AM|PM] h[:m[:s[.ms]]] [AM|PM]" with blanks before every piece and at
// the end; the morning and afternoon designators match in any letter case.
class TTimeScanner {
 public:
  TTimeScanner(std::string_view text, std::string_view separator)
      : text_(text), separator_(separator) {}

  // The time of day in milliseconds, below 86,400,000.
  bool Scan(int32_t* result) {
    int designator = ScanDesignator();
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int milliseconds = 0;
    if (!ScanNumber(&hours)) return false;
    if (ScanLiteral(separator_)) {
      if (!ScanNumber(&minutes)) return false;
      if (ScanLiteral(separator_)) {
        if (!ScanNumber(&seconds)) return false;
        if (ScanLiteral(".") && !ScanNumber(&milliseconds)) return false;
      }
    }
    if (designator == 0) designator = ScanDesignator();
    SkipBlanks();
    if (pos_ != text_.size()) return false;
    if (designator != 0) {
      if (hours < 1 || hours > 12) return false;
      if (hours == 12) hours = 0;
      if (designator == 2) hours += 12;
    }
    if (hours >= 24 || minutes >= 60 || seconds >= 60 || milliseconds >= 1000) return false;
    *result = hours * 3600000 + minutes * 60000 + seconds * 1000 + milliseconds;
    return true;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  bool ScanLiteral(std::string_view literal) {
    SkipBlanks();
    if (literal.empty() || text_.substr(pos_, literal.size()) != literal) return false;
    pos_ += literal.size();
    return true;
  }

  // 0 for none, 1 for "AM", 2 for "PM".
  int ScanDesignator() {
    SkipBlanks();
    if (text_.size() - pos_ < 2 || ascii::ToUpper(text_[pos_ + 1]) != 'M') return 0;
    const char first = ascii::ToUpper(text_[pos_]);
    if (first != 'A' && first != 'P') return 0;
    pos_ += 2;
    return first == 'A' ? 1 : 2;
  }

  // At least one digit; digits are taken while the value is below 1000, so
  // the value never exceeds 9999.
  bool ScanNumber(int* value) {
    SkipBlanks();
    const std::size_t start = pos_;
    int n = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && n < 1000) {
      n = n * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == start) return false;
    *value = n;
    return true;
  }

  std::string_view text_;
  std::string_view separator_;
  std::size_t pos_ = 0;
};

// What one upper-case token says as a zone, without the local offset.
struct TZoneToken {
  bool is_zone = false;
  TMailZone kind = TMailZone::kNone;
  // A signed token of 1 to 4 characters counts as a zone but gives no offset.
  bool gives_offset = false;
  bool is_local = false;  // "-0000"
  int32_t minutes = 0;
};

TZoneToken ReadZoneToken(std::string_view token) {
  TZoneToken zone;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
    zone.is_zone = true;
    zone.kind = TMailZone::kOther;
    if (token == "-0000") {
      zone.kind = TMailZone::kUnknown;
      zone.gives_offset = true;
      zone.is_local = true;
    } else if (token.size() > 4) {
      // Two characters each, so neither reading can overflow.
      const int32_t hours = StrToIntDef(token.substr(1, 2), 0);
      const int32_t minutes = StrToIntDef(token.substr(3, 2), 0);
      const int32_t total = hours * 60 + minutes;
      zone.gives_offset = true;
      zone.minutes = token[0] == '-' ? -total : total;
      if (token.size() == 5 && AllDigits(token.substr(1)) && hours <= 23 && minutes <= 59)
        zone.kind = TMailZone::kNumeric;
    }
    return zone;
  }
  for (const TZoneName& name : kZoneNames) {
    if (token == name.name) {
      zone.is_zone = true;
      zone.kind = TMailZone::kNamed;
      zone.gives_offset = true;
      zone.minutes = name.hours * 60;
      return zone;
    }
  }
  return zone;
}

// ClockTime in milliseconds: 0 when the text is no valid time.
int32_t ClockMilliseconds(std::string_view text) {
  // Whatever follows the seconds beyond two characters is dropped: "31PM" and
  // "31.5" both read as 31.
  const int32_t colon = LastPos(":", text);
  if (colon > 0 && text.size() - static_cast<std::size_t>(colon) > 2)
    text = text.substr(0, static_cast<std::size_t>(colon) + 2);
  const std::string_view separator = platform::TimeSeparator();
  const std::string local = ReplaceAll(text, ":", separator);
  int32_t result = 0;
  if (!TTimeScanner(local, separator).Scan(&result)) return 0;
  return result;
}

}  // namespace

int32_t LocalZoneBias() { return platform::LocalUtcOffsetMinutes(); }

bool ZoneOffset(std::string_view token, int32_t* offset) {
  const TZoneToken zone = ReadZoneToken(token);
  if (zone.gives_offset) *offset = zone.is_local ? LocalZoneBias() : zone.minutes;
  return zone.is_zone;
}

int MonthNumber(std::string_view text) {
  if (text.size() != 3) return 0;
  for (std::size_t m = 0; m < kMonthNames.size(); ++m) {
    const std::string_view name = kMonthNames[m];
    if (ascii::EqualsIgnoreCase(text, name)) return static_cast<int>(m) + 1;
  }
  return 0;
}

double ClockTime(std::string_view text) {
  // The same quotient as TimeOfDay: the sum of the parts is exact either way.
  return ClockMilliseconds(text) / kMillisecondsPerDay;
}

bool DateExists(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

double EncodeDate(int year, int month, int day) {
  if (!DateExists(year, month, day)) {
    RaiseMimeError("no such date: year " + std::to_string(year) + ", month " +
                   std::to_string(month) + ", day " + std::to_string(day));
  }
  // Days from 1 January of year 1 (day 1) in the proleptic Gregorian
  // calendar; 30 December 1899 is day 693594.
  const int64_t before = year - 1;
  int64_t days = before * 365 + before / 4 - before / 100 + before / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  days += day;
  return static_cast<double>(days - 693594);
}

TMailDateFields ReadMailDate(std::string_view text) {
  TMailDateFields fields;
  fields.Text = text;

  // A hyphen after a blank may open a numeric zone (-0800) and stays; every
  // other hyphen, as in 15-Nov-1994, separates like a blank.
  std::string work = ReplaceAll(text, " -", " #");
  work = ReplaceAll(work, "-", " ");
  work = ReplaceAll(work, " #", " -");

  // The number of the latest plain token, or the offset of the latest zone
  // token that gave one (the local offset for "-0000"): a short signed token
  // takes it as its zone. Before any token it reads 0.
  int32_t number = 0;
  bool number_is_local = false;

  std::string_view rest = work;
  while (!rest.empty()) {
    std::string token = TakeToken(&rest, " ");
    ascii::UpperCaseInPlace(token);

    if (const TZoneToken zone = ReadZoneToken(token); zone.is_zone) {
      if (zone.gives_offset) {
        number = zone.minutes;
        number_is_local = zone.is_local;
      }
      fields.Zone = zone.kind;
      fields.ZoneMinutes = number_is_local ? 0 : number;
      fields.ZoneIsLocal = number_is_local;
      // A "DST" adds to the zone reached so far; a new zone starts afresh.
      fields.DstCount = 0;
      continue;
    }
    number = StrToIntDef(token, 0);
    number_is_local = false;
    if (number > 0 && number < 32 && fields.Day == 0) {
      fields.Day = number;
    } else if (number > 0) {
      int32_t year = static_cast<int32_t>(static_cast<uint32_t>(number) & 0xFFFFu);
      if (year < 32) year += 2000;
      if (year < 1000) year += 1900;
      fields.Year = year;
    } else if (token.find(':') != token.rfind(':')) {
      const int32_t clock = ClockMilliseconds(token);
      if (clock != 0) fields.Milliseconds = clock;
    } else if (token == "DST") {
      // Wraps instead of overflowing when a text repeats "DST" billions of
      // times; the moment takes the zone modulo 2^32 all the same.
      ++fields.DstCount;
    } else if (const int m = MonthNumber(token); m > 0) {
      fields.Month = m;
    }
  }
  return fields;
}

double MailDateMoment(const TMailDateFields& fields) {
  if (fields.Text.empty()) return 0;

  const int year = fields.Year == 0 ? 1980 : fields.Year;
  const int month = fields.Month < 1 || fields.Month > 12 ? 1 : fields.Month;
  const int day = fields.Day < 1 || fields.Day > 31 ? 1 : fields.Day;
  double value = EncodeDate(year, month, day) + fields.Milliseconds / kMillisecondsPerDay;

  // Each "DST" adds an hour, wrapping as a 32-bit count of minutes does.
  const uint32_t base =
      static_cast<uint32_t>(fields.ZoneIsLocal ? LocalZoneBias() : fields.ZoneMinutes);
  const int32_t zone = static_cast<int32_t>(base + 60u * fields.DstCount);

  // From the zone the text names to the local one: whole days first, then the
  // remaining minutes as a time of day. Held in 64 bits so that no zone value
  // can overflow the difference.
  const int64_t diff = static_cast<int64_t>(zone) - LocalZoneBias();
  const int64_t days = diff / 1440;
  const int64_t remainder = diff - days * 1440;
  value -= static_cast<double>(days);
  const int64_t magnitude = std::llabs(remainder);
  const double shift =
      TimeOfDay(static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60), 0, 0);
  value -= remainder < 0 ? -shift : shift;
  return value;
}

double ParseMailDate(std::string_view text) { return MailDateMoment(ReadMailDate(text)); }

}  // namespace mimesplit
