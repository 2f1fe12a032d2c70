// ParseMailDate and its pieces on arbitrary text. A TMimeError for a date
// that does not exist is an expected outcome; anything else thrown, or a
// value that is not a finite number, is a finding. The local offset is fixed so
// that a replay gives the same result on any machine.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "text/error.h"
#include "text/mail_date.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mimesplit::platform::SetUtcOffsetForTesting(60);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace mimesplit;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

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
