#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/codec/codec.h>

namespace mimesplit {

namespace {

constexpr uint8_t kNoValue = 64;

constexpr TBase64Table MakeStandardBase64Table() {
  TBase64Table t{};
  for (auto& v : t) v = kNoValue;
  for (std::size_t i = 0; i < 64; ++i) {
    t[static_cast<unsigned char>(kBase64Alphabet[i]) - 33] = static_cast<uint8_t>(i);
  }
  return t;
}
constexpr TBase64Table kStandardBase64Table = MakeStandardBase64Table();

// The reverse table spread over all 256 byte values, once per place in a
// group with the value already shifted there, so a group is four lookups
// and an or. Bytes outside 33..127 and values of 64 or more carry
// kNoValueBit, which no sum of shifted values reaches.
constexpr uint32_t kNoValueBit = uint32_t{1} << 24;
struct TBase64Lookup {
  std::array<std::array<uint32_t, 256>, 4> shifted{};
};
constexpr TBase64Lookup MakeBase64Lookup(const TBase64Table& table) {
  TBase64Lookup t{};
  for (std::size_t c = 0; c < 256; ++c) {
    const uint32_t value = (c >= 33 && c <= 127) ? table[c - 33] : kNoValue;
    for (int place = 0; place < 4; ++place) {
      t.shifted[place][c] = value >= 64 ? kNoValueBit : value << (6 * (3 - place));
    }
  }
  return t;
}
constexpr TBase64Lookup kStandardBase64Lookup = MakeBase64Lookup(kStandardBase64Table);

// Values of an encoding alphabet by byte: the first position of the byte in
// the alphabet, or 0 for a byte it lacks (present tells the two apart).
// Positions are kept whole, since a long alphabet may hold more than 256.
struct TAlphabetValues {
  std::array<uint16_t, 256> value{};
  std::array<bool, 256> present{};
};
constexpr TAlphabetValues MakeAlphabetValues(std::string_view alphabet) {
  TAlphabetValues t{};
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    const auto c = static_cast<unsigned char>(alphabet[i]);
    if (t.present[c]) continue;
    t.present[c] = true;
    t.value[c] = i < 0xFFFF ? static_cast<uint16_t>(i) : uint16_t{0xFFFF};
  }
  return t;
}
constexpr TAlphabetValues kUUValues = MakeAlphabetValues(kUUAlphabet);
constexpr TAlphabetValues kXXValues = MakeAlphabetValues(kXXAlphabet);

// Decodes the groups of total characters of which the first avail stand at
// text; positions from avail to total read as blanks, positions beyond total
// as 64. Writes at most total bytes to out and returns their number.
std::size_t DecodeGroupsInto(const char* text, std::size_t avail, std::size_t total,
                             const TAlphabetValues& values, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  const unsigned blank = values.value[' '];
  auto at = [&](std::size_t k) -> unsigned {
    if (k < avail) return values.value[in[k]];
    return k < total ? blank : 64u;
  };
  char* o = out;
  std::size_t k = 0;
  // Whole groups inside the text need no end tests.
  for (; k + 4 <= avail; k += 4) {
    const unsigned w = values.value[in[k]];
    const unsigned x = values.value[in[k + 1]];
    const unsigned y = values.value[in[k + 2]];
    const unsigned z = values.value[in[k + 3]];
    *o++ = static_cast<char>((w % 64) * 4 + (x & 48) / 16);
    if (y == 64) continue;
    *o++ = static_cast<char>((x % 16) * 16 + (y & 60) / 4);
    if (z == 64) continue;
    *o++ = static_cast<char>((y % 4) * 64 + z % 64);
  }
  for (; k < total; k += 4) {
    const unsigned w = at(k), x = at(k + 1), y = at(k + 2), z = at(k + 3);
    *o++ = static_cast<char>((w % 64) * 4 + (x & 48) / 16);
    if (y == 64) continue;
    *o++ = static_cast<char>((x % 16) * 16 + (y & 60) / 4);
    if (z == 64) continue;
    *o++ = static_cast<char>((y % 4) * 64 + z % 64);
  }
  return static_cast<std::size_t>(o - out);
}

// The shared body of the two line decoders once the marker test is done: the
// first character announces the byte count, the following ones carry them.
std::string DecodeCountedLine(std::string_view line, const TAlphabetValues& values) {
  const auto first = static_cast<unsigned char>(line[0]);
  if (!values.present[first]) return {};
  const std::size_t n = values.value[first];
  static constexpr std::size_t kTail[3] = {0, 2, 3};
  const std::size_t count = 4 * (n / 3) + kTail[n % 3];
  const std::size_t avail = std::min(count, line.size() - 1);
  if (avail == 0) return {};
  std::string out(count, '\0');
  out.resize(DecodeGroupsInto(line.data() + 1, avail, count, values, out.data()));
  return out;
}

// With whole false, an incomplete last group gives nothing and the result is
// where its first value stands (n when every group is complete); with whole
// true it gives its bytes, and the result is n.
std::size_t Base64DecodeValues(std::string_view text, const TBase64Lookup& lookup, std::string& out,
                               bool whole = true) {
  // Three bytes per four letters at most: a quarter of the input is never
  // touched (and never zero-filled) on a body of many megabytes.
  out.resize(text.size() / 4 * 3 + 2);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  uint32_t acc = 0;
  unsigned count = 0;
  std::size_t i = 0;
  std::size_t group_start = n;
  while (i < n) {
    // Between groups, runs of four characters that all carry values make
    // whole groups at once; anything else goes one character at a time.
    if (count == 0) {
      for (; i + 4 <= n; i += 4) {
        const uint32_t v = lookup.shifted[0][in[i]] | lookup.shifted[1][in[i + 1]] |
                           lookup.shifted[2][in[i + 2]] | lookup.shifted[3][in[i + 3]];
        if (v & kNoValueBit) break;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
      }
      if (i == n) break;
    }
    const uint32_t v = lookup.shifted[3][in[i++]];
    if (v & kNoValueBit) continue;
    if (count == 0) group_start = i - 1;
    acc = acc << 6 | v;
    if (++count == 4) {
      o[0] = static_cast<unsigned char>(acc >> 16);
      o[1] = static_cast<unsigned char>(acc >> 8);
      o[2] = static_cast<unsigned char>(acc);
      o += 3;
      acc = 0;
      count = 0;
    }
  }
  std::size_t end = n;
  if (count != 0 && !whole) {
    end = group_start;
  } else if (count == 3) {
    o[0] = static_cast<unsigned char>(acc >> 10);
    o[1] = static_cast<unsigned char>(acc >> 2);
    o += 2;
  } else if (count == 2) {
    *o++ = static_cast<unsigned char>(acc >> 4);
  }
  out.resize(static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
  return end;
}

}  // namespace

const TBase64Table& StandardBase64Table() { return kStandardBase64Table; }

namespace {

void DecodeEscapesInto(std::string_view text, char escape, std::string& out) {
  out.resize(text.size());
  const char* in = text.data();
  const std::size_t n = text.size();
  char* o = out.data();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
#if defined(__SSE2__)
    // Escapes stand a few bytes apart in accented text, too close for a
    // memchr and a memcpy per stretch. Sixteen bytes are stored whole and the
    // output advances only to the escape; the output never runs ahead of the
    // input, so the store stays inside the buffer.
    const __m128i wanted = _mm_set1_epi8(escape);
    for (;;) {
      if (n - j < 16) {
        const void* hit = std::memchr(in + j, static_cast<unsigned char>(escape), n - j);
        const std::size_t k =
            hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - in) : n;
        std::memcpy(o, in + j, k - j);
        o += k - j;
        j = k;
        break;
      }
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
      if (mask != 0) {
        const auto k = static_cast<std::size_t>(std::countr_zero(mask));
        o += k;
        j += k;
        break;
      }
      o += 16;
      j += 16;
    }
#else
    const void* hit = std::memchr(in + i, static_cast<unsigned char>(escape), n - i);
    j = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - in) : n;
    std::memcpy(o, in + i, j - i);
    o += j - i;
#endif
    if (j == n) break;
    // An escape without two characters after it is a cut-off end: drop it.
    if (n - j - 1 < 2) break;
    const char next = in[j + 1];
    if (next == '\n' || next == '\r') {
      // A soft line break, whichever of CR LF, LF CR, CR or LF ends the line.
      const char other = next == '\n' ? '\r' : '\n';
      i = j + 2;
      if (in[i] == other) ++i;
      continue;
    }
    const int high = ascii::HexValue(next);
    const int low = ascii::HexValue(in[j + 2]);
    if ((high | low) >= 0) {
      *o++ = static_cast<char>(high << 4 | low);
      i = j + 3;
    } else {
      // Not an escape after all: keep the character and read on after it, so
      // a following escape character is seen.
      *o++ = escape;
      i = j + 1;
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

}  // namespace

std::string DecodeEscapes(std::string_view text, char escape) {
  std::string out;
  DecodeEscapesInto(text, escape, out);
  return out;
}

std::string QPDecode(std::string_view text) { return DecodeEscapes(text, '='); }

void QPDecodeInto(std::string_view text, std::string& out) { DecodeEscapesInto(text, '=', out); }

std::string Base64DecodeWith(std::string_view text, const TBase64Table& table) {
  std::string out;
  if (&table == &kStandardBase64Table) {
    Base64DecodeValues(text, kStandardBase64Lookup, out);
  } else {
    Base64DecodeValues(text, MakeBase64Lookup(table), out);
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  Base64DecodeValues(text, kStandardBase64Lookup, out);
  return out;
}

void Base64DecodeInto(std::string_view text, std::string& out) {
  Base64DecodeValues(text, kStandardBase64Lookup, out);
}

std::size_t Base64DecodeGroupsInto(std::string_view text, std::string& out) {
  return Base64DecodeValues(text, kStandardBase64Lookup, out, false);
}

std::string Base64EncodeWith(std::string_view bytes, std::string_view alphabet) {
  char digits[65];
  for (std::size_t i = 0; i < 65; ++i) {
    digits[i] = i < alphabet.size() ? alphabet[i] : kBase64Alphabet[i];
  }
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out(4 * ((n + 2) / 3), '\0');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    o[0] = digits[v >> 18];
    o[1] = digits[(v >> 12) & 63];
    o[2] = digits[(v >> 6) & 63];
    o[3] = digits[v & 63];
    o += 4;
  }
  if (n - i == 1) {
    o[0] = digits[in[i] >> 2];
    o[1] = digits[(in[i] & 3) << 4];
    o[2] = digits[64];
    o[3] = digits[64];
  } else if (n - i == 2) {
    o[0] = digits[in[i] >> 2];
    o[1] = digits[(in[i] & 3) << 4 | in[i + 1] >> 4];
    o[2] = digits[(in[i + 1] & 15) << 2];
    o[3] = digits[64];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  return Base64EncodeWith(bytes, kBase64Alphabet);
}

std::string DecodeGroups(std::string_view text, std::string_view alphabet) {
  std::string out(text.size(), '\0');
  auto decode = [&](const TAlphabetValues& values) {
    out.resize(DecodeGroupsInto(text.data(), text.size(), text.size(), values, out.data()));
  };
  if (alphabet == kUUAlphabet) {
    decode(kUUValues);
  } else if (alphabet == kXXAlphabet) {
    decode(kXXValues);
  } else {
    decode(MakeAlphabetValues(alphabet));
  }
  return out;
}

std::string UUDecodeLine(std::string_view line) {
  const std::string_view t = ascii::Trim(line);
  if (t.empty() || ascii::StartsWithUpper(t, "BEGIN") || ascii::StartsWithUpper(t, "END") ||
      ascii::StartsWithUpper(t, "TABLE")) {
    return {};
  }
  return DecodeCountedLine(line, kUUValues);
}

std::string XXDecodeLine(std::string_view line) {
  const std::string_view t = ascii::Trim(line);
  if (t.empty() || ascii::StartsWithUpper(t, "BEGIN") || ascii::StartsWithUpper(t, "END"))
    return {};
  return DecodeCountedLine(line, kXXValues);
}

}  // namespace mimesplit
