// The transfer decoders on arbitrary text. Properties: quoted-printable and
// Base64 output is never longer than the input, Base64 gives exactly three
// bytes per four alphabet characters (and round-trips through the encoder), a
// UU line yields exactly the bytes its first character announces and an XX
// line never more; and every decoder gives what a plain model of its rules,
// one character at a time, gives.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include <mimesplit/codec/codec.h>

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

// The plain models.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string ModelEscapes(std::string_view text, char e) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != e) {
      out += text[i++];
      continue;
    }
    if (text.size() - i - 1 < 2) break;
    const char a = text[i + 1], b = text[i + 2];
    if (a == '\n' || a == '\r') {
      i += 2;
      if (i < text.size() && text[i] == (a == '\n' ? '\r' : '\n')) ++i;
    } else if (HexValue(a) >= 0 && HexValue(b) >= 0) {
      out += static_cast<char>(HexValue(a) * 16 + HexValue(b));
      i += 3;
    } else {
      out += e;
      ++i;
    }
  }
  return out;
}

std::string ModelBase64(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int count = 0;
  for (char ch : text) {
    const std::size_t v = kBase64Alphabet.substr(0, 64).find(ch);
    if (v == std::string_view::npos) continue;
    acc = acc * 64 + static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(acc >> 16 & 255);
      out += static_cast<char>(acc >> 8 & 255);
      out += static_cast<char>(acc & 255);
      acc = 0;
      count = 0;
    }
  }
  if (count == 3) {
    out += static_cast<char>(acc >> 10 & 255);
    out += static_cast<char>(acc >> 2 & 255);
  } else if (count == 2) {
    out += static_cast<char>(acc >> 4 & 255);
  }
  return out;
}

std::string ModelGroups(std::string_view text, std::string_view alphabet) {
  auto value = [&](std::size_t i) -> uint32_t {
    if (i >= text.size()) return 64;
    const std::size_t at = alphabet.find(text[i]);
    return at == std::string_view::npos ? 0 : static_cast<uint32_t>(at);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const uint32_t w = value(i), x = value(i + 1), y = value(i + 2), z = value(i + 3);
    out += static_cast<char>((w % 64) * 4 + (x & 48) / 16);
    if (y == 64) continue;
    out += static_cast<char>((x % 16) * 16 + (y & 60) / 4);
    if (z == 64) continue;
    out += static_cast<char>((y % 4) * 64 + z % 64);
  }
  return out;
}

std::string ModelLine(std::string_view line, std::string_view alphabet, bool with_table) {
  const int n = Announced(line, alphabet);
  if (IsMarker(line, with_table) || n <= 0) return std::string();
  const std::size_t q = static_cast<std::size_t>(n) / 3, r = static_cast<std::size_t>(n) % 3;
  const std::size_t c = 4 * q + (r == 0 ? 0 : r + 1);
  std::string chars(line.substr(1, c));
  if (chars.empty()) return std::string();
  chars.resize(c, ' ');
  return ModelGroups(chars, alphabet);
}

void CheckLine(std::string_view line) {
  FUZZ_CHECK(UUDecodeLine(line) == ModelLine(line, kUUAlphabet, true), "the UU line model");
  FUZZ_CHECK(XXDecodeLine(line) == ModelLine(line, kXXAlphabet, false), "the XX line model");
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
  FUZZ_CHECK(qp == ModelEscapes(text, '='), "the quoted-printable model");
  FUZZ_CHECK(escaped == ModelEscapes(text, escape), "the escape model");

  std::string b64 = Base64Decode(text);
  FUZZ_CHECK(b64 == ModelBase64(text), "the Base64 model");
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
  FUZZ_CHECK(groups == ModelGroups(text, kUUAlphabet), "the group model");
  const std::string any_groups = DecodeGroups(text, alphabet);
  FUZZ_CHECK(any_groups.size() <= groups.size(),
             "groups never give more than three bytes per four characters");
  FUZZ_CHECK(any_groups == ModelGroups(text, alphabet), "the group model, any alphabet");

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
