#include <cstdint>

#include <mimesplit/text/iso_date.h>

namespace mimesplit {
namespace {

void AppendPadded(std::string& out, int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width)
    out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

// The sender's offset, when the Date gives one: *known is false for "-0000",
// no zone or a name outside the table. False when fields name no moment.
bool ReadOffset(const TMailDateFields& fields, bool* known, int64_t* offset) {
  if (!DateExists(fields.Year, fields.Month, fields.Day)) return false;
  // Each "DST" adds an hour to the zone reached, UTC's when there is none
  // yet; not to "-0000", whose offset stays unknown.
  *known = false;
  *offset = 0;
  switch (fields.Zone) {
    case TMailZone::kOther:
      return false;
    case TMailZone::kUnknown:
      break;
    case TMailZone::kNone:
      *known = fields.DstCount > 0;
      break;
    case TMailZone::kNumeric:
    case TMailZone::kNamed:
      *known = true;
      *offset = fields.ZoneMinutes;
      break;
  }
  if (*known) {
    // 64 bits hold any count; an offset of a whole day or more is none.
    *offset += 60 * static_cast<int64_t>(fields.DstCount);
    if (*offset <= -24 * 60 || *offset >= 24 * 60) return false;
  }
  return true;
}

}  // namespace

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and
// back (the era arithmetic of Howard Hinnant's chrono date algorithms).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

namespace {

void AppendDateTime(std::string& out, int64_t year, int64_t month, int64_t day, int64_t seconds) {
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
}

}  // namespace

std::string IsoMailDate(const TMailDateFields& fields) {
  bool known;
  int64_t offset;
  if (!ReadOffset(fields, &known, &offset)) return {};
  std::string out;
  AppendDateTime(out, fields.Year, fields.Month, fields.Day, fields.Milliseconds / 1000);
  if (!known) return out + "-00:00";
  out += offset < 0 ? '-' : '+';
  const int64_t magnitude = offset < 0 ? -offset : offset;
  AppendPadded(out, magnitude / 60, 2);
  out += ':';
  AppendPadded(out, magnitude % 60, 2);
  return out;
}

std::string UtcMailDate(const TMailDateFields& fields) {
  bool known;
  int64_t offset;
  if (!ReadOffset(fields, &known, &offset)) return {};
  // An unknown offset leaves the time as UTC, as IsoMailDate's "-00:00" says.
  const int64_t moment = DaysFromCivil(fields.Year, fields.Month, fields.Day) * 86400 +
                         fields.Milliseconds / 1000 - offset * 60;
  const int64_t days = moment >= 0 ? moment / 86400 : -((-moment + 86399) / 86400);
  int64_t year, month, day;
  CivilFromDays(days, &year, &month, &day);
  if (year > 9999) return {};
  std::string out;
  AppendDateTime(out, year, month, day, moment - days * 86400);
  return out + "Z";
}

std::string UtcMailDate(std::string_view text) { return UtcMailDate(ReadMailDate(text)); }

std::string IsoMailDate(std::string_view text) { return IsoMailDate(ReadMailDate(text)); }

}  // namespace mimesplit
