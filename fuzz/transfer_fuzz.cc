// The transfer decoders on arbitrary text. Properties: quoted-printable and
// Base64 output is never longer than the input, Base64 gives exactly three
// bytes per four alphabet characters (and round-trips through the encoder), a
// UU line yields exactly the bytes its first character announces and an XX
// line never more.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace mimesplit;

// Bytes that a last incomplete group of 0 to 3 values gives: Base64 drops a
// lone value, the group decoder always gives a first byte.
constexpr std::array<std::size_t, 4> kBase64TailBytes = {0, 0, 1, 2};
constexpr std::array<std::size_t, 4> kGroupTailBytes = {0, 1, 1, 2};

std::size_t Base64ValueCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if (kBase64Alphabet.substr(0, 64).find(c) != std::string_view::npos) ++count;
  return count;
}

std::string UpperTrimmed(std::string_view line) {
  std::size_t first = 0, last = line.size();
  while (first < last && static_cast<unsigned char>(line[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(line[last - 1]) <= 32) --last;
  std::string copy(line.substr(first, last - first));
  for (char& c : copy)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return copy;
}

bool IsMarker(std::string_view line, bool with_table) {
  std::string u = UpperTrimmed(line);
  return u.empty() || u.starts_with("BEGIN") || u.starts_with("END") ||
         (with_table && u.starts_with("TABLE"));
}

// The byte count the first character announces, -1 when it is not in the
// alphabet.
int Announced(std::string_view line, std::string_view alphabet) {
  if (line.empty()) return -1;
  std::size_t pos = alphabet.find(line[0]);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

void CheckLine(std::string_view line) {
  std::string uu = UUDecodeLine(line);
  int n = Announced(line, kUUAlphabet);
  if (IsMarker(line, true) || n <= 0 || line.size() < 2)
    FUZZ_CHECK(uu.empty(), "a UU line without data yields nothing");
  else
    FUZZ_CHECK(uu.size() == static_cast<std::size_t>(n), "a UU line yields what it announces");

  std::string xx = XXDecodeLine(line);
  int m = Announced(line, kXXAlphabet);
  if (IsMarker(line, false) || m <= 0 || line.size() < 2)
    FUZZ_CHECK(xx.empty(), "an XX line without data yields nothing");
  else
    FUZZ_CHECK(xx.size() <= static_cast<std::size_t>(m), "an XX line yields at most it announces");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const char escape = static_cast<char>(input.Byte());
  const std::string_view alphabet = input.ShortText(70);
  const std::string_view text = input.Rest();

  std::string qp = QPDecode(text);
  FUZZ_CHECK(qp.size() <= text.size(), "quoted-printable output is never longer");
  if (text.find('=') == std::string_view::npos)
    FUZZ_CHECK(qp == text, "quoted-printable without escapes is copied");
  std::string escaped = DecodeEscapes(text, escape);
  FUZZ_CHECK(escaped.size() <= text.size(), "escape decoding output is never longer");

  std::string b64 = Base64Decode(text);
  std::size_t values = Base64ValueCount(text);
  FUZZ_CHECK(b64.size() <= text.size(), "Base64 output is never longer");
  FUZZ_CHECK(b64.size() == values / 4 * 3 + kBase64TailBytes[values % 4],
             "Base64 gives three bytes per four values");
  std::string encoded = Base64Encode(text);
  FUZZ_CHECK(encoded.size() == (text.size() + 2) / 3 * 4, "Base64 encoding length");
  FUZZ_CHECK(Base64Decode(encoded) == text, "Base64 round trip");

  std::string groups = DecodeGroups(text, kUUAlphabet);
  FUZZ_CHECK(groups.size() == text.size() / 4 * 3 + kGroupTailBytes[text.size() % 4],
             "UU groups give three bytes per four characters");
  FUZZ_CHECK(DecodeGroups(text, alphabet).size() <= groups.size(),
             "groups never give more than three bytes per four characters");

  CheckLine(text);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    CheckLine(text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
