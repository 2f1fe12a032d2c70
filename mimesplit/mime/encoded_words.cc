#include <mimesplit/charset/convert.h>
#include <mimesplit/charset/wide_convert.h>
#include <mimesplit/codec/codec.h>
#include <mimesplit/mime/encoded_words.h>

namespace mimesplit {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// 0-based form of FindEncodedWordEnd: the index of the closing "?", or kNone.
std::size_t WordEnd(std::string_view text, std::size_t opening) {
  int marks = 0;
  // A "?" in the last byte has no "=" after it, so it is never the end.
  for (std::size_t at = opening + 2; at + 1 < text.size(); ++at) {
    at = text.find('?', at);
    if (at == kNone || at + 1 >= text.size()) return kNone;
    if (++marks >= 3 && text[at + 1] == '=') return at;
  }
  return kNone;
}

bool OnlyBlanks(std::string_view text) {
  for (unsigned char c : text)
    if (c > 32) return false;
  return true;
}

// Appends the decoded form of one encoded word ("=?" through "?=").
void AppendWord(std::string_view word, TCharsetId target, TConversion mode, std::string* result,
                std::vector<std::string>* unconverted) {
  std::string_view inner = word.substr(2, word.size() - 4);
  const std::size_t mark = inner.find('?');
  if (mark == kNone || mark + 2 >= inner.size() || inner[mark + 2] != '?') {
    result->append(word);
    return;
  }
  const char letter = inner[mark + 1];
  const std::string_view encoded = inner.substr(mark + 3);
  std::string bytes;
  if (letter == 'B' || letter == 'b') {
    bytes = Base64Decode(encoded);
  } else if (letter == 'Q' || letter == 'q') {
    std::string blanks(encoded);
    for (char& c : blanks)
      if (c == '_') c = ' ';
    bytes = QPDecode(blanks);
  } else {
    result->append(word);
    return;
  }
  const std::string_view charset = inner.substr(0, mark);
  if (mode == TConversion::kBuiltin) {
    result->append(ConvertCharset(bytes, CharsetFromName(charset), target));
    return;
  }
  TConvertedBy by = TConvertedBy::kNothing;
  result->append(ConvertDeclared(bytes, charset, target, mode, &by));
  // A run of words in one unknown set is told once; the caller drops later
  // repeats, which a search here would make quadratic.
  if (unconverted != nullptr && by == TConvertedBy::kUnconverted &&
      (unconverted->empty() || unconverted->back() != charset))
    unconverted->emplace_back(charset);
}

}  // namespace

std::size_t FindEncodedWordEnd(std::string_view text, std::size_t start) {
  if (start < 1) start = 1;
  if (start > text.size()) return 0;
  const std::size_t end = WordEnd(text, start - 1);
  return end == kNone ? 0 : end + 1;
}

std::string DecodeEncodedWords(std::string_view value, TCharsetId target) {
  return DecodeEncodedWords(value, target, TConversion::kBuiltin);
}

std::string DecodeEncodedWords(std::string_view value, TCharsetId target, TConversion mode) {
  return DecodeEncodedWords(value, target, mode, nullptr);
}

std::string DecodeEncodedWords(std::string_view value, TCharsetId target, TConversion mode,
                               std::vector<std::string>* unconverted) {
  std::string result;
  result.reserve(value.size());
  // The rest of the value is value.substr(rest); it is never copied.
  std::size_t rest = 0;
  for (;;) {
    const std::size_t opening = value.find("=?", rest);
    if (opening == kNone) break;
    const std::size_t closing = WordEnd(value, opening);
    if (closing == kNone) break;
    const std::string_view before = value.substr(rest, opening - rest);
    if (!OnlyBlanks(before)) result.append(before);
    AppendWord(value.substr(opening, closing + 2 - opening), target, mode, &result, unconverted);
    rest = closing + 2;
  }
  result.append(value.substr(rest));
  return result;
}

}  // namespace mimesplit
