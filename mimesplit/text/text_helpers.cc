#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/text/text_helpers.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mimesplit {

namespace {

// 0-based index of the first occurrence, npos when absent; empty search or
// empty text never match.
std::size_t Find(std::string_view text, std::string_view search) {
  if (search.empty() || text.empty()) return std::string_view::npos;
  return text.find(search);
}

// Find of name in text with both upper-cased, without copying either. A
// parameter is looked for in a whole header line, so the bytes that can
// begin it are found sixteen at a time with SSE2 (every x86-64 processor has
// it); only those are compared further.
std::size_t FindUpperCased(std::string_view text, std::string_view name) {
  if (name.empty() || text.size() < name.size()) return std::string_view::npos;
  const char first = ascii::ToUpper(name[0]);
  const char other = ascii::ToLower(first);
  // The last index at which name fits.
  const std::size_t last = text.size() - name.size();
  auto rest_matches = [&](std::size_t i) {
    return ascii::EqualsIgnoreCase(text.substr(i + 1, name.size() - 1), name.substr(1));
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i upper = _mm_set1_epi8(first);
  const __m128i lower = _mm_set1_epi8(other);
  // Each block holds starts i..i+15, all at or before last, so its sixteen
  // bytes lie inside text.
  for (; i + 15 <= last; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, upper), _mm_cmpeq_epi8(bytes, lower))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (rest_matches(at)) return at;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (text[i] != first && text[i] != other) continue;
    if (rest_matches(i)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return fallback;
  // The magnitude may reach 2^31 only for a negative number.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = ascii::HexValue(text[i]);
    // A letter digit is worth 10 or more, so base 10 refuses it here.
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return fallback;
    value = value * base + static_cast<unsigned>(digit);
    if (value > limit) return fallback;
  }
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(value)
                                       : static_cast<int64_t>(value));
}

std::string TextBefore(std::string_view text, std::string_view delimiter) {
  const std::size_t p = Find(text, delimiter);
  return Trimmed(p == std::string_view::npos ? text : text.substr(0, p));
}

std::string TextAfter(std::string_view text, std::string_view delimiter) {
  const std::size_t p = Find(text, delimiter);
  return Trimmed(p == std::string_view::npos ? text : text.substr(p + delimiter.size()));
}

std::string ParameterValue(std::string_view value, std::string_view name) {
  std::string scratch;
  const std::string_view found = ParameterValue(value, name, &scratch);
  if (found.data() == scratch.data()) return scratch;
  return std::string(found);
}

std::string_view ParameterValue(std::string_view value, std::string_view name,
                                std::string* scratch) {
  const std::size_t p = FindUpperCased(value, name);
  if (p == std::string_view::npos) return {};
  // One character is a whole value (boundary=- is a valid boundary); only
  // an empty or blank one gives nothing.
  std::string_view rest = TrimmedView(value.substr(p + name.size()));
  if (rest.empty()) return {};
  // Cut at ";" without trimming again: blanks before it belong to the value.
  const std::size_t semicolon = rest.find(';');
  if (semicolon != std::string_view::npos) rest = rest.substr(0, semicolon);
  if (rest[0] != '"') return rest;
  // Unquoting keeps the bytes as they stand unless a doubled quote is read
  // as one: only then is the value built (Unquote's rules, as it reads them).
  std::string_view inner = rest.substr(1);
  inner = inner.substr(0, std::min(inner.find('\0'), inner.size()));
  const std::size_t q = inner.find('"');
  if (q == std::string_view::npos || q + 1 >= inner.size() || inner[q + 1] != '"') {
    const std::string_view out = inner.substr(0, std::min(q, inner.size()));
    return out.empty() ? rest : out;
  }
  *scratch = Unquote(rest, '"');
  return *scratch;
}

std::string Unquote(std::string_view text, char quote) {
  if (text.empty() || text[0] != quote) return std::string(text);
  // A zero byte stands for the end here: a quoted string never runs past one.
  std::string_view rest = text.substr(1);
  rest = rest.substr(0, std::min(rest.find('\0'), rest.size()));
  std::string out;
  out.reserve(rest.size());
  for (;;) {
    const std::size_t q = rest.find(quote);
    out.append(rest.substr(0, std::min(q, rest.size())));
    if (q == std::string_view::npos) break;
    if (q + 1 < rest.size() && rest[q + 1] == quote) {
      out.push_back(quote);
      rest.remove_prefix(q + 2);
      continue;
    }
    // Closed: what follows the closing quote is not part of the value.
    return out.empty() ? std::string(text) : out;
  }
  // No closing quote (a value cut at ";" inside its quotes, or a truncated
  // header): everything read is kept, so no byte of the value is lost.
  if (out.empty()) return std::string(text);
  return out;
}

std::string TakeToken(std::string_view* text, std::string_view delimiter) {
  const std::size_t p = Find(*text, delimiter);
  if (p == std::string_view::npos) {
    std::string token = Trimmed(*text);
    *text = {};
    return token;
  }
  std::string token = Trimmed(text->substr(0, p));
  *text = TrimmedView(text->substr(p + delimiter.size()));
  return token;
}

