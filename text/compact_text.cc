#include <array>
#include <cstring>
#include <ostream>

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

}  // namespace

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
  // The first byte tells nearly every constant of one length apart, so the
  // full comparison runs about once per assignment.
  for (const std::string& constant : Constants()) {
    if (constant.size() == text.size() && constant[0] == text[0] &&
        std::memcmp(constant.data(), text.data(), text.size()) == 0) {
      Release();
      set_bits(reinterpret_cast<std::uintptr_t>(&constant) | kShared);
      return;
    }
  }
  const std::uintptr_t bits = this->bits();
  if ((bits & kShared) == 0 && bits != 0) {
    reinterpret_cast<std::string*>(bits)->assign(text.data(), text.size());
    return;
  }
  set_bits(reinterpret_cast<std::uintptr_t>(new std::string(text)));
}

TCompactText& TCompactText::operator=(std::string&& text) {
  if (text.size() > 16) {
    auto* owned = new std::string(std::move(text));
    Release();
    set_bits(reinterpret_cast<std::uintptr_t>(owned));
    return *this;
  }
  return *this = std::string_view(text);
}

std::ostream& operator<<(std::ostream& out, const TCompactText& text) { return out << text.str(); }

}  // namespace mimesplit
