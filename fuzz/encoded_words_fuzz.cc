// DecodeEncodedWords on arbitrary header values into every target set (the
// first input byte chooses it). Properties: a value without "=?" comes back
// unchanged, every end FindEncodedWordEnd gives is the "?" of a "?=" after
// the opening "=?" with at least three "?" from there, and both give what a
// plain model of the word rules gives (built on the library's codecs and
// conversion, which are fuzzed on their own).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include <mimesplit/charset/convert.h>
#include <mimesplit/codec/codec.h>
#include <mimesplit/mime/encoded_words.h>

namespace {

using namespace mimesplit;

// start and the result are 1-based.
std::size_t ModelFindEnd(std::string_view text, std::size_t start) {
  std::size_t marks = 0;
  for (std::size_t i = start + 2; i < text.size(); ++i) {
    if (text[i - 1] != '?') continue;
    if (++marks >= 3 && text[i] == '=') return i;
  }
  return 0;
}

std::string ModelDecode(std::string_view value, TCharsetId target) {
  std::string result;
  std::string_view rest = value;
  std::size_t at = rest.find("=?");
  std::size_t end = at == std::string_view::npos ? 0 : ModelFindEnd(rest, at + 1);
  while (at != std::string_view::npos && end != 0) {
    const std::string_view before = rest.substr(0, at);
    for (char c : before)
      if (static_cast<unsigned char>(c) > 32) {
        result += before;
        break;
      }
    const std::string_view word = rest.substr(at, end + 1 - at);
    rest.remove_prefix(end + 1);
    const std::string_view inner = word.substr(2, word.size() - 4);
    const std::size_t mark = inner.find('?');
    const TCharsetId source = CharsetFromName(inner.substr(0, mark));
    const char letter = mark + 2 < inner.size() && inner[mark + 2] == '?' ? inner[mark + 1] : 0;
    const std::string_view encoded = letter ? inner.substr(mark + 3) : std::string_view();
    if (letter == 'B' || letter == 'b') {
      result += ConvertCharset(Base64Decode(encoded), source, target);
    } else if (letter == 'Q' || letter == 'q') {
      std::string spaced(encoded);
      for (char& c : spaced)
        if (c == '_') c = ' ';
      result += ConvertCharset(QPDecode(spaced), source, target);
    } else {
      result += word;
    }
    at = rest.find("=?");
    end = at == std::string_view::npos ? 0 : ModelFindEnd(rest, at + 1);
  }
  return result.append(rest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const TCharsetId target = input.Charset();
  const std::string_view value = input.Rest();

  const std::string decoded = DecodeEncodedWords(value, target);
  FUZZ_CHECK(decoded == ModelDecode(value, target), "the encoded-word model");
  if (value.find("=?") == std::string_view::npos)
    FUZZ_CHECK(decoded == value, "a value without encoded words is unchanged");

  // Every opening up to a bound, so a value of many openings stays linear.
  std::size_t checked = 0;
  for (std::size_t at = value.find("=?"); at != std::string_view::npos && checked < 64;
       at = value.find("=?", at + 1), ++checked) {
    const std::size_t start = at + 1;
    const std::size_t end = FindEncodedWordEnd(value, start);
    FUZZ_CHECK(end == ModelFindEnd(value, start), "the word-end model");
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
