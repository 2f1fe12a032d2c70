#include "charset/convert.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include "charset/code_tables.h"

// The conversion streams: a source reader turns the text into 32-bit units
// (b1 | b2 << 8 | b3 << 16 | b4 << 24) and hands each to a target writer, which
// writes it straight into an output sized once. No unit text is built between
// the two, so UTF-8 to a single-byte set is one pass over the input. The
// results are those of the step-by-step engine (expand, read unit, look up,
// write unit, collapse); the tests hold the two against each other.

namespace mimesplit {
namespace {

constexpr uint8_t kReplacement = '_';

enum class TForm { kSingle, kUcs2, kUcs4, kUtf8, kUtf7 };

TForm FormOf(TCharsetId id) {
  switch (id) {
    case csUcs2:
      return TForm::kUcs2;
    case csUcs4:
      return TForm::kUcs4;
    case csUtf8:
      return TForm::kUtf8;
    case csUtf7:
      return TForm::kUtf7;
    default:
      return TForm::kSingle;
  }
}

bool HasPair(const TSubstitutionList& list) { return list.size() >= 2; }

// Ids outside the enumeration read and write as ISO 8859-1: every table and
// cache below is indexed by the id, so each entry point passes its ids
// through here first.
TCharsetId KnownOrIso1(TCharsetId id) { return id < kCharsetCount ? id : csIso1; }

// ---------------------------------------------------------------------------
// Reverse lookup of single-byte targets.

// For every 16-bit code, the byte a single-byte set writes it as: the code
// itself below 0x80, else 0x80 + the lowest index holding it, else "_".
// Built on first use per target and kept; 64 KiB each.
const uint8_t* ReverseMapOf(TCharsetId target) {
  static std::once_flag built[kSingleByteCharsetCount];
  static std::unique_ptr<uint8_t[]> maps[kSingleByteCharsetCount];
  std::call_once(built[target], [target] {
    auto map = std::make_unique<uint8_t[]>(65536);
    std::memset(map.get(), kReplacement, 65536);
    const TUpperHalf& table = *UpperHalfOf(target);
    // Downward, so the lowest index holding a code is the one left.
    for (int k = 127; k >= 0; --k) map[table[k]] = static_cast<uint8_t>(0x80 + k);
    for (int c = 0; c < 0x80; ++c) map[c] = static_cast<uint8_t>(c);
    maps[target] = std::move(map);
  });
  return maps[target].get();
}

// For every byte of a single-byte source, the byte of a single-byte target.
using TByteMap = std::array<uint8_t, 256>;

const TByteMap& ByteMapOf(TCharsetId source, TCharsetId target) {
  constexpr int kSets = kSingleByteCharsetCount;
  static std::once_flag built[kSets * kSets];
  static TByteMap maps[kSets * kSets];
  const int pair = source * kSets + target;
  std::call_once(built[pair], [source, target, pair] {
    const uint8_t* reverse = ReverseMapOf(target);
    const TUpperHalf& table = *UpperHalfOf(source);
    TByteMap& map = maps[pair];
    for (int b = 0; b < 0x80; ++b) map[b] = static_cast<uint8_t>(b);
    for (int b = 0x80; b < 0x100; ++b) map[b] = reverse[table[b - 0x80]];
  });
  return maps[pair];
}

// The byte map applied to two bytes at once (first byte in the low half),
// for long texts: half the lookups. 128 KiB per pair, built on first use.
constexpr std::size_t kPairMapFrom = 1 << 15;

const uint16_t* PairMapOf(TCharsetId source, TCharsetId target) {
  constexpr int kSets = kSingleByteCharsetCount;
  static std::once_flag built[kSets * kSets];
  static std::unique_ptr<uint16_t[]> maps[kSets * kSets];
  const int pair = source * kSets + target;
  std::call_once(built[pair], [source, target, pair] {
    const TByteMap& bytes = ByteMapOf(source, target);
    auto map = std::make_unique<uint16_t[]>(65536);
    for (int first = 0; first < 256; ++first)
      for (int second = 0; second < 256; ++second)
        map[second << 8 | first] = static_cast<uint16_t>(bytes[first] | bytes[second] << 8);
    maps[pair] = std::move(map);
  });
  return maps[pair].get();
}

// ---------------------------------------------------------------------------
// Helpers.

const uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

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
    out.PutAsciiOfWord(p, n);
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
uint32_t UnitOfSequence(uint32_t value) {
  const int32_t v = static_cast<int32_t>(value);
  if (v >= 0) return value;
  const uint32_t low = static_cast<uint16_t>(static_cast<int16_t>(v % 65536));
  const uint32_t high = static_cast<uint16_t>(static_cast<int16_t>(v / 65536));
  return low | high << 16;
}

// Payload bits of the byte that starts a UTF-8 sequence.
uint32_t LeadPayload(uint8_t b) {
  if ((b & 0xE0) == 0xC0) return b & 0x1F;
  if ((b & 0xF0) == 0xE0) return b & 0x0F;
  if ((b & 0xF8) == 0xF0) return b & 0x07;
  if ((b & 0xFC) == 0xF8) return b & 0x03;
  if ((b & 0xFE) == 0xFC) return b & 0x01;
  return 0;  // 10xxxxxx, 0xFE, 0xFF
}

// 6-bit value of a base64 letter, or -1.
constexpr std::array<int8_t, 256> kBase64Value = [] {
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

constexpr char kBase64Letters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The unit a target writes for a unit: every value above 0xFFFF becomes "_".
inline uint16_t Representable(uint32_t unit) {
  return unit >> 16 ? kReplacement : static_cast<uint16_t>(unit);
}

// ---------------------------------------------------------------------------
// Writers. Each owns an output of a size fixed up front (a bound on what it
// can write) and cuts it to the bytes written at the end.

// Eight bytes of slack past the bound let a writer store a whole 8-byte word
// of which it keeps only the first bytes.
class TOutput {
 public:
  explicit TOutput(std::size_t bound) : text_(bound + 8, '\0'), at_(text_.data()) {}
  std::string Finish() {
    text_.resize(static_cast<std::size_t>(at_ - text_.data()));
    return std::move(text_);
  }

 protected:
  void Byte(unsigned value) { *at_++ = static_cast<char>(value); }
  void Copy(const uint8_t* p, std::size_t n) {
    if (n) std::memcpy(at_, p, n);
    at_ += n;
  }
  // The first n (at most 8) of the 8 bytes at p, by one 8-byte store.
  void CopyFromWord(const uint8_t* p, std::size_t n) {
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
  void Put(uint32_t unit) { Byte(reverse_[Representable(unit)]); }
  void PutAscii(const uint8_t* p, std::size_t n) { Copy(p, n); }
  void PutAsciiOfWord(const uint8_t* p, std::size_t n) { CopyFromWord(p, n); }

 private:
  const uint8_t* reverse_;
};

// A single-byte writer into the text being read: it writes one byte per unit
// and every unit takes at least one byte, so it never overtakes the reader.
class TInPlaceSingleWriter {
 public:
  TInPlaceSingleWriter(char* start, TCharsetId target)
      : at_(start), reverse_(ReverseMapOf(target)) {}
  void Put(uint32_t unit) { *at_++ = static_cast<char>(reverse_[Representable(unit)]); }
  void PutAscii(const uint8_t* p, std::size_t n) {
    if (n && reinterpret_cast<const char*>(p) != at_) std::memmove(at_, p, n);
    at_ += n;
  }
  void PutAsciiOfWord(const uint8_t* p, std::size_t n) { PutAscii(p, n); }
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
    if (kChecked) unit = Representable(unit);
    Byte(unit & 0xFF);
    Byte(unit >> 8 & 0xFF);
    if (kWidth == 4) {
      Byte(unit >> 16 & 0xFF);
      Byte(unit >> 24);
    }
  }
  void PutAscii(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Put(p[i]);
  }
  void PutAsciiOfWord(const uint8_t* p, std::size_t n) { PutAscii(p, n); }
};

class TUtf8Writer : public TOutput {
 public:
  using TOutput::TOutput;
  void Put(uint32_t unit) { PutCode(Representable(unit)); }
  void PutCode(uint16_t code) {
    if (code < 0x80) {
      Byte(code);
    } else if (code < 0x800) {
      Byte(0xC0 | code >> 6);
      Byte(0x80 | (code & 0x3F));
    } else {
      Byte(0xE0 | code >> 12);
      Byte(0x80 | (code >> 6 & 0x3F));
      Byte(0x80 | (code & 0x3F));
    }
  }
  void PutAscii(const uint8_t* p, std::size_t n) { Copy(p, n); }
  void PutAsciiOfWord(const uint8_t* p, std::size_t n) { CopyFromWord(p, n); }
};

// A run of k units takes 2 + ceil(16k / 6) <= 5k bytes, a direct unit at most
// 2 ("+-"), so 5 bytes per unit bound the output.
class TUtf7Writer : public TOutput {
 public:
  using TOutput::TOutput;
  void Put(uint32_t unit) { PutCode(Representable(unit)); }
  void PutCode(uint16_t code) {
    if (code < 0x80) {
      PutDirect(static_cast<uint8_t>(code));
      return;
    }
    if (!in_run_) {
      Byte('+');
      in_run_ = true;
    }
    bits_ = bits_ << 16 | code;
    count_ += 16;
    while (count_ >= 6) {
      count_ -= 6;
      Byte(kBase64Letters[bits_ >> count_ & 0x3F]);
    }
    bits_ &= (1u << count_) - 1;
  }
  void PutAscii(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) PutDirect(p[i]);
  }
  void PutAsciiOfWord(const uint8_t* p, std::size_t n) { PutAscii(p, n); }
  std::string Finish() {
    CloseRun();
    return TOutput::Finish();
  }

 private:
  void PutDirect(uint8_t byte) {
    CloseRun();
    Byte(byte);
    if (byte == '+') Byte('-');
  }
  // The letters of the last bits (zero-filled, as base64 without its pad
  // characters) and the "-" that always ends a run.
  void CloseRun() {
    if (!in_run_) return;
    if (count_ > 0) Byte(kBase64Letters[bits_ << (6 - count_) & 0x3F]);
    Byte('-');
    in_run_ = false;
    bits_ = 0;
    count_ = 0;
  }

  bool in_run_ = false;
  uint32_t bits_ = 0;
  int count_ = 0;
};

// ---------------------------------------------------------------------------
// Readers: each hands the units of the text, in order, to a writer.

template <class Writer>
void ReadSingle(std::string_view text, TCharsetId source, const TSubstitutionList& list,
                Writer& out) {
  const TUpperHalf& table = *UpperHalfOf(source);
  const bool substitute = HasPair(list);
  const uint8_t* p = Bytes(text);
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
  const uint8_t* p = Bytes(text);
  for (std::size_t n = text.size() / kWidth; n > 0; --n, p += kWidth) {
    uint32_t unit = p[0] | static_cast<uint32_t>(p[1]) << 8;
    if (kWidth == 4) unit |= static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    out.Put(unit);
  }
}

template <class Writer>
void ReadUtf8(std::string_view text, Writer& out) {
  const uint8_t* p = Bytes(text);
  const uint8_t* end = p + text.size();
  while (p < end) {
    p = PassAscii(p, end, out);
    while (p < end && *p >= 0x80) {
      uint32_t value = LeadPayload(*p++);
      // Unsigned arithmetic wraps like the signed 32-bit value it stands for.
      for (; p < end && (*p & 0xC0) == 0x80; ++p) value = value * 64 + (*p & 0x3F);
      out.Put(UnitOfSequence(value));
    }
  }
}

template <class Writer>
void ReadUtf7(std::string_view text, Writer& out) {
  const uint8_t* p = Bytes(text);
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

// Units a source can yield at most: UTF-8 and UTF-7 never more than one per
// byte.
std::size_t MaxUnits(TForm form, std::size_t bytes) {
  switch (form) {
    case TForm::kUcs2:
      return bytes / 2;
    case TForm::kUcs4:
      return bytes / 4;
    default:
      return bytes;
  }
}

template <class Writer>
void ReadAny(std::string_view text, TCharsetId source, const TSubstitutionList& list, Writer& out) {
  switch (FormOf(source)) {
    case TForm::kSingle:
      ReadSingle(text, source, list, out);
      break;
    case TForm::kUcs2:
      ReadUcs<2>(text, out);
      break;
    case TForm::kUcs4:
      ReadUcs<4>(text, out);
      break;
    case TForm::kUtf8:
      ReadUtf8(text, out);
      break;
    case TForm::kUtf7:
      ReadUtf7(text, out);
      break;
  }
}

template <class Writer, class... Args>
std::string Convert(std::string_view text, TCharsetId source, const TSubstitutionList& list,
                    std::size_t bound, Args... args) {
  Writer out(bound, args...);
  ReadAny(text, source, list, out);
  return out.Finish();
}

std::string SingleToSingle(std::string_view text, TCharsetId source, TCharsetId target) {
  std::string result(text.size(), '\0');
  const uint8_t* in = Bytes(text);
  uint8_t* out = reinterpret_cast<uint8_t*>(result.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  if (std::endian::native == std::endian::little && n >= kPairMapFrom) {
    const uint16_t* pairs = PairMapOf(source, target);
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, in + i, 8);
      const uint64_t mapped =
          uint64_t{pairs[word & 0xFFFF]} | uint64_t{pairs[word >> 16 & 0xFFFF]} << 16 |
          uint64_t{pairs[word >> 32 & 0xFFFF]} << 32 | uint64_t{pairs[word >> 48]} << 48;
      std::memcpy(out + i, &mapped, 8);
    }
  }
  // A copy on the stack: the compiler then knows no store into the output
  // changes the map, and keeps four lookups in flight.
  const TByteMap map = ByteMapOf(source, target);
  for (; i + 4 <= n; i += 4) {
    const uint8_t a = map[in[i]], b = map[in[i + 1]], c = map[in[i + 2]], d = map[in[i + 3]];
    out[i] = a;
    out[i + 1] = b;
    out[i + 2] = c;
    out[i + 3] = d;
  }
  for (; i < n; ++i) out[i] = map[in[i]];
  return result;
}

// Exact UTF-8 length of a single-byte text, so the output needs no bound:
// one byte each, and one or two more for each byte of the upper half.
std::size_t Utf8LengthOfSingle(std::string_view text, TCharsetId source) {
  const TUpperHalf& table = *UpperHalfOf(source);
  std::array<uint8_t, 128> extra;
  for (int k = 0; k < 128; ++k) extra[k] = table[k] < 0x800 ? 1 : 2;
  const uint8_t* p = Bytes(text);
  const uint8_t* end = p + text.size();
  std::size_t total = text.size();
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & kHighBits) == 0) continue;
    for (int k = 0; k < 8; ++k)
      if (p[k] >= 0x80) total += extra[p[k] - 0x80];
  }
  for (; p < end; ++p)
    if (*p >= 0x80) total += extra[*p - 0x80];
  return total;
}

}  // namespace

