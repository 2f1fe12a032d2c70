// TCompactText: a text value held in one pointer.
//
// Every part of a message tree carries ten texts, and most of them are empty
// or one of a handful of header words ("TEXT", "PLAIN", "7BIT", "US-ASCII"):
// as std::string each would cost 32 bytes in the part however rarely it is
// set. Here an empty text is a null pointer, one of the common words points
// at a shared constant, and only any other value is allocated.
//
// It reads as a std::string: it converts to const std::string& and to
// std::string_view, compares with texts and joins with "+".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace mimesplit {

class TCompactText {
 public:
  TCompactText() = default;
  explicit TCompactText(std::string_view text) { Assign(text); }
  TCompactText(const TCompactText& other) {
    if ((other.bits() & kShared) != 0)
      set_bits(other.bits());
    else if (other.bits() != 0)
      Assign(other.str());
  }
  TCompactText(TCompactText&& other) noexcept {
    set_bits(other.bits());
    other.set_bits(0);
  }
  ~TCompactText() { Release(); }

  TCompactText& operator=(const TCompactText& other) {
    if (this == &other) return *this;
    if ((other.bits() & kShared) != 0) {
      Release();
      set_bits(other.bits());
    } else {
      Assign(other.str());
    }
    return *this;
  }
  TCompactText& operator=(TCompactText&& other) noexcept {
    if (this != &other) {
      Release();
      set_bits(other.bits());
      other.set_bits(0);
    }
    return *this;
  }
  TCompactText& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  TCompactText& operator=(const std::string& text) { return *this = std::string_view(text); }
  TCompactText& operator=(const char* text) { return *this = std::string_view(text); }
  TCompactText& operator=(std::string&& text);
  // Takes text with a-z turned into A-Z, without building the upper-cased
  // copy first: a header word that upper-cases to one of the common words
  // (types, encodings) is told by comparing it in place.
  void AssignUpperCased(std::string_view text);

  const std::string& str() const {
    const std::uintptr_t bits = this->bits();
    return bits == 0 ? Empty() : *reinterpret_cast<const std::string*>(bits & ~kShared);
  }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }

  bool empty() const { return bits() == 0; }
  std::size_t size() const { return str().size(); }
  std::size_t length() const { return str().size(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  char operator[](std::size_t i) const { return str()[i]; }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const { return str().find(s, pos); }
  std::size_t find(char c, std::size_t pos = 0) const { return str().find(c, pos); }
  std::string substr(std::size_t pos, std::size_t n = std::string::npos) const {
    return str().substr(pos, n);
  }
  void clear() { Release(); }

  friend bool operator==(const TCompactText& a, const TCompactText& b) {
    return a.str() == b.str();
  }
  friend bool operator==(const TCompactText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const TCompactText& a, const char* b) {
    return a.str() == std::string_view(b);
  }
  friend bool operator==(const TCompactText& a, const std::string& b) { return a.str() == b; }
  friend auto operator<=>(const TCompactText& a, std::string_view b) {
    return std::string_view(a.str()) <=> b;
  }

  friend std::string operator+(const TCompactText& a, const TCompactText& b) {
    return a.str() + b.str();
  }
  friend std::string operator+(const TCompactText& a, std::string_view b) {
    std::string out(a.str());
    out.append(b);
    return out;
  }
  friend std::string operator+(const TCompactText& a, const char* b) {
    return a + std::string_view(b);
  }
  friend std::string operator+(std::string_view a, const TCompactText& b) {
    std::string out(a);
    out.append(b.str());
    return out;
  }
  friend std::string operator+(const char* a, const TCompactText& b) {
    return std::string_view(a) + b;
  }
  friend std::string operator+(std::string&& a, const TCompactText& b) {
    a.append(b.str());
    return std::move(a);
  }
  friend std::string operator+(const std::string& a, const TCompactText& b) { return a + b.str(); }
  friend std::string operator+(const TCompactText& a, const std::string& b) { return a.str() + b; }

 private:
  // Set in the bits for a shared constant, which is never freed.
  static constexpr std::uintptr_t kShared = 1;
  static const std::string& Empty();
  void Assign(std::string_view text);
  // Owned values live in a pool of string-sized blocks (a part's boundary,
  // say, is one of them), made and destroyed here only.
  static std::string* NewOwned(std::string_view text);
  static std::string* NewOwned(std::string&& text);
  static void DeleteOwned(std::string* owned) noexcept;
  void Release() {
    const std::uintptr_t bits = this->bits();
    if ((bits & kShared) == 0 && bits != 0) DeleteOwned(reinterpret_cast<std::string*>(bits));
    set_bits(0);
  }
  std::uintptr_t bits() const {
    std::uintptr_t bits;
    std::memcpy(&bits, raw_, sizeof bits);
    return bits;
  }
  void set_bits(std::uintptr_t bits) { std::memcpy(raw_, &bits, sizeof bits); }

  // 0 for the empty text; else the address of a std::string, with kShared
  // set when it is one of the constants. Kept as bytes, so a text needs no
  // alignment: in a part, the one-byte codes between the texts (MediaKind
  // after MediaType, the charset ids after CharsetName) then pack against
  // them instead of costing seven bytes of padding each. The copies in and
  // out compile to plain loads and stores.
  unsigned char raw_[sizeof(std::uintptr_t)] = {};
};

std::ostream& operator<<(std::ostream& out, const TCompactText& text);

}  // namespace mimesplit
