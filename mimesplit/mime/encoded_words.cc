#include <mimesplit/ascii/ascii.h>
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

// The charset token and decoded bytes of one encoded word ("=?" through
// "?="), or false when its encoding is no single letter B or Q.
bool DecodeWord(std::string_view word, std::string_view* charset, std::string* bytes) {
  std::string_view inner = word.substr(2, word.size() - 4);
  const std::size_t mark = inner.find('?');
  if (mark == kNone || mark + 2 >= inner.size() || inner[mark + 2] != '?') return false;
  const char letter = inner[mark + 1];
  const std::string_view encoded = inner.substr(mark + 3);
  if (letter == 'B' || letter == 'b') {
    *bytes = Base64Decode(encoded);
  } else if (letter == 'Q' || letter == 'q') {
    std::string blanks(encoded);
    for (char& c : blanks)
      if (c == '_') c = ' ';
    *bytes = QPDecode(blanks);
  } else {
    return false;
  }
  *charset = inner.substr(0, mark);
  return true;
}

// The decoded bytes of adjacent words in one set, converted together in the
// wide mode: a sender may split one character over two words, and only
// their joined bytes hold it. The builtin mode converts word by word.
class TWordRun {
 public:
  TWordRun(TCharsetId target, std::string* result, std::vector<std::string>* unconverted)
      : target_(target), result_(result), unconverted_(unconverted) {}

  // Adds a word's bytes, after converting the run before it when that was in
  // another set.
  void Add(std::string_view charset, std::string_view bytes) {
    if (!names_.empty() && !ascii::EqualsIgnoreCase(names_.front(), charset)) Flush();
    // Each spelling is kept, so that a set the conversion does not know is
    // told as its words wrote it, as if they were converted one by one.
    if (names_.empty() || names_.back() != charset) names_.push_back(charset);
    bytes_.append(bytes);
  }
  // Converts the run and appends it; nothing when there is none.
  void Flush() {
    if (names_.empty()) return;
    TConvertedBy by = TConvertedBy::kNothing;
    result_->append(ConvertDeclared(bytes_, names_.front(), target_, TConversion::kWide, &by));
    // A run of words in one unknown set is told once; the caller drops later
    // repeats, which a search here would make quadratic.
    if (unconverted_ != nullptr && by == TConvertedBy::kUnconverted) {
      for (std::string_view name : names_)
        if (unconverted_->empty() || unconverted_->back() != name) unconverted_->emplace_back(name);
    }
    names_.clear();
    bytes_.clear();
  }

 private:
  TCharsetId target_;
  std::string* result_;
  std::vector<std::string>* unconverted_;
  // The spellings of the run's set, each after the last that differs.
  std::vector<std::string_view> names_;
  std::string bytes_;
};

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
  TWordRun run(target, &result, unconverted);
  std::string bytes;
  // The rest of the value is value.substr(rest); it is never copied.
  std::size_t rest = 0;
  for (;;) {
    const std::size_t opening = value.find("=?", rest);
    if (opening == kNone) break;
    const std::size_t closing = WordEnd(value, opening);
    if (closing == kNone) break;
    const std::string_view before = value.substr(rest, opening - rest);
    if (!OnlyBlanks(before)) {
      run.Flush();
      result.append(before);
    }
    const std::string_view word = value.substr(opening, closing + 2 - opening);
    std::string_view charset;
    if (!DecodeWord(word, &charset, &bytes)) {
      run.Flush();
      result.append(word);
    } else if (mode == TConversion::kBuiltin) {
      result.append(ConvertCharset(bytes, CharsetFromName(charset), target));
    } else {
      run.Add(charset, bytes);
    }
    rest = closing + 2;
  }
  run.Flush();
  result.append(value.substr(rest));
  return result;
}

}  // namespace mimesplit