uint16_t SubstituteCode(uint16_t code, const TSubstitutionList& list) {
  for (std::size_t i = 0; i + 1 < list.size(); i += 2)
    if (list[i] == code) return list[i + 1];
  return code;
}

TUnitBytes ReadUnit(std::string_view text, std::size_t* position, int width) {
  TUnitBytes unit;
  if (width < 1 || width > 4) width = 1;
  if (*position < 1) *position = 1;
  const std::size_t at = *position - 1;
  if (at > text.size() || text.size() - at < static_cast<std::size_t>(width)) return unit;
  uint8_t* bytes[4] = {&unit.b1, &unit.b2, &unit.b3, &unit.b4};
  for (int i = 0; i < width; ++i) *bytes[i] = static_cast<uint8_t>(text[at + i]);
  *position += static_cast<std::size_t>(width);
  return unit;
}

std::string WriteUnit(TUnitBytes unit, int width) {
  if (width < 1 || width > 4) width = 1;
  const char bytes[4] = {static_cast<char>(unit.b1), static_cast<char>(unit.b2),
                         static_cast<char>(unit.b3), static_cast<char>(unit.b4)};
  return std::string(bytes, static_cast<std::size_t>(width));
}

std::string ExpandUtf8(std::string_view text) {
  TUnitWriter<4, false> out(4 * text.size());
  ReadUtf8(text, out);
  return out.Finish();
}