std::string TakeToken(std::string* text, std::string_view delimiter) {
  std::string_view rest = *text;
  std::string token = TakeToken(&rest, delimiter);
  // rest lies inside *text: keep that stretch in place, no second buffer.
  const std::size_t offset =
      rest.empty() ? 0 : static_cast<std::size_t>(rest.data() - text->data());
  const std::size_t length = rest.size();
  text->erase(offset + length);
  text->erase(0, offset);
  return token;
}

std::string TakeQuotedToken(std::string_view* text, std::string_view delimiter,
                            std::string_view quote) {
  const std::string_view s = *text;
  const std::size_t n = s.size();
  // Only a byte equal to the first byte of the delimiter or of the quote can
  // end the token or change the state; the bytes between are skipped by a
  // plain scan, so a call costs time in proportion to its token.
  const bool has_delimiter = !delimiter.empty();
  const bool has_quote = !quote.empty();
  const char d0 = has_delimiter ? delimiter[0] : '\0';
  const char q0 = has_quote ? quote[0] : '\0';
  std::size_t i = 0;
  bool inside = false;
  while (i < n) {
    const char c = s[i];
    if (inside) {
      if (c == q0 && s.substr(i).starts_with(quote)) inside = false;
    } else {
      if (has_delimiter && c == d0 && s.substr(i).starts_with(delimiter)) {
        *text = s.substr(i + delimiter.size());
        return Trimmed(s.substr(0, i));
      }
      if (has_quote && c == q0 && s.substr(i).starts_with(quote)) inside = true;
    }
    ++i;
    // Runs of bytes that cannot matter are skipped in one go.
    if (inside) {
      while (i < n && s[i] != q0) ++i;
    } else {
      while (i < n && !(has_delimiter && s[i] == d0) && !(has_quote && s[i] == q0)) ++i;
    }
  }
  *text = {};
  return Trimmed(s);
}

std::string TakeQuotedToken(std::string* text, std::string_view delimiter, std::string_view quote) {
  std::string_view rest = *text;
  std::string token = TakeQuotedToken(&rest, delimiter, quote);
  text->erase(0, text->size() - rest.size());
  return token;
}

std::string ReplaceAll(std::string_view text, std::string_view search,
                       std::string_view replacement) {
  if (text.empty() || search.empty()) return std::string(text);
  // Counting first sizes the result once; the copy then runs between the
  // occurrences without growing anything.
  auto next = [&](std::size_t from) {
    if (search.size() == 1) {
      const void* hit = std::memchr(text.data() + from, search[0], text.size() - from);
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                 : std::string_view::npos;
    }
    return text.find(search, from);
  };
  std::size_t count = 0;
  for (std::size_t p = next(0); p != std::string_view::npos; p = next(p + search.size())) ++count;
  if (count == 0) return std::string(text);
  std::string out(text.size() - count * search.size() + count * replacement.size(), '\0');
  char* o = out.data();
  std::size_t from = 0;
  for (std::size_t p = next(0); p != std::string_view::npos; p = next(from)) {
    o = std::copy(text.data() + from, text.data() + p, o);
    o = std::copy(replacement.begin(), replacement.end(), o);
    from = p + search.size();
  }
  std::memcpy(o, text.data() + from, text.size() - from);
  return out;
}

int32_t LastPosFrom(std::string_view search, std::string_view text, int32_t bound) {
  if (search.empty() || search.size() > text.size()) return 0;
  // Last 0-based start whose occurrence ends at or before bound and inside text.
  const int64_t last_start =
      std::min<int64_t>(static_cast<int64_t>(bound) - static_cast<int64_t>(search.size()),
                        static_cast<int64_t>(text.size() - search.size()));
  if (last_start < 0) return 0;
  const std::size_t p = text.rfind(search, static_cast<std::size_t>(last_start));
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

int32_t LastPos(std::string_view search, std::string_view text) {
  const std::size_t bound = std::min<std::size_t>(text.size(), std::numeric_limits<int32_t>::max());
  return LastPosFrom(search, text, static_cast<int32_t>(bound));
}

std::string ToBinaryDigits(int32_t value, uint8_t width) {
  // Truncating division: a negative value leaves remainders of 0 or below, so
  // all its digits read "0", one per binary digit of its magnitude.
  char digits[32];
  std::size_t count = 0;
  do {
    digits[count++] = value % 2 > 0 ? '1' : '0';
    value /= 2;
  } while (value != 0);
  const std::size_t size = std::max<std::size_t>(count, width);
  std::string out(size, '0');
  for (std::size_t k = 0; k < count; ++k) out[size - 1 - k] = digits[k];
  return out;
}

int32_t FromBinaryDigits(std::string_view text) {
  uint32_t value = 0;
  for (const char c : text) {
    if (c != '0' && c != '1') break;
    value = (value << 1) | static_cast<uint32_t>(c - '0');
  }
  return static_cast<int32_t>(value);
}

void DropTrailingBlankLines(TStringList* lines) {
  if (lines == nullptr) return;
  while (!lines->Empty() && lines->Last().empty()) lines->DeleteLast();
}

}  // namespace mimesplit
