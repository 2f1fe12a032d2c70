#include <cstddef>

#include <app/views/display_text.h>
#include <mimesplit/charset/code_tables.h>
#include <mimesplit/charset/utf7.h>
#include <mimesplit/charset/utf8.h>

namespace mimesplit {
namespace {

uint8_t ByteAt(std::string_view text, std::size_t i) { return static_cast<uint8_t>(text[i]); }

char SafeReplacement(char replacement) {
  const auto b = static_cast<uint8_t>(replacement);
  return b >= 0x20 && b < 0x7F && replacement != '+' ? replacement : '?';
}

// Calls found(start, length) for each unsafe character of text, in order, as
// long as it returns true. Not for UTF-7, whose runs are rewritten as a whole.
template <typename Found>
void ForEachUnsafe(std::string_view text, TCharsetId set, Found&& found) {
  const std::size_t n = text.size();
  if (const std::size_t width = UnitWidth(set); width > 1) {
    for (std::size_t i = 0; i < n; i += width) {
      if (n - i < width) {
        found(i, n - i);
        return;
      }
      uint32_t code = 0;
      for (std::size_t k = width; k-- > 0;) code = code << 8 | ByteAt(text, i + k);
      if (IsUnsafeCodeForDisplay(code) && !found(i, width)) return;
    }
    return;
  }
  if (set == csUtf8) {
    std::size_t i = 0;
    while (i < n) {
      const TUtf8Sequence sequence = ReadUtf8AsShown(text, i);
      bool unsafe;
      if (sequence.Code != kUtf8Invalid) {
        unsafe = IsUnsafeCodeForDisplay(sequence.Code);
      } else {
        // Cut short: a terminal may wait for the rest, and a continuation
        // byte of 0x80 to 0x9F is a C1 control to one that reads bytes.
        unsafe = i + sequence.Length == n;
        for (std::size_t k = i + 1; k < i + sequence.Length && !unsafe; ++k)
          unsafe = ByteAt(text, k) <= 0x9F;
      }
      if (unsafe && !found(i, sequence.Length)) return;
      i += sequence.Length;
    }
    return;
  }
  const TUpperHalf* table = UpperHalfOf(static_cast<int>(set) < kCharsetCount ? set : csIso1);
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = ByteAt(text, i);
    const uint32_t code = b < 0x80 || table == nullptr ? b : (*table)[b - 0x80];
    if (IsUnsafeCodeForDisplay(code) && !found(i, 1)) return;
  }
}

// 6-bit value of a base64 letter, or -1.
int Base64Value(uint8_t b) {
  if (b >= 'A' && b <= 'Z') return b - 'A';
  if (b >= 'a' && b <= 'z') return b - 'a' + 26;
  if (b >= '0' && b <= '9') return b - '0' + 52;
  if (b == '+') return 62;
  if (b == '/') return 63;
  return -1;
}

// Calls unit(code) for each 16-bit unit the base64 letters decode to, most
// significant byte first; leftover bits are padding.
template <typename Unit>
void ForEachUtf7Unit(std::string_view letters, Unit&& unit) {
  uint32_t bits = 0;
  int held = 0;
  for (char c : letters) {
    bits = bits << 6 | static_cast<uint32_t>(Base64Value(static_cast<uint8_t>(c)));
    held += 6;
    if (held >= 16) {
      held -= 16;
      unit(bits >> held & 0xFFFF);
    }
    bits &= (1u << held) - 1;
  }
}

// Reads UTF-7 as the conversion does: a byte other than "+" is the unit of
// its own value; "+" opens a run of base64 letters that "-" ends (consumed)
// or any other byte ends; an empty run, or one decoding to an odd number of
// bytes, is ASCII taken literally. Without out, stops at the first unsafe
// unit; with out, writes the cleaned text. Returns whether text was safe.
bool WalkUtf7(std::string_view text, char replacement, std::string* out) {
  const std::size_t n = text.size();
  bool safe = true;
  std::size_t copied = 0;  // text before this is in *out
  std::size_t i = 0;
  while (i < n) {
    const uint8_t b = ByteAt(text, i);
    if (b != '+') {
      if (IsUnsafeCodeForDisplay(b)) {
        safe = false;
        if (out == nullptr) return false;
        out->append(text, copied, i - copied);
        out->push_back(replacement);
        copied = i + 1;
      }
      ++i;
      continue;
    }
    const std::size_t plus = i++;
    while (i < n && Base64Value(ByteAt(text, i)) >= 0) ++i;
    const std::string_view letters = text.substr(plus + 1, i - plus - 1);
    const bool dash = i < n && text[i] == '-';
    if (dash) ++i;
    if (letters.empty() || letters.size() * 6 / 8 % 2 != 0) continue;
    bool run_safe = true;
    ForEachUtf7Unit(letters,
                    [&](uint32_t code) { run_safe = run_safe && !IsUnsafeCodeForDisplay(code); });
    if (run_safe) continue;
    safe = false;
    if (out == nullptr) return false;
    out->append(text, copied, plus - copied);
    // The safe units go back into runs of their own, each closed with an
    // explicit "-" so that whatever follows reads as itself.
    TUtf7Run run;
    const auto put_byte = [out](uint8_t b) { out->push_back(static_cast<char>(b)); };
    ForEachUtf7Unit(letters, [&](uint32_t code) {
      if (!IsUnsafeCodeForDisplay(code)) {
        run.Put(static_cast<uint16_t>(code), put_byte);
        return;
      }
      run.Close(put_byte);
      out->push_back(replacement);
    });
    run.Close(put_byte);
    copied = i;
  }
  if (out != nullptr) out->append(text, copied, n - copied);
  return safe;
}

}  // namespace

bool IsSafeForDisplay(std::string_view text, TCharsetId set) {
  if (set == csUtf7) return WalkUtf7(text, '?', nullptr);
  bool safe = true;
  ForEachUnsafe(text, set, [&](std::size_t, std::size_t) {
    safe = false;
    return false;
  });
  return safe;
}

std::string ReplaceUnsafeForDisplay(std::string_view text, TCharsetId set, char replacement) {
  replacement = SafeReplacement(replacement);
  std::string out;
  if (set == csUtf7) {
    // A rewritten run grows by at most one letter and its "-" per unsafe
    // unit, and each such unit took at least two letters.
    out.reserve(text.size() + text.size() / 2 + 4);
    WalkUtf7(text, replacement, &out);
    return out;
  }
  const std::size_t width = UnitWidth(set);
  // Only an incomplete last unit, replaced by a whole one, can grow the text.
  out.reserve(text.size() + width);
  std::size_t copied = 0;
  ForEachUnsafe(text, set, [&](std::size_t start, std::size_t length) {
    out.append(text, copied, start - copied);
    out.push_back(replacement);
    out.append(width - 1, '\0');
    copied = start + length;
    return true;
  });
  out.append(text, copied, text.size() - copied);
  return out;
}

}  // namespace mimesplit
