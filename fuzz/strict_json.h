// A strict reader of mimeinfo's JSON dialect for the fuzz targets: exactly one
// value, nothing the grammar does not allow, and of the string escapes only
// those the writer uses (\" \\ \b \t \n \f \r, \u00XX for the other control
// characters, \uXXXX for the C1 and bidirectional controls a terminal must
// not get (IsUnsafeCodeForDisplay), \udcXX for a byte 0x80-0xFF outside
// well-formed UTF-8), hex in lower case. Raw bytes in strings must be
// well-formed UTF-8 (shortest form, no surrogates, at most U+10FFFF) and no
// such control. Strings decode to their bytes, \udcXX back to the byte XX. Iterative, so nesting
// never reaches the call stack; linear in the length of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <app/views/display_text.h>

namespace mimesplit::fuzz {

struct TJsonNode {
  enum TKind : uint8_t { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject };
  TKind Kind = kNull;
  std::string Text;                // a string's bytes; a number as written
  std::vector<std::string> Keys;   // an object's keys, in order
  std::vector<std::size_t> Items;  // an array's items or an object's values, as node indices
};

class TJsonDocument {
 public:
  // Reads text; false when it is not exactly one value (blanks around it
  // allowed) of the dialect.
  bool Read(std::string_view text) {
    s_ = text;
    i_ = 0;
    nodes_.clear();
    std::vector<TFrame> open;
    Blanks();
    if (!BeginValue(open)) return false;
    while (!open.empty()) {
      Blanks();
      if (i_ >= s_.size()) return false;
      const std::size_t node = open.back().Node;
      const bool object = nodes_[node].Kind == TJsonNode::kObject;
      const char close = object ? '}' : ']';
      if (!open.back().NeedItem) {
        if (s_[i_] == close) {
          ++i_;
          open.pop_back();
        } else if (s_[i_] == ',') {
          ++i_;
          open.back().NeedItem = true;
        } else {
          return false;
        }
        continue;
      }
      if (s_[i_] == close && nodes_[node].Items.empty()) {
        ++i_;
        open.pop_back();
        continue;
      }
      if (object) {
        std::string key;
        if (!String(&key)) return false;
        Blanks();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        Blanks();
        nodes_[node].Keys.push_back(std::move(key));
      }
      open.back().NeedItem = false;
      if (!BeginValue(open)) return false;
    }
    Blanks();
    return i_ == s_.size();
  }

  const TJsonNode& Root() const { return nodes_.front(); }
  const TJsonNode& Item(const TJsonNode& container, std::size_t k) const {
    return nodes_[container.Items[k]];
  }
  // The value of key in an object, or nullptr.
  const TJsonNode* Member(const TJsonNode& object, std::string_view key) const {
    for (std::size_t k = 0; k < object.Keys.size(); ++k)
      if (object.Keys[k] == key) return &nodes_[object.Items[k]];
    return nullptr;
  }

 private:
  struct TFrame {
    std::size_t Node;
    bool NeedItem;
  };

  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  // A new node, an item of the innermost open container.
  std::size_t Add(TJsonNode::TKind kind, std::vector<TFrame>& open) {
    nodes_.emplace_back();
    nodes_.back().Kind = kind;
    const std::size_t index = nodes_.size() - 1;
    if (!open.empty()) nodes_[open.back().Node].Items.push_back(index);
    return index;
  }

  // One value at i_: a scalar whole, a container opened onto open.
  bool BeginValue(std::vector<TFrame>& open) {
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      ++i_;
      open.push_back({Add(c == '{' ? TJsonNode::kObject : TJsonNode::kArray, open), true});
      return true;
    }
    if (c == '"') {
      std::string text;
      if (!String(&text)) return false;
      nodes_[Add(TJsonNode::kString, open)].Text = std::move(text);
      return true;
    }
    for (auto [word, kind] : {std::pair{std::string_view("null"), TJsonNode::kNull},
                              std::pair{std::string_view("true"), TJsonNode::kTrue},
                              std::pair{std::string_view("false"), TJsonNode::kFalse}}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        Add(kind, open);
        return true;
      }
    }
    const std::size_t start = i_;
    if (!Number()) return false;
    nodes_[Add(TJsonNode::kNumber, open)].Text = std::string(s_.substr(start, i_ - start));
    return true;
  }

  bool Digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  bool Digits() {
    if (!Digit()) return false;
    while (Digit()) ++i_;
    return true;
  }
  bool Number() {
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!Digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!Digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!Digits()) return false;
    }
    return true;
  }

  static int LowerHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // The length of the well-formed UTF-8 sequence at i_ (lead byte 0x80 or
  // more), or 0.
  std::size_t Utf8Length(uint32_t* decoded) const {
    const auto at = [&](std::size_t k) { return static_cast<uint8_t>(s_[i_ + k]); };
    const uint8_t lead = at(0);
    const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (n == 0 || lead > 0xF4 || s_.size() - i_ < n) return 0;
    uint32_t code = lead & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
      if ((at(k) & 0xC0) != 0x80) return 0;
      code = code << 6 | (at(k) & 0x3Fu);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    *decoded = code;
    return n;
  }

  bool String(std::string* out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<uint8_t>(s_[i_]);
      if (c < 0x20) return false;
      if (c >= 0x80) {
        uint32_t code = 0;
        const std::size_t n = Utf8Length(&code);
        if (n == 0 || IsUnsafeCodeForDisplay(code)) return false;
        out->append(s_.substr(i_, n));
        i_ += n;
        continue;
      }
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_++];
      static constexpr std::string_view kShort = "\"\\btnfr", kMeans = "\"\\\b\t\n\f\r";
      if (const std::size_t k = kShort.find(e); k != std::string_view::npos) {
        out->push_back(kMeans[k]);
        continue;
      }
      if (e != 'u' || s_.size() - i_ < 4) return false;
      int code = 0;
      for (int k = 0; k < 4; ++k) {
        const int v = LowerHex(s_[i_++]);
        if (v < 0) return false;
        code = code << 4 | v;
      }
      const bool control =
          code < 0x20 && kMeans.find(static_cast<char>(code)) == std::string_view::npos;
      if (code >= 0x80 && IsUnsafeCodeForDisplay(static_cast<uint32_t>(code))) {
        // Two or three bytes of UTF-8, as for any code below U+10000.
        if (code < 0x800) {
          out->push_back(static_cast<char>(0xC0 | code >> 6));
        } else {
          out->push_back(static_cast<char>(0xE0 | code >> 12));
          out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        }
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        continue;
      }
      if (!control && (code < 0xDC80 || code > 0xDCFF)) return false;
      out->push_back(static_cast<char>(code & 0xFF));
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<TJsonNode> nodes_;
};

}  // namespace mimesplit::fuzz
