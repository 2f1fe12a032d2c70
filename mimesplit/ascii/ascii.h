// ASCII byte helpers for the protocol texts of mail: header names, keywords,
// character-set names, hexadecimal escapes. Bytes are bytes: only a-z and A-Z
// change case, every byte from 0x80 up is left alone whatever the locale, and
// nothing here allocates except UpperCased.
//
// Trimming removes the bytes of code 0 to 32 (space, tab, CR, LF and the other
// controls), which is what a header value may carry around its words.
//
// These sit in the inner loops of header reading and name lookup, so they are
// inline and branch-light; the case mapping is one unsigned compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mimesplit::ascii {

constexpr bool IsLower(char c) { return static_cast<unsigned char>(c - 'a') < 26; }
constexpr bool IsUpper(char c) { return static_cast<unsigned char>(c - 'A') < 26; }

// a-z to A-Z; every other byte as it is.
constexpr char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - ('a' - 'A')) : c; }
// A-Z to a-z; every other byte as it is.
constexpr char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }

// Writes text upper-cased to out, which holds text.size() bytes.
constexpr void CopyUpperCased(std::string_view text, char* out) {
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = ToUpper(text[i]);
}

inline void UpperCaseInPlace(std::string& text) {
  for (char& c : text) c = ToUpper(c);
}

inline std::string UpperCased(std::string_view text) {
  std::string out(text.size(), '\0');
  CopyUpperCased(text, out.data());
  return out;
}

// Equal when both are upper-cased.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToUpper(a[i]) != ToUpper(b[i])) return false;
  return true;
}

// text begins with prefix when both are upper-cased; an empty prefix always
// matches.
constexpr bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The same for a prefix that is upper case already (a keyword written into the
// code): half the case mapping of StartsWithIgnoreCase. An empty prefix
// matches here too. Header names are tested with it against every line of
// every part, so it stays inline and copies nothing.
constexpr bool StartsWithUpper(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i)
    if (ToUpper(text[i]) != upper_prefix[i]) return false;
  return true;
}

// A byte that trimming removes: code 0 to 32.
constexpr bool IsTrimmable(char c) { return static_cast<unsigned char>(c) <= 32; }

constexpr std::string_view TrimLeft(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && IsTrimmable(text[first])) ++first;
  return text.substr(first);
}

constexpr std::string_view TrimRight(std::string_view text) {
  std::size_t last = text.size();
  while (last > 0 && IsTrimmable(text[last - 1])) --last;
  return text.substr(0, last);
}

constexpr std::string_view Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }

namespace internal {
constexpr std::array<int8_t, 256> MakeHexValues() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  return t;
}
inline constexpr std::array<int8_t, 256> kHexValues = MakeHexValues();
}  // namespace internal

// The value of a hexadecimal digit of either case, or -1 for any other byte.
// A table lookup, so the value of two digits is valid exactly when the
// bitwise or of both is not negative.
constexpr int HexValue(char c) { return internal::kHexValues[static_cast<unsigned char>(c)]; }

}  // namespace mimesplit::ascii
