// The streams the conversion is built from: a reader turns a source text
// into 32-bit units (b1 | b2 << 8 | b3 << 16 | b4 << 24) and hands each to a
// writer, which writes it straight into an output sized once. No unit text is
// built between the two, so UTF-8 to a single-byte set is one pass over the
// input, and the results are those of the unit steps of units.h. Internal to
// the charset module (not installed).
//
// A writer has Put(unit), PutAscii(p, n) for n bytes below 0x80, and
// PutAsciiPrefix(p, n), the same where 8 bytes may be read from p (n is at
// most 8), so that a writer may copy the whole 8-byte word and keep n bytes.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <mimesplit/charset/code_tables.h>
#include <mimesplit/charset/internal/table_cache.h>
#include <mimesplit/charset/internal/units.h>
#include <mimesplit/charset/utf7.h>
#include <mimesplit/charset/utf8.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit::unit_streams {
// Internal linkage on purpose: each source of the module that includes this
// gets copies of its own, which the compiler inlines into the conversion
// that calls them, writer state in registers. As inline functions of external
// linkage they stayed out of line, and UTF-7 to ISO 8859-1 ran about 7%
// slower.
namespace {

// The bytes of text as the unsigned values every table is indexed by.
inline const uint8_t* BytesOf(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// The top bit of each byte of a 64-bit word: a word ANDed with it is 0 when
// all eight bytes are below 0x80.
inline constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Hands the bytes below 0x80 from p on to out, eight at a time while there
// are eight, and returns where the first other byte (or the end) is.
template <class Writer>
const uint8_t* PassAscii(const uint8_t* p, const uint8_t* end, Writer& out) {
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    const uint64_t high = word & kHighBits;
    // The first byte >= 0x80 holds the lowest set bit of a little-endian load.
    const int skipped = std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                   : std::countl_zero(high);
    const std::size_t n = static_cast<std::size_t>(skipped) / 8;
    out.PutAsciiPrefix(p, n);
    p += n;
    if (n < 8) return p;
  }
  const uint8_t* start = p;
  while (p < end && *p < 0x80) ++p;
  out.PutAscii(start, static_cast<std::size_t>(p - start));
  return p;
}

// The 32-bit unit of an expanded UTF-8 sequence. The value is a signed 32-bit
// integer; a negative one is kept as its remainder and quotient by 65536
// (both truncated toward zero), each as a 16-bit half. For values below 2^31
// that is the value itself.
inline uint32_t UnitOfSequence(uint32_t value) {
  const int32_t v = static_cast<int32_t>(value);
  if (v >= 0) return value;
  const uint32_t low = static_cast<uint16_t>(static_cast<int16_t>(v % 65536));
  const uint32_t high = static_cast<uint16_t>(static_cast<int16_t>(v / 65536));
  return low | high << 16;
}

// 6-bit value of a base64 letter, or -1.
inline constexpr std::array<int8_t, 256> kBase64Value = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 26; ++i) {
    values['A' + i] = static_cast<int8_t>(i);
    values['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(52 + i);
  values['+'] = 62;
  values['/'] = 63;
  return values;
}();

// The 16-bit code a target writes for a unit: the unit itself up to 0xFFFF,
// "_" for every value above, which no target can hold.
inline uint16_t CodeOrReplacement(uint32_t unit) {
  return unit >> 16 ? kReplacement : static_cast<uint16_t>(unit);
}

// ---------------------------------------------------------------------------
// Writers. Each owns an output of a size fixed up front (a bound on what it
// can write) and cuts it to the bytes written at the end.

// Eight bytes of slack past the bound let a writer store a whole 8-byte word
// of which it keeps only the first bytes.
class TOutput {
 public:
  explicit TOutput(std::size_t bound) {
    platform::ReserveLarge(text_, bound + 8);
    text_.resize(bound + 8);
    at_ = text_.data();
  }
  std::string Finish() {
    text_.resize(static_cast<std::size_t>(at_ - text_.data()));
    return std::move(text_);
  }

 protected:
  void PutByte(unsigned value) { *at_++ = static_cast<char>(value); }
  void Copy(const uint8_t* p, std::size_t n) {
    if (n) std::memcpy(at_, p, n);
    at_ += n;
  }
  // The first n (at most 8) of the 8 bytes at p, by one 8-byte store.
  void CopyPrefixOfWord(const uint8_t* p, std::size_t n) {
    std::memcpy(at_, p, 8);
    at_ += n;
  }

 private:
  std::string text_;
  char* at_;
};

class TSingleWriter : public TOutput {
 public:
  TSingleWriter(std::size_t bound, TCharsetId target)
      : TOutput(bound), reverse_(ReverseMapOf(target)) {}
  void Put(uint32_t unit) { PutByte(reverse_[CodeOrReplacement(unit)]); }
  void PutAscii(const uint8_t* p, std::size_t n) { Copy(p, n); }
  void PutAsciiPrefix(const uint8_t* p, std::size_t n) { CopyPrefixOfWord(p, n); }

 private:
  const uint8_t* reverse_;
};

// A single-byte writer into the text being read: it writes one byte per unit
// and every unit takes at least one byte, so it never overtakes the reader.
class TInPlaceSingleWriter {
 public:
  TInPlaceSingleWriter(char* start, TCharsetId target)
      : at_(start), reverse_(ReverseMapOf(target)) {}
  void Put(uint32_t unit) { *at_++ = static_cast<char>(reverse_[CodeOrReplacement(unit)]); }
  void PutAscii(const uint8_t* p, std::size_t n) {
    if (n && reinterpret_cast<const char*>(p) != at_) std::memmove(at_, p, n);
    at_ += n;
  }
  // Called with a whole word readable at p. Once the writer trails the
  // reader by a word or more, the word is stored whole: the bytes past n
  // land on input already read and are overwritten later. Accented text
  // gets there within a line, and a memmove per word costs more than the
  // bytes it moves.
  void PutAsciiPrefix(const uint8_t* p, std::size_t n) {
    if (reinterpret_cast<const char*>(p) - at_ >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      std::memcpy(at_, &word, 8);
      at_ += n;
      return;
    }
    PutAscii(p, n);
  }
  char* At() const { return at_; }

 private:
  char* at_;
  const uint8_t* reverse_;
};

// Raw units of 2 or 4 bytes; Checked applies the "_" rule of the engine,
// otherwise the units are written as they come (the expansion functions).
template <int kWidth, bool kChecked>
class TUnitWriter : public TOutput {
 public:
  explicit TUnitWriter(std::size_t bound) : TOutput(bound) {}
  void Put(uint32_t unit) {
    if (kChecked) unit = CodeOrReplacement(unit);
    PutByte(unit & 0xFF);
    PutByte(unit >> 8 & 0xFF);
    if (kWidth == 4) {
      PutByte(unit >> 16 & 0xFF);
      PutByte(unit >> 24);
    }
  }
  void PutAscii(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Put(p[i]);
  }
  void PutAsciiPrefix(const uint8_t* p, std::size_t n) { PutAscii(p, n); }
};

class TUtf8Writer : public TOutput {
 public:
  using TOutput::TOutput;
  void Put(uint32_t unit) { PutCode(CodeOrReplacement(unit)); }
  void PutCode(uint16_t code) {
    if (code < 0x80) {
      PutByte(code);
    } else if (code < 0x800) {
      PutByte(0xC0 | code >> 6);
      PutByte(0x80 | (code & 0x3F));
    } else {
      PutByte(0xE0 | code >> 12);
      PutByte(0x80 | (code >> 6 & 0x3F));
      PutByte(0x80 | (code & 0x3F));
    }
  }
  void PutAscii(const uint8_t* p, std::size_t n) { Copy(p, n); }
  void PutAsciiPrefix(const uint8_t* p, std::size_t n) { CopyPrefixOfWord(p, n); }
};

// A run of k units takes 2 + ceil(16k / 6) <= 5k bytes, a direct unit at most
// 2 ("+-"), so 5 bytes per unit bound the output.
class TUtf7Writer : public TOutput {
 public:
  using TOutput::TOutput;
  void Put(uint32_t unit) { PutCode(CodeOrReplacement(unit)); }
  void PutCode(uint16_t code) {
    if (code < 0x80) {
      PutDirect(static_cast<uint8_t>(code));
      return;
    }
    run_.Put(code, [this](uint8_t b) { PutByte(b); });
  }
  void PutAscii(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) PutDirect(p[i]);
  }
  void PutAsciiPrefix(const uint8_t* p, std::size_t n) { PutAscii(p, n); }
  std::string Finish() {
    CloseRun();
    return TOutput::Finish();
  }

 private:
  void PutDirect(uint8_t byte) {
    CloseRun();
    PutByte(byte);
    if (byte == '+') PutByte('-');
  }
  void CloseRun() {
    run_.Close([this](uint8_t b) { PutByte(b); });
  }

  TUtf7Run run_;
};

