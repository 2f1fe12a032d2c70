// The text helpers and UnfoldHeaderLine on arbitrary texts with arbitrary
// delimiters, quotes and names, all taken from the input. Properties: the two
// forms of token cutting agree and every loop over them ends, trimmed results
// are trimmed, the searches agree with the standard library, the binary
// digits round-trip, lines split and unfold as a plain model of the rules
// does, and each helper gives what its plain model gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/reference_decompose.h"
#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/text/string_list.h>
#include <mimesplit/text/text_helpers.h>

namespace {

using namespace mimesplit;

// The plain models.
std::string ModelUpper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

std::size_t ModelFind(std::string_view text, std::string_view search) {
  return search.empty() ? std::string_view::npos : text.find(search);
}

std::string ModelBefore(std::string_view text, std::string_view delimiter) {
  const std::size_t p = ModelFind(text, delimiter);
  return std::string(fuzz::Trim(p == std::string_view::npos ? text : text.substr(0, p)));
}

std::string ModelAfter(std::string_view text, std::string_view delimiter) {
  const std::size_t p = ModelFind(text, delimiter);
  return std::string(
      fuzz::Trim(p == std::string_view::npos ? text : text.substr(p + delimiter.size())));
}

// Without its closing quote a text keeps every byte read: dropping one would
// lose data.
std::string ModelUnquote(std::string_view text, char q) {
  if (text.empty() || text[0] != q) return std::string(text);
  std::string read;
  for (std::size_t i = 1; i < text.size() && text[i] != '\0'; ++i) {
    if (text[i] != q) {
      read += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == q) {
      read += q;
      ++i;
    } else {
      break;
    }
  }
  return read.empty() ? std::string(text) : read;
}

std::string ModelParameter(std::string_view value, std::string_view name) {
  const std::size_t p = ModelFind(ModelUpper(value), ModelUpper(name));
  if (p == std::string_view::npos) return std::string();
  std::string_view rest = fuzz::Trim(value.substr(p + name.size()));
  if (rest.empty()) return std::string();
  return ModelUnquote(rest.substr(0, rest.find(';')), '"');
}

std::string ModelQuotedToken(std::string_view* text, std::string_view delimiter,
                             std::string_view quote) {
  std::string token;
  bool inside = false;
  while (!text->empty()) {
    if (!inside && !delimiter.empty() && text->starts_with(delimiter)) {
      text->remove_prefix(delimiter.size());
      break;
    }
    if (!quote.empty() && text->starts_with(quote)) inside = !inside;
    token += text->front();
    text->remove_prefix(1);
  }
  return std::string(fuzz::Trim(token));
}

std::string ModelReplaceAll(std::string_view text, std::string_view search,
                            std::string_view replacement) {
  if (text.empty() || search.empty()) return std::string(text);
  std::string out;
  std::size_t at = 0;
  for (std::size_t p = text.find(search); p != std::string_view::npos; p = text.find(search, at)) {
    out.append(text.substr(at, p - at)).append(replacement);
    at = p + search.size();
  }
  return out.append(text.substr(at));
}

std::string ModelBinaryDigits(int32_t value, uint8_t width) {
  std::string digits;
  do {
    digits.insert(digits.begin(), value % 2 > 0 ? '1' : '0');
    value /= 2;
  } while (value != 0);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

int32_t ModelFromBinary(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    if (c != '0' && c != '1') break;
    value = value * 2 + static_cast<uint32_t>(c - '0');
  }
  return static_cast<int32_t>(value);
}

void CheckModels(std::string_view text, std::string_view delimiter, std::string_view quote,
                 std::string_view name, int32_t number, uint8_t width) {
  FUZZ_CHECK(TextBefore(text, delimiter) == ModelBefore(text, delimiter), "the TextBefore model");
  FUZZ_CHECK(TextAfter(text, delimiter) == ModelAfter(text, delimiter), "the TextAfter model");
  FUZZ_CHECK(UpperCased(text) == ModelUpper(text), "the upper-casing model");
  FUZZ_CHECK(Trimmed(text) == fuzz::Trim(text), "the trimming model");
  FUZZ_CHECK(Unquote(text, '"') == ModelUnquote(text, '"'), "the Unquote model");
  FUZZ_CHECK(ParameterValue(text, name) == ModelParameter(text, name), "the ParameterValue model");
  FUZZ_CHECK(ReplaceAll(text, delimiter, quote) == ModelReplaceAll(text, delimiter, quote),
             "the ReplaceAll model");
  FUZZ_CHECK(ToBinaryDigits(number, width) == ModelBinaryDigits(number, width),
             "the binary digits model");
  FUZZ_CHECK(FromBinaryDigits(text) == ModelFromBinary(text), "the binary reading model");

  std::string_view rest = text, model_rest = text;
  while (!rest.empty()) {
    const std::string model_token = ModelQuotedToken(&model_rest, delimiter, quote);
    FUZZ_CHECK(TakeQuotedToken(&rest, delimiter, quote) == model_token && rest == model_rest,
               "the TakeQuotedToken model");
  }
  rest = text;
  while (!rest.empty()) {
    const std::string model_token = ModelBefore(rest, delimiter);
    const std::string model_rest_text =
        ModelFind(rest, delimiter) == std::string_view::npos ? "" : ModelAfter(rest, delimiter);
    FUZZ_CHECK(TakeToken(&rest, delimiter) == model_token && rest == model_rest_text,
               "the TakeToken model");
  }

  // Lines and logical header lines.
  const TStringList lines = TStringList::FromText(std::string(text));
  const fuzz::TLines model = fuzz::SplitLines(text);
  FUZZ_CHECK(lines.Count() == model.size(), "the line count of the loading model");
  for (std::size_t i = 0; i < model.size(); ++i)
    FUZZ_CHECK(lines[i] == model[i], "the lines of the loading model");
  std::size_t index = 0, model_index = 0;
  while (index < lines.Count()) {
    const std::string line = UnfoldHeaderLine(lines, &index);
    FUZZ_CHECK(line == fuzz::Unfold(model, &model_index) && index == model_index,
               "the unfolding model");
  }
}

bool IsTrimmed(std::string_view s) {
  return s.empty() ||
         (static_cast<unsigned char>(s.front()) > 32 && static_cast<unsigned char>(s.back()) > 32);
}

void CheckTokens(std::string_view text, std::string_view delimiter, std::string_view quote) {
  std::string_view view = text;
  std::string copy(text);
  std::size_t rounds = 0;
  while (!view.empty()) {
    const std::size_t before = view.size();
    const std::string token = TakeToken(&view, delimiter);
    FUZZ_CHECK(token == TakeToken(&copy, delimiter), "TakeToken forms agree");
    FUZZ_CHECK(view == copy, "TakeToken forms leave the same rest");
    FUZZ_CHECK(IsTrimmed(token) && IsTrimmed(view), "TakeToken trims");
    FUZZ_CHECK(view.size() < before, "TakeToken makes progress");
    FUZZ_CHECK(++rounds <= text.size(), "TakeToken ends");
  }
  FUZZ_CHECK(copy.empty(), "TakeToken forms end together");

  view = text;
  copy = std::string(text);
  rounds = 0;
  while (!view.empty()) {
    const std::size_t before = view.size();
    const std::string token = TakeQuotedToken(&view, delimiter, quote);
    FUZZ_CHECK(token == TakeQuotedToken(&copy, delimiter, quote), "TakeQuotedToken forms agree");
    FUZZ_CHECK(view == copy, "TakeQuotedToken forms leave the same rest");
    FUZZ_CHECK(IsTrimmed(token), "TakeQuotedToken trims its token");
    FUZZ_CHECK(view.size() < before, "TakeQuotedToken makes progress");
    FUZZ_CHECK(++rounds <= text.size(), "TakeQuotedToken ends");
  }
  FUZZ_CHECK(copy.empty(), "TakeQuotedToken forms end together");
}

void CheckSearches(std::string_view text, std::string_view search, std::string_view replacement,
                   int32_t bound) {
  if (search.empty()) return;
  const std::size_t last = text.rfind(search);
  FUZZ_CHECK(LastPos(search, text) == (last == std::string_view::npos ? 0 : int32_t(last) + 1),
             "LastPos finds the last occurrence");
  int32_t expected = 0;
  if (bound >= static_cast<int32_t>(search.size())) {
    const std::size_t at = text.rfind(search, static_cast<std::size_t>(bound) - search.size());
    if (at != std::string_view::npos) expected = static_cast<int32_t>(at) + 1;
  }
  FUZZ_CHECK(LastPosFrom(search, text, bound) == expected, "LastPosFrom honours its bound");

  std::size_t count = 0;
  for (std::size_t at = text.find(search); at != std::string_view::npos;
       at = text.find(search, at + search.size()))
    ++count;
  const std::string replaced = ReplaceAll(text, search, replacement);
  FUZZ_CHECK(replaced.size() == text.size() + count * replacement.size() - count * search.size(),
             "ReplaceAll replaces each occurrence once");
  if (count == 0) FUZZ_CHECK(replaced == text, "ReplaceAll without occurrences copies");
}

void CheckUnfold(std::string_view text) {
  const TStringList lines = TStringList::FromText(std::string(text));
  TStringList blank_tail = lines;
  DropTrailingBlankLines(&blank_tail);
  FUZZ_CHECK(blank_tail.Empty() || !blank_tail.Last().empty(), "no empty line is left at the end");
  std::size_t index = 0;
  while (index < lines.Count()) {
    const std::size_t before = index;
    const std::string line = UnfoldHeaderLine(lines, &index);
    FUZZ_CHECK(index > before && index <= lines.Count(), "UnfoldHeaderLine advances");
    FUZZ_CHECK(line.empty() || static_cast<unsigned char>(line.back()) > 32,
               "a header line is right-trimmed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::TInput input(data, size);
  const std::string_view delimiter = input.ShortText(8);
  const std::string_view quote = input.ShortText(2);
  const std::string_view name = input.ShortText(12);
  int32_t number = 0;
  for (int i = 0; i < 4; ++i) number = static_cast<int32_t>(uint32_t(number) << 8 | input.Byte());
  const uint8_t width = input.Byte();
  const std::string_view text = input.Rest();

  FUZZ_CHECK(IsTrimmed(TextBefore(text, delimiter)), "TextBefore trims");
  FUZZ_CHECK(IsTrimmed(TextAfter(text, delimiter)), "TextAfter trims");
  FUZZ_CHECK(TextBefore(text, delimiter).size() <= text.size(), "TextBefore is a piece");
  FUZZ_CHECK(ParameterValue(text, name).size() <= text.size(), "a parameter is a piece");
  FUZZ_CHECK(Unquote(text, quote.empty() ? '"' : quote[0]).size() <= text.size(),
             "unquoting never adds");
  FUZZ_CHECK(TrimmedView(text) == Trimmed(text) && IsTrimmed(Trimmed(text)), "trimming");
  const std::string upper = UpperCased(text);
  FUZZ_CHECK(upper.size() == text.size(), "upper-casing keeps the length");
  FUZZ_CHECK(ascii::StartsWithUpper(text, UpperCased(name)) == upper.starts_with(UpperCased(name)),
             "StartsWithUpper compares the upper-cased text");
  CheckTokens(text, delimiter, quote);
  CheckSearches(text, delimiter, quote, number);

  const std::string digits = ToBinaryDigits(number, width);
  FUZZ_CHECK(digits.size() >= width, "binary digits fill the width");
  if (number >= 0) FUZZ_CHECK(FromBinaryDigits(digits) == number, "binary digits round-trip");
  FromBinaryDigits(text);
  FUZZ_CHECK(StrToIntDef(std::to_string(number), number ^ 1) == number, "decimal text to integer");
  StrToIntDef(text, 0);

  CheckUnfold(text);
  CheckModels(text, delimiter, quote, name, number, width);
  return 0;
}
