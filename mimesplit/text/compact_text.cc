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

void TCompactText::AssignUpperCased(std::string_view text) {
  // A text as short as the constants is upper-cased on the stack, where
  // Assign then finds the common word it may be; a longer one becomes the
  // owned value without a further copy. Either way text is read before the
  // value it may lie in is freed.
  if (text.size() <= kLongestConstant) {
    char buffer[kLongestConstant];
    ascii::CopyUpperCased(text, buffer);
    Assign(std::string_view(buffer, text.size()));
    return;
  }
  *this = ascii::UpperCased(text);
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