std::string CollapseToUtf8(std::string_view units) {
  TUtf8Writer out(3 * (units.size() / 4));
  const uint8_t* p = Bytes(units);
  for (std::size_t n = units.size() / 4; n > 0; --n, p += 4)
    out.PutCode(static_cast<uint16_t>(p[0] | p[1] << 8));
  return out.Finish();
}

std::string ExpandUtf7(std::string_view text) {
  TUnitWriter<2, false> out(2 * text.size());
  ReadUtf7(text, out);
  return out.Finish();
}

std::string CollapseToUtf7(std::string_view units) {
  TUtf7Writer out(5 * (units.size() / 2));
  const uint8_t* p = Bytes(units);
  for (std::size_t n = units.size() / 2; n > 0; --n, p += 2)
    out.PutCode(static_cast<uint16_t>(p[0] | p[1] << 8));
  return out.Finish();
}

void ConvertCharsetInPlace(std::string* text, TCharsetId source, TCharsetId target) {
  source = KnownOrIso1(source);
  target = KnownOrIso1(target);
  const TForm from = FormOf(source);
  if (FormOf(target) != TForm::kSingle || (from != TForm::kSingle && from != TForm::kUtf8)) {
    *text = ConvertCharset(*text, source, target);
    return;
  }
  if (from == TForm::kSingle) {
    const TByteMap map = ByteMapOf(source, target);
    for (char& c : *text) c = static_cast<char>(map[static_cast<uint8_t>(c)]);
    return;
  }
  TInPlaceSingleWriter out(text->data(), target);
  ReadUtf8(*text, out);
  text->resize(static_cast<std::size_t>(out.At() - text->data()));
}

