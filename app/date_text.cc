/*
 * Picks the Date header out of a message's lines and rewrites its value as ISO 8601, without the
 * local clock or zone. IsoMailDate splits the value at blanks, sorts each token by its shape into
 * day, year, time, month or zone, and prints a result only when the day exists and the offset is
 * shorter than a day.
 */
#include <cmath>
#include <cstdint>

#include <mimesplit/app/date_text.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/text/mail_date.h>
#include <mimesplit/text/text_helpers.h>

namespace mimesplit {
namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool DateExists(int year, int month, int day) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  return day <= ((month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1]);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The zeros go in front of the sign too, so value must not be negative: -5 at width 4 would give
// "00-5". A longer number is not cut.
void AppendPadded(std::string& out, int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width)
    out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

// kNone and kUnknownOffset both end as "-00:00", but "DST" turns only kNone into a known zone.
// kUnreadable, if still set after the last token, voids the whole date.
enum class TZone { kNone, kKnown, kUnknownOffset, kUnreadable };

}  // namespace

std::string DateHeaderValue(const TStringList& lines) {
  std::string value;
  std::size_t index = 0;
  while (index < lines.Count()) {
    // UnfoldHeaderLine moves index past the lines it joins; nothing else advances this loop.
    const std::string line = UnfoldHeaderLine(lines, &index);
    if (line.empty()) break;
    if (StartsWithUpper(line, "DATE:")) value = TextAfter(line, ":");
  }
  return value;
}

std::string IsoMailDate(std::string_view text) {
  if (text.empty()) return {};
  // The same separators as the library's reading: a hyphen after a blank may
  // open a numeric zone, every other hyphen separates.
  std::string work = ReplaceAll(text, " -", " #");
  // "1-Apr-2019 -0700" has become "1-Apr-2019 #0700"; this step gives "1 Apr 2019 #0700", and the
  // next restores "-0700".
  work = ReplaceAll(work, "-", " ");
  work = ReplaceAll(work, " #", " -");

  int day = 0, month = 0, year = 0;
  double time = 0;
  TZone zone = TZone::kNone;
  int32_t offset = 0;

  std::string_view rest = work;
  while (!rest.empty()) {
    std::string token = TakeToken(&rest, " ");
    for (char& c : token)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);

    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
      if (token == "-0000") {
        zone = TZone::kUnknownOffset;
        offset = 0;
      } else if (token.size() == 5 && IsDigit(token[1]) && IsDigit(token[2]) && IsDigit(token[3]) &&
                 IsDigit(token[4])) {
        const int32_t hours = (token[1] - '0') * 10 + (token[2] - '0');
        const int32_t minutes = (token[3] - '0') * 10 + (token[4] - '0');
        // "-0330" gives -(3 * 60 + 30) = -210 minutes.
        offset = (token[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
        zone = hours <= 23 && minutes <= 59 ? TZone::kKnown : TZone::kUnreadable;
      } else {
        zone = TZone::kUnreadable;
      }
      continue;
    }
    if (int32_t named = 0; ZoneOffset(token, &named)) {
      offset = named;
      zone = TZone::kKnown;
      continue;
    }
    const int32_t number = StrToIntDef(token, 0);
    // The first number from 1 to 31 is the day and any other positive number is the year: "1 Apr
    // 19" gives day 1 and 2019, a year of 99 gives 1999, and 119 gives 2019.
    if (number > 0 && number < 32 && day == 0) {
      day = number;
    } else if (number > 0) {
      year = static_cast<int>(static_cast<uint32_t>(number) & 0xFFFFu);
      if (year < 32) year += 2000;
      if (year < 1000) year += 1900;
    } else if (token.find(':') != token.rfind(':')) {
      const double clock = ClockTime(token);
      if (clock != 0) time = clock;
    } else if (token == "DST") {
      // "DST" as the only zone token therefore gives "+01:00"; after "-0000" it changes nothing.
      if (zone == TZone::kNone) zone = TZone::kKnown;
      // Held below a day's worth, so no repetition can overflow it; any
      // offset of a day or more is refused below anyway.
      if (zone == TZone::kKnown && offset < 24 * 60) offset += 60;
    } else if (const int m = MonthNumber(token); m > 0) {
      month = m;
    }
  }
  if (zone == TZone::kUnreadable || !DateExists(year, month, day)) return {};
  // DST on the largest zone of the table gives +14:00, still an offset.
  if (offset <= -24 * 60 || offset >= 24 * 60) return {};

  // time is a fraction of a day. Rounding to milliseconds first keeps 07:55:00 from becoming
  // 07:54:59 when the fraction is a hair too small; the division then drops the milliseconds.
  const int64_t seconds = std::llround(time * 86400000.0) / 1000;
  std::string out;
  AppendPadded(out, year, 4);
  out += '-';
  AppendPadded(out, month, 2);
  out += '-';
  AppendPadded(out, day, 2);
  out += 'T';
  AppendPadded(out, seconds / 3600, 2);
  out += ':';
  AppendPadded(out, seconds / 60 % 60, 2);
  out += ':';
  AppendPadded(out, seconds % 60, 2);
  if (zone != TZone::kKnown) return out + "-00:00";
  out += offset < 0 ? '-' : '+';
  // Hours and minutes are taken from the magnitude so that the sign is written once: -210 gives
  // "-03:30".
  const int32_t magnitude = offset < 0 ? -offset : offset;
  AppendPadded(out, magnitude / 60, 2);
  out += ':';
  AppendPadded(out, magnitude % 60, 2);
  return out;
}

}  // namespace mimesplit
