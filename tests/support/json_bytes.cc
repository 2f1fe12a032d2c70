#include <stdexcept>
#include <utility>
#include <vector>

#include <support/json_bytes.h>

namespace mimesplit::test {
namespace {

// U+10FF80 + (b - 0x80), plane 16's private use: in UTF-8 F4 8F BE/BF xx,
// escaped \udbff\udf80 to \udbff\udfff. The byte is its last 7 bits | 0x80.
constexpr std::string_view kStandInLead = "\xF4\x8F";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at the start of text, or -1.
long EscapedUnit(std::string_view text) {
  if (text.size() < 6 || text[0] != '\\' || text[1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int digit = HexDigit(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// A lone \udcXX (XX 80..ff) becomes \udbff\udfXX; one that ends a
// surrogate pair is left alone. A backslash escapes the character after it,
// so "\\udc80" is no escape.
std::string MarkByteEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  bool after_high = false;  // the last escape was a high surrogate
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\xF4' && i + 2 < text.size() && text[i + 1] == '\x8F' &&
        (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))
      throw std::invalid_argument("the text holds a character of U+10FF80..U+10FFFF");
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      after_high = false;
      continue;
    }
    const long unit = EscapedUnit(text.substr(i));
    if (unit >= 0xDC80 && unit <= 0xDCFF && !after_high) {
      out += "\\udbff\\udf";
      out += text.substr(i + 4, 2);
      i += 5;
      continue;
    }
    if (after_high && unit >= 0xDF80 && unit <= 0xDFFF && text.substr(i - 6, 2) == "\\u" &&
        EscapedUnit(text.substr(i - 6)) == 0xDBFF)
      throw std::invalid_argument("the text holds an escape of U+10FF80..U+10FFFF");
    after_high = unit >= 0xD800 && unit <= 0xDBFF;
    const std::size_t length = unit >= 0 ? 6 : 2;
    out.append(text.substr(i, length));
    i += length - 1;
  }
  return out;
}

bool HoldsStandIn(const std::string& s) { return s.find(kStandInLead) != std::string::npos; }

std::string UnmarkBytes(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, kStandInLead) == 0 && i + 3 < s.size() &&
        (s[i + 2] == '\xBE' || s[i + 2] == '\xBF')) {
      // F4 8F BE 80..BF is 0x80..0xBF, F4 8F BF 80..BF is 0xC0..0xFF.
      const unsigned low = static_cast<unsigned char>(s[i + 3]) & 0x3F;
      out.push_back(static_cast<char>(0x80 | (s[i + 2] == '\xBF' ? 0x40 : 0) | low));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

TJson ParseJsonBytes(std::string_view text) {
  TJson root = TJson::parse(MarkByteEscapes(text));
  // Nesting as deep as the input makes: an explicit stack, no recursion.
  std::vector<TJson*> pending{&root};
  while (!pending.empty()) {
    TJson& value = *pending.back();
    pending.pop_back();
    if (value.is_string()) {
      const std::string& s = value.get_ref<const std::string&>();
      if (HoldsStandIn(s)) value = UnmarkBytes(s);
    } else if (value.is_object()) {
      bool keys_marked = false;
      for (const auto& item : value.items()) keys_marked = keys_marked || HoldsStandIn(item.key());
      if (keys_marked) {
        TJson rebuilt = TJson::object();
        for (auto& item : value.items()) rebuilt[UnmarkBytes(item.key())] = std::move(item.value());
        value = std::move(rebuilt);
      }
      for (auto& item : value.items()) pending.push_back(&item.value());
    } else if (value.is_array()) {
      for (TJson& item : value) pending.push_back(&item);
    }
  }
  return root;
}

std::string WithoutFlatParts(std::string_view view) {
  const std::size_t at = view.rfind(", \"parts\": [");
  if (at == std::string_view::npos) return "no parts: " + std::string(view);
  return std::string(view.substr(0, at)) + (view.ends_with('\n') ? "}\n" : "}");
}

}  // namespace mimesplit::test
