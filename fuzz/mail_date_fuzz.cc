// ParseMailDate and its pieces on arbitrary text. A TMimeError for a date
// that does not exist is an expected outcome; anything else thrown, or a
// value that is not a finite number, is a finding. Besides, the first bytes
// spell a well-formed RFC 822 date whose value is computed independently
// (days from the civil calendar, the zone moved to local time). The local
// offset is fixed so that a replay gives the same result on any machine.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/mail_date.h>

namespace {

constexpr int32_t kLocalOffset = 60;

// Days since 1 January 1970 of a Gregorian date (the civil-calendar count).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CheckWellFormed(const uint8_t* data, std::size_t size) {
  if (size < 8) return;
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int year = 1000 + (data[0] | data[1] << 8) % 9000;
  const int month = 1 + data[2] % 12, day = 1 + data[3] % 28;
  const int hour = data[4] % 24, minute = data[5] % 60, second = data[6] % 60;
  const int zone_minutes = (data[7] % 24) * 60 + (data[7] * 7) % 60;
  const int zone = data[7] & 0x80 ? -zone_minutes : zone_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "Tue, %d %s %04d %02d:%02d:%02d %c%02d%02d", day,
                kMonths[month - 1], year, hour, minute, second, zone < 0 ? '-' : '+',
                zone_minutes / 60, zone_minutes % 60);
  const double expected = double(DaysFromCivil(year, month, day) - DaysFromCivil(1899, 12, 30)) +
                          (hour * 3600.0 + minute * 60.0 + second) / 86400.0 -
                          (zone - kLocalOffset) / 1440.0;
  FUZZ_CHECK(std::fabs(mimesplit::ParseMailDate(text) - expected) < 1e-6,
             "a well-formed date gives its moment in local time");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mimesplit::platform::SetUtcOffsetForTesting(kLocalOffset);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace mimesplit;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckWellFormed(data, size);

  try {
    const double value = ParseMailDate(text);
    // No range beyond this: a zone may be any 32-bit count of minutes (a
    // short signed token takes the number before it, "DST" adds an hour).
    FUZZ_CHECK(std::isfinite(value), "a date is a finite number");
    if (text.empty()) FUZZ_CHECK(value == 0, "an empty text gives 0");
  } catch (const TMimeError&) {
    FUZZ_CHECK(!text.empty(), "an empty text is no error");
  }

  const double time = ClockTime(text);
  FUZZ_CHECK(time >= 0 && time < 1, "a time of day is a fraction of a day");
  const int month = MonthNumber(text);
  FUZZ_CHECK(month >= 0 && month <= 12, "a month number is 0 to 12");
  if (month > 0) FUZZ_CHECK(text.size() == 3, "only a three-letter name is a month");
  int32_t offset = 12345;
  const bool zone = ZoneOffset(text, &offset);
  if (!zone) FUZZ_CHECK(offset == 12345, "a word that is no zone leaves the offset");
  if (zone && offset != 12345)
    FUZZ_CHECK(offset > -100 * 60 - 100 && offset < 100 * 60 + 100, "an offset of two digits");
  return 0;
}
