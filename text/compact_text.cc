#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/text/block_pool.h>
#include <mimesplit/text/compact_text.h>

namespace mimesplit {
namespace {

// The values content-header reading gives nearly every part, and the names
// of the transfer encodings and the commonest types: spelled as it stores
// them (types and encodings upper case, the defaults as written).
const std::array<std::string, 20>& Constants() {
  static const std::array<std::string, 20> kConstants = {
      "text",        "plain",     "TEXT",    "PLAIN",  "HTML",        "US-ASCII",
      "UTF-8",       "7BIT",      "8BIT",    "BASE64", "BINARY",      "QUOTED-PRINTABLE",
      "MULTIPART",   "MIXED",     "MESSAGE", "RFC822", "ALTERNATIVE", "RELATED",
      "APPLICATION", "ISO-8859-1"};
  return kConstants;
}

constexpr std::size_t kLongestConstant = 16;
// At most this many constants share a length.
constexpr std::size_t kSameLength = 5;
using TByLength = std::array<std::array<const std::string*, kSameLength>, kLongestConstant + 1>;

// The constants by their length, each row ended by a null unless full.
const TByLength& ConstantsOfLength() {
  static const TByLength kByLength = [] {
    TByLength by_length{};
    for (const std::string& constant : Constants()) {
      for (const std::string*& slot : by_length.at(constant.size())) {
        if (slot == nullptr) {
          slot = &constant;
          break;
        }
      }
    }
    return by_length;
  }();
  return kByLength;
}

using TStringPool = TBlockPool<sizeof(std::string)>;

}  // namespace

std::string* TCompactText::NewOwned(std::string_view text) {
  void* block = TStringPool::Allocate();
  try {
    return new (block) std::string(text);
  } catch (...) {
    TStringPool::Free(block);
    throw;
  }
}

std::string* TCompactText::NewOwned(std::string&& text) {
  return new (TStringPool::Allocate()) std::string(std::move(text));
}

void TCompactText::DeleteOwned(std::string* owned) noexcept {
  owned->~basic_string();
  TStringPool::Free(owned);
}

const std::string& TCompactText::Empty() {
  static const std::string kEmpty;
  return kEmpty;
}

void TCompactText::Assign(std::string_view text) {
  // text may lie inside the value being replaced: it is read before that
  // value is freed.
  if (text.empty()) {
    Release();
    return;
  }
  // Only the constants of the text's length are tried (at most five), and
  // the first byte tells nearly all of them apart, so the full comparison
  // runs about once per assignment.
  if (text.size() <= kLongestConstant) {
    for (const std::string* constant : ConstantsOfLength()[text.size()]) {
      if (constant == nullptr) break;
      if ((*constant)[0] == text[0] &&
          std::memcmp(constant->data(), text.data(), text.size()) == 0) {
        Release();
        set_bits(reinterpret_cast<std::uintptr_t>(constant) | kShared);
        return;
      }
    }
  }
  const std::uintptr_t bits = this->bits();
  if ((bits & kShared) == 0 && bits != 0) {
    reinterpret_cast<std::string*>(bits)->assign(text.data(), text.size());
    return;
  }
  set_bits(reinterpret_cast<std::uintptr_t>(NewOwned(text)));
}

namespace {

// Eight bytes upper-cased at once: a byte below 0x80 whose low seven bits
// lie in a..z gets its 0x20 bit cleared; every other byte stays.
std::uint64_t UpperCasedWord(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t low7 = w & ~kHighs;
  const std::uint64_t at_least_a = low7 + kOnes * (0x80 - 'a');
  const std::uint64_t above_z = low7 + kOnes * (0x7F - 'z');
  const std::uint64_t lower = at_least_a & ~above_z & ~w & kHighs;
  return w ^ (lower >> 2);
}

}  // namespace

void TCompactText::AssignUpperCased(std::string_view text) {
  // A text as short as the constants is upper-cased in a buffer on the
  // stack, two words at a time, and assigned from there; Assign then finds
  // the common word it may be.
  if (text.size() <= kLongestConstant) {
    static_assert(kLongestConstant <= 16);
    unsigned char buffer[16] = {};
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    for (std::size_t at = 0; at < sizeof buffer; at += 8) {
      std::uint64_t w;
      std::memcpy(&w, buffer + at, 8);
      w = UpperCasedWord(w);
      std::memcpy(buffer + at, &w, 8);
    }
    Assign(std::string_view(reinterpret_cast<const char*>(buffer), text.size()));
    return;
  }
  // text may lie inside the value being replaced: it is copied before that
  // value is freed.
  std::string owned(text);
  ascii::UpperCaseInPlace(owned);
  std::string* made = NewOwned(std::move(owned));
  Release();
  set_bits(reinterpret_cast<std::uintptr_t>(made));
}

TCompactText& TCompactText::operator=(std::string&& text) {
  if (text.size() > 16) {
    std::string* owned = NewOwned(std::move(text));
    Release();
    set_bits(reinterpret_cast<std::uintptr_t>(owned));
    return *this;
  }
  return *this = std::string_view(text);
}

std::ostream& operator<<(std::ostream& out, const TCompactText& text) { return out << text.str(); }

}  // namespace mimesplit
