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

}  // namespace

std::string IsoMailDate(const TMailDateFields& fields) {
  if (!DateExists(fields.Year, fields.Month, fields.Day)) return {};
  // The sender's offset, when the Date gives one. Each "DST" adds an hour to
  // the zone reached, UTC's when there is none yet; not to "-0000", whose
  // offset stays unknown.
  bool known = false;
  int64_t offset = 0;
  switch (fields.Zone) {
    case TMailZone::kOther:
      return {};
    case TMailZone::kUnknown:
      break;
    case TMailZone::kNone:
      known = fields.DstCount > 0;
      break;
    case TMailZone::kNumeric:
    case TMailZone::kNamed:
      known = true;
      offset = fields.ZoneMinutes;
      break;
  }
  if (known) {
    // 64 bits hold any count; an offset of a whole day or more is none.
    offset += 60 * static_cast<int64_t>(fields.DstCount);
    if (offset <= -24 * 60 || offset >= 24 * 60) return {};
  }

  const int32_t seconds = fields.Milliseconds / 1000;
  std::string out;
  AppendPadded(out, fields.Year, 4);
  out += '-';
  AppendPadded(out, fields.Month, 2);
  out += '-';
  AppendPadded(out, fields.Day, 2);
  out += 'T';
  AppendPadded(out, seconds / 3600, 2);
  out += ':';
  AppendPadded(out, seconds / 60 % 60, 2);
  out += ':';
  AppendPadded(out, seconds % 60, 2);
  if (!known) return out + "-00:00";
  out += offset < 0 ? '-' : '+';
  const int64_t magnitude = offset < 0 ? -offset : offset;
  AppendPadded(out, magnitude / 60, 2);
  out += ':';
  AppendPadded(out, magnitude % 60, 2);
  return out;
}

std::string IsoMailDate(std::string_view text) { return IsoMailDate(ReadMailDate(text)); }

}  // namespace mimesplit
