// DecodeEncodedWords on arbitrary header values into every target set (the
// first input byte chooses it). Properties: a value without "=?" comes back
// unchanged, and every end FindEncodedWordEnd gives is the "?" of a "?="
// after the opening "=?" with at least three "?" from there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "mime/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace mimesplit;
  fuzz::TInput input(data, size);
  const TCharsetId target = input.Charset();
  const std::string_view value = input.Rest();

  const std::string decoded = DecodeEncodedWords(value, target);
  if (value.find("=?") == std::string_view::npos)
    FUZZ_CHECK(decoded == value, "a value without encoded words is unchanged");

  // Every opening up to a bound, so a value of many openings stays linear.
  std::size_t checked = 0;
  for (std::size_t at = value.find("=?"); at != std::string_view::npos && checked < 64;
       at = value.find("=?", at + 1), ++checked) {
    const std::size_t start = at + 1;
    const std::size_t end = FindEncodedWordEnd(value, start);
    if (end == 0) continue;
    FUZZ_CHECK(end >= start + 2 && end < value.size(), "the end lies inside the text");
    FUZZ_CHECK(value[end - 1] == '?' && value[end] == '=', "the end is the ? of a ?=");
    std::size_t marks = 0;
    for (std::size_t i = start + 1; i < end; ++i)
      if (value[i] == '?') ++marks;
    FUZZ_CHECK(marks >= 3, "an encoded word has three ? after its opening");
  }
  return 0;
}