// ---------------------------------------------------------------------------
// Readers: each hands the units of the text, in order, to a writer.

template <class Writer>
void ReadSingle(std::string_view text, TCharsetId source, const TSubstitutionList& list,
                Writer& out) {
  const TUpperHalf& table = *UpperHalfOf(source);
  const bool substitute = HasPair(list);
  const uint8_t* p = BytesOf(text);
  const uint8_t* end = p + text.size();
  while (p < end) {
    p = PassAscii(p, end, out);
    for (; p < end && *p >= 0x80; ++p) {
      uint16_t code = table[*p - 0x80];
      out.Put(substitute ? SubstituteCode(code, list) : code);
    }
  }
}

// An incomplete last unit is dropped: no whole unit is left to read there.
template <int kWidth, class Writer>
void ReadUcs(std::string_view text, Writer& out) {
  const uint8_t* p = BytesOf(text);
  for (std::size_t n = text.size() / kWidth; n > 0; --n, p += kWidth) {
    uint32_t unit = p[0] | static_cast<uint32_t>(p[1]) << 8;
    if (kWidth == 4) unit |= static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    out.Put(unit);
  }
}

template <class Writer>
void ReadUtf8(std::string_view text, Writer& out) {
  const uint8_t* p = BytesOf(text);
  const uint8_t* end = p + text.size();
  while (p < end) {
    p = PassAscii(p, end, out);
    while (p < end && *p >= 0x80) {
      // Unsigned arithmetic wraps like the signed 32-bit value it stands for.
      const TUtf8Sequence sequence = ReadUtf8Lenient(
          std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), 0);
      p += sequence.Length;
      out.Put(UnitOfSequence(sequence.Code));
    }
  }
}

