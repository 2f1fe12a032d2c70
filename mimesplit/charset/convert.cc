#include <mimesplit/charset/convert.h>
#include <mimesplit/charset/internal/fast_paths.h>
#include <mimesplit/charset/internal/unit_streams.h>
#include <mimesplit/charset/internal/units.h>

// The public operations pick, per pair of sets, a whole-text fast path
// (fast_paths.h) or a reader and a writer of unit_streams.h, and size the
// writer's output once from a bound on what the source can yield.

namespace mimesplit {
namespace {

using namespace unit_streams;

// How a set's text is read and written: bytes through an upper-half table,
// 2- or 4-byte units, or UTF-8 and UTF-7 sequences.
enum class TForm { kSingle, kUcs2, kUcs4, kUtf8, kUtf7 };

TForm FormOf(TCharsetId id) {
  switch (id) {
    case TCharsetId::kUcs2:
      return TForm::kUcs2;
    case TCharsetId::kUcs4:
      return TForm::kUcs4;
    case TCharsetId::kUtf8:
      return TForm::kUtf8;
    case TCharsetId::kUtf7:
      return TForm::kUtf7;
    default:
      return TForm::kSingle;
  }
}

// Ids outside the enumeration read and write as ISO 8859-1: the tables and
// caches behind every path are indexed by the id, so each entry point passes
// its ids through here first.
TCharsetId KnownOrIso1(TCharsetId id) {
  return static_cast<int>(id) < kCharsetCount ? id : TCharsetId::kIso1;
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

}  // namespace

void ConvertCharsetInPlace(std::string* text, TCharsetId source, TCharsetId target) {
  source = KnownOrIso1(source);
  target = KnownOrIso1(target);
  const TForm from = FormOf(source);
  if (FormOf(target) != TForm::kSingle || (from != TForm::kSingle && from != TForm::kUtf8)) {
    *text = ConvertCharset(*text, source, target);
    return;
  }
  if (from == TForm::kSingle) {
    SingleToSingleInPlace(text, source, target);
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

bool ConvertsUnchanged(std::string_view text, TCharsetId source, TCharsetId target) {
  source = KnownOrIso1(source);
  target = KnownOrIso1(target);
  const TForm from = FormOf(source);
  if (FormOf(target) != TForm::kSingle || (from != TForm::kSingle && from != TForm::kUtf8))
    return false;
  // A byte below 0x80 reads as its own code in either source form, and a
  // single-byte target writes every code below 0x80 as that byte.
  const uint8_t* p = BytesOf(text);
  const uint8_t* end = p + text.size();
  for (; end - p >= 32; p += 32) {
    uint64_t words[4];
    std::memcpy(words, p, 32);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) return false;
  }
  for (; p < end; ++p)
    if (*p >= 0x80) return false;
  return true;
}

std::string ConvertCharset(std::string_view text, TCharsetId source, TCharsetId target) {
  static const TSubstitutionList kNoSubstitution;
  return ConvertCharsetWith(text, source, target, kNoSubstitution);
}

}  // namespace mimesplit