std::string ConvertCharsetWith(std::string_view text, TCharsetId source, TCharsetId target,
                               const TSubstitutionList& list) {
  source = KnownOrIso1(source);
  target = KnownOrIso1(target);
  const TForm from = FormOf(source);
  const std::size_t units = MaxUnits(from, text.size());
  switch (FormOf(target)) {
    case TForm::kSingle:
      if (from == TForm::kSingle && !HasPair(list)) return SingleToSingle(text, source, target);
      return Convert<TSingleWriter>(text, source, list, units, target);
    case TForm::kUcs2:
      return Convert<TUnitWriter<2, true>>(text, source, list, 2 * units);
    case TForm::kUcs4:
      return Convert<TUnitWriter<4, true>>(text, source, list, 4 * units);
    case TForm::kUtf8: {
      // A UTF-8 sequence never grows: each yields one unit of at most as many
      // bytes as the sequence had, or "_".
      std::size_t bound = from == TForm::kSingle ? Utf8LengthOfSingle(text, source)
                          : from == TForm::kUtf8 ? text.size()
                                                 : 3 * units;
      return Convert<TUtf8Writer>(text, source, list, bound);
    }
    case TForm::kUtf7:
      return Convert<TUtf7Writer>(text, source, list, 5 * units);
  }
  return std::string();
}

std::string ConvertCharset(std::string_view text, TCharsetId source, TCharsetId target) {
  static const TSubstitutionList kNoSubstitution;
  return ConvertCharsetWith(text, source, target, kNoSubstitution);
}

}  // namespace mimesplit