template <class Writer>
void ReadUtf7(std::string_view text, Writer& out) {
  const uint8_t* p = BytesOf(text);
  const uint8_t* end = p + text.size();
  while (p < end) {
    if (*p != '+') {
      const uint8_t* start = p;
      while (p < end && *p != '+' && *p < 0x80) ++p;
      out.PutAscii(start, static_cast<std::size_t>(p - start));
      for (; p < end && *p >= 0x80; ++p) out.Put(*p);
      continue;
    }
    const uint8_t* letters = ++p;
    while (p < end && kBase64Value[*p] >= 0) ++p;
    const std::size_t count = static_cast<std::size_t>(p - letters);
    const bool dash = p < end && *p == '-';
    // Base64 of count letters decodes to floor(6 * count / 8) bytes.
    const std::size_t decoded = count * 6 / 8;
    if (count == 0) {
      out.Put('+');
    } else if (decoded % 2 != 0) {
      out.Put('+');
      out.PutAscii(letters, count);
    } else {
      uint32_t bits = 0;
      int held = 0;
      for (const uint8_t* q = letters; q < p; ++q) {
        bits = bits << 6 | static_cast<uint32_t>(kBase64Value[*q]);
        held += 6;
        if (held >= 16) {
          held -= 16;
          out.Put(bits >> held & 0xFFFF);
        }
        bits &= (1u << held) - 1;
      }
    }
    if (dash) ++p;
  }
}

}  // namespace
}  // namespace mimesplit::unit_streams
