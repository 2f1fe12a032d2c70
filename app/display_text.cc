#include <cstddef>

#include <app/display_text.h>
#include <mimesplit/charset/code_tables.h>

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
      const uint8_t lead = ByteAt(text, i);
      const std::size_t announced = lead >= 0xFE   ? 0
                                    : lead >= 0xFC ? 5
                                    : lead >= 0xF8 ? 4
                                    : lead >= 0xF0 ? 3
                                    : lead >= 0xE0 ? 2
                                    : lead >= 0xC0 ? 1
                                                   : 0;
      if (announced == 0) {
        // ASCII, a stray continuation byte, or 0xFE/0xFF: one byte on its own.
        if (IsUnsafeCodeForDisplay(lead) && !found(i, 1)) return;
        ++i;
        continue;
      }
      uint32_t code = lead & (0x7Fu >> (announced + 1));
      bool c1_byte = false;
      std::size_t j = i + 1;
      for (; j < n && j - i <= announced && (ByteAt(text, j) & 0xC0) == 0x80; ++j) {
        code = code << 6 | (ByteAt(text, j) & 0x3Fu);
        c1_byte = c1_byte || ByteAt(text, j) <= 0x9F;
      }
      const bool complete = j - i == announced + 1;
      const bool unsafe = complete ? IsUnsafeCodeForDisplay(code) : j == n || c1_byte;
      if (unsafe && !found(i, j - i)) return;
      i = j;
    }
    return;
  }
  const TUpperHalf* table = UpperHalfOf(set < kCharsetCount ? set : csIso1);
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

constexpr char kBase64Letters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

// A "+...-" run of safe units, written a unit at a time.
class TUtf7Run {
 public:
  explicit TUtf7Run(std::string& out) : out_(out) {}
  void Put(uint32_t code) {
    if (!open_) out_.push_back('+');
    open_ = true;
    bits_ = bits_ << 16 | code;
    held_ += 16;
    while (held_ >= 6) {
      held_ -= 6;
      out_.push_back(kBase64Letters[bits_ >> held_ & 0x3F]);
    }
    bits_ &= (1u << held_) - 1;
  }
  // Ends the run with an explicit "-", so that whatever follows reads as
  // itself.
  void Close() {
    if (!open_) return;
    if (held_ > 0) out_.push_back(kBase64Letters[bits_ << (6 - held_) & 0x3F]);
    out_.push_back('-');
    open_ = false;
    bits_ = 0;
    held_ = 0;
  }

 private:
  std::string& out_;
  bool open_ = false;
  uint32_t bits_ = 0;
  int held_ = 0;
};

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
    TUtf7Run run(*out);
    ForEachUtf7Unit(letters, [&](uint32_t code) {
      if (!IsUnsafeCodeForDisplay(code)) {
        run.Put(code);
        return;
      }
      run.Close();
      out->push_back(replacement);
    });
    run.Close();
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
