#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/charset/utf8.h>
#include <mimesplit/html/html_text.h>

namespace mimesplit {
namespace {

using ascii::EqualsIgnoreCase;
using ascii::StartsWithIgnoreCase;

// ---------------------------------------------------------------------------
// The input as the parser gets it.

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Well-formed UTF-8 without NUL and with '\n' for every line end: the parser
// switches to Latin-1 for the rest of a document at the first ill-formed
// byte, and takes a NUL for the end of its input.
std::string CleanBytes(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  for (std::size_t at = 0; at < html.size();) {
    const auto byte = static_cast<uint8_t>(html[at]);
    if (byte >= 0x80) {
      const TUtf8Sequence seq = ReadUtf8Strict(html, at);
      if (seq.Code == kUtf8Invalid) {
        out += kReplacement;
      } else {
        out.append(html.substr(at, seq.Length));
      }
      at += seq.Length;
      continue;
    }
    if (byte == 0) {
      out += kReplacement;
    } else if (byte == '\r') {
      out += '\n';
      if (at + 1 < html.size() && html[at + 1] == '\n') ++at;
    } else {
      out += static_cast<char>(byte);
    }
    ++at;
  }
  return out;
}

constexpr bool IsParserBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
constexpr bool IsLetter(char c) { return ascii::IsLower(ascii::ToLower(c)); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The parser checks each attribute of a tag against all the ones before it,
// so a tag of n attributes costs n squared. Past kHtmlMaxAttributes the
// attributes of a tag are left out. The tags are found as the parser finds
// them (a '<' and a letter), attribute values quoted or not as it reads
// them; comments and the content of <script> and <style> are passed over,
// since a '<' there starts no tag.
std::string CapAttributes(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t at = 0;
  const auto copy_to = [&](std::size_t end) {
    out.append(in.substr(at, end - at));
    at = end;
  };
  const auto find_from = [&](std::string_view what, std::size_t from) {
    const std::size_t found = in.find(what, from);
    return found == std::string_view::npos ? in.size() : found;
  };
  while (at < in.size()) {
    const std::size_t lt = find_from("<", at);
    copy_to(lt);
    if (at >= in.size()) break;
    if (in.substr(at, 4) == "<!--") {
      const std::size_t end = find_from("-->", at + 4);
      copy_to(std::min(in.size(), end + 3));
      continue;
    }
    if (at + 1 >= in.size() || !IsLetter(in[at + 1])) {
      copy_to(at + 1);
      continue;
    }
    std::size_t name_end = at + 1;
    while (name_end < in.size() && !IsParserBlank(in[name_end]) && in[name_end] != '>' &&
           in[name_end] != '/') {
      ++name_end;
    }
    const std::string_view name = in.substr(at + 1, name_end - at - 1);
    copy_to(name_end);
    std::size_t attributes = 0;
    bool raw_text = false;
    while (at < in.size()) {
      std::size_t end = at;
      while (end < in.size() && IsParserBlank(in[end])) ++end;
      copy_to(end);
      if (at >= in.size()) break;
      if (in[at] == '>') {
        copy_to(at + 1);
        raw_text = EqualsIgnoreCase(name, "script") || EqualsIgnoreCase(name, "style");
        break;
      }
      if (in.substr(at, 2) == "/>") {
        copy_to(at + 2);
        break;
      }
      // One attribute: a name up to a blank, '=' or the end of the tag (a
      // name the parser refuses is skipped to the same places), then
      // perhaps '=' and a value.
      end = at;
      while (end < in.size() && !IsParserBlank(in[end]) && in[end] != '=' && in[end] != '>' &&
             in.substr(end, 2) != "/>") {
        ++end;
      }
      if (end == at) ++end;  // a '=' with no name before it
      std::size_t after = end;
      while (after < in.size() && IsParserBlank(in[after])) ++after;
      if (after < in.size() && in[after] == '=') {
        ++after;
        while (after < in.size() && IsParserBlank(in[after])) ++after;
        if (after < in.size() && (in[after] == '"' || in[after] == '\'')) {
          const std::size_t close = find_from(std::string_view(&in[after], 1), after + 1);
          end = std::min(in.size(), close + 1);
        } else {
          end = after;
          while (end < in.size() && !IsParserBlank(in[end]) && in[end] != '>') ++end;
        }
      }
      if (++attributes <= kHtmlMaxAttributes) {
        copy_to(end);
      } else {
        at = end;
      }
    }
    if (raw_text) {
      // The parser ends <script> at "</script" in any letter case only.
      std::size_t end = at;
      const std::string close = "</" + std::string(name);
      while (end < in.size()) {
        end = find_from("</", end);
        if (end >= in.size() || StartsWithIgnoreCase(in.substr(end), close)) break;
        end += 2;
      }
      copy_to(end);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The text as it is laid out.

bool IsCollapsible(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }

// Lines from runs of text and requests for breaks: collapses white space,
// writes the prefix of quotes and indentation where a line begins and the
// list marker before an item's first text, and keeps blank lines single.
class TTextWriter {
 public:
  // Text as a browser lays it out: white space collapsing.
  void Text(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char c = text[at];
      if (IsCollapsible(c)) {
        Space_ = true;
      } else if (text.substr(at, 2) == "\xC2\xA0") {  // no-break space
        Put(" ");
        ++at;
      } else if (text.substr(at, 2) == "\xC2\xAD") {  // soft hyphen
        ++at;
      } else {
        Put(std::string_view(&text[at], 1));
      }
    }
  }

  // Text whose spaces and line breaks stay, as in <pre>.
  void Preformatted(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '\n') {
        FlushBreaks();
        Newline();
      } else if (text.substr(at, 2) == "\xC2\xA0") {
        Put(" ");
        ++at;
      } else {
        Put(std::string_view(&text[at], 1));
      }
    }
  }

  void NoteSpace() { Space_ = true; }

  // Ends the line here (count 1) or the paragraph (count 2), unless nothing
  // came since the last one; an item whose marker waits absorbs them, as
  // its first line has begun.
  void Break(int count) {
    if (!Marker_.empty() || Separator_) return;
    Breaks_ = std::max(Breaks_, count);
  }

  // A <br>: a further line break even after one.
  void LineBreak() {
    if (!Marker_.empty()) return;
    if (Breaks_ > 0) {
      FlushBreaks();
    }
    if (Out_.empty()) {
      return;
    }
    Newline();
  }

  std::size_t PrefixSize() const { return Prefix_.size(); }
  void PushPrefix(std::string_view more) {
    if (Prefix_.size() + more.size() <= kHtmlMaxIndent) Prefix_ += more;
  }
  void RestorePrefix(std::size_t size) { Prefix_.resize(std::min(size, Prefix_.size())); }

  // A list item's marker, written with its first text; an item within an
  // item that has no text yet shares that first line.
  void StartItem(std::string_view marker) {
    if (Marker_.empty()) {
      Marker_ = Prefix_;
    } else if (Marker_.size() + marker.size() > 2 * kHtmlMaxIndent) {
      return;
    }
    Marker_ += marker;
  }
  void EndItem() { Marker_.clear(); }

  // A table cell after one that had text joins the row's line.
  void JoinCell() {
    Breaks_ = 0;
    Separator_ = true;
  }
  void EndRow() { Separator_ = false; }
  bool TextSince(std::size_t position) const { return Out_.size() > position; }

  std::size_t Position() const { return Out_.size(); }
  std::string_view Since(std::size_t position) const {
    return std::string_view(Out_).substr(std::min(position, Out_.size()));
  }

  std::string Finish() {
    TrimLine();
    while (!Out_.empty() && Out_.back() == '\n') Out_.pop_back();
    return std::move(Out_);
  }

 private:
  void TrimLine() {
    while (!Out_.empty() && (Out_.back() == ' ' || Out_.back() == '\t')) Out_.pop_back();
  }
  void Newline() {
    TrimLine();
    LineStart_ = true;
    Space_ = false;
    if (Out_.empty() || Out_.ends_with("\n\n")) return;
    Out_ += '\n';
  }
  void FlushBreaks() {
    if (!Out_.empty()) {
      for (int i = 0; i < Breaks_; ++i) Newline();
    }
    Breaks_ = 0;
  }
  void Put(std::string_view bytes) {
    if (Breaks_ > 0) {
      FlushBreaks();
      Space_ = false;
    }
    if (Out_.empty()) LineStart_ = true;
    if (LineStart_) {
      if (!Marker_.empty()) {
        Out_ += Marker_;
        Marker_.clear();
      } else {
        Out_ += Prefix_;
      }
      LineStart_ = false;
      Space_ = false;
      Separator_ = false;
    }
    if (Separator_) {
      TrimLine();
      Out_ += " | ";
      Separator_ = false;
      Space_ = false;
    }
    if (Space_) {
      Out_ += ' ';
      Space_ = false;
    }
    Out_ += bytes;
  }

  std::string Out_;
  std::string Prefix_;
  std::string Marker_;
  int Breaks_ = 0;
  bool Space_ = false;
  bool LineStart_ = true;
  bool Separator_ = false;
};

// ---------------------------------------------------------------------------
// The elements.

enum class EKind : uint8_t {
  Inline,
  Hidden,
  Line,       // starts a line of its own
  Paragraph,  // a block between blank lines
  List,
  Item,
  Quote,
  Pre,
  Indented,  // <dd>
  Row,
  Cell,
  Link,
  Break,
  Image,
};

struct TNameKind {
  std::string_view Name;
  EKind Kind;
};

// clang-format off
constexpr TNameKind kKinds[] = {
    {"head", EKind::Hidden}, {"title", EKind::Hidden}, {"script", EKind::Hidden},
    {"style", EKind::Hidden}, {"template", EKind::Hidden}, {"iframe", EKind::Hidden},
    {"p", EKind::Paragraph}, {"h1", EKind::Paragraph}, {"h2", EKind::Paragraph},
    {"h3", EKind::Paragraph}, {"h4", EKind::Paragraph}, {"h5", EKind::Paragraph},
    {"h6", EKind::Paragraph}, {"table", EKind::Paragraph}, {"hr", EKind::Paragraph},
    {"figure", EKind::Paragraph}, {"fieldset", EKind::Paragraph}, {"dl", EKind::Paragraph},
    {"ul", EKind::List}, {"ol", EKind::List}, {"menu", EKind::List}, {"dir", EKind::List},
    {"li", EKind::Item}, {"blockquote", EKind::Quote}, {"pre", EKind::Pre},
    {"listing", EKind::Pre}, {"xmp", EKind::Pre}, {"plaintext", EKind::Pre},
    {"dd", EKind::Indented}, {"tr", EKind::Row}, {"td", EKind::Cell}, {"th", EKind::Cell},
    {"a", EKind::Link}, {"br", EKind::Break}, {"img", EKind::Image},
    {"div", EKind::Line}, {"dt", EKind::Line}, {"address", EKind::Line},
    {"article", EKind::Line}, {"aside", EKind::Line}, {"center", EKind::Line},
    {"header", EKind::Line}, {"footer", EKind::Line}, {"main", EKind::Line},
    {"nav", EKind::Line}, {"section", EKind::Line}, {"form", EKind::Line},
    {"caption", EKind::Line}, {"details", EKind::Line}, {"summary", EKind::Line},
    {"legend", EKind::Line}, {"figcaption", EKind::Line}, {"noscript", EKind::Line},
    {"option", EKind::Line}, {"thead", EKind::Line},
    {"tbody", EKind::Line}, {"tfoot", EKind::Line},
};
// clang-format on

EKind KindOf(std::string_view name) {
  for (const TNameKind& row : kKinds) {
    if (row.Name == name) return row.Kind;
  }
  return EKind::Inline;
}

std::string_view Attribute(const xmlChar** attributes, std::string_view name) {
  if (attributes == nullptr) return {};
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    if (name == reinterpret_cast<const char*>(attributes[i])) {
      const xmlChar* value = attributes[i + 1];
      return value == nullptr ? std::string_view() : reinterpret_cast<const char*>(value);
    }
  }
  return {};
}

// A decimal number of an attribute, clamped; fallback when there is none.
long Number(std::string_view text, long fallback) {
  std::size_t at = 0;
  while (at < text.size() && IsCollapsible(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at >= text.size() || !IsDigit(text[at])) return fallback;
  long value = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    value = std::min<long>(value * 10 + (text[at] - '0'), 1'000'000'000L);
  }
  return negative ? -value : value;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (IsCollapsible(text.front()) || text.front() == ' '))
    text.remove_prefix(1);
  while (!text.empty() && IsCollapsible(text.back())) text.remove_suffix(1);
  return text;
}

struct TFrame {
  EKind Kind = EKind::Inline;
  std::size_t Prefix = 0;    // the prefix's size before the element
  std::size_t Position = 0;  // where the output stood at the start (links, cells)
  std::string Href;          // links
};

struct TList {
  bool Ordered;
  long Next;
};

struct TRow {
  bool HasText = false;
};

// What the parser's events make of the text.
class TLayout {
 public:
  explicit TLayout(const THtmlTextOptions& options) : Options_(options) {}

  std::size_t Depth() const { return Frames_.size(); }

  void Start(std::string_view name, const xmlChar** attributes) {
    TFrame frame;
    frame.Kind = Hidden_ > 0 ? EKind::Inline : KindOf(name);
    frame.Prefix = Writer_.PrefixSize();
    frame.Position = Writer_.Position();
    if (KindOf(name) == EKind::Hidden) frame.Kind = EKind::Hidden;
    switch (frame.Kind) {
      case EKind::Hidden:
        ++Hidden_;
        break;
      case EKind::Inline:
        break;
      case EKind::Line:
        Writer_.Break(1);
        break;
      case EKind::Paragraph:
        Writer_.Break(2);
        break;
      case EKind::Quote:
        Writer_.Break(2);
        Writer_.PushPrefix("> ");
        break;
      case EKind::Pre:
        Writer_.Break(2);
        ++Pre_;
        PreStart_ = true;
        break;
      case EKind::List:
        Writer_.Break(Lists_.empty() ? 2 : 1);
        Lists_.push_back(
            {name == "ol", name == "ol" ? Number(Attribute(attributes, "start"), 1) : 1});
        break;
      case EKind::Item: {
        Writer_.Break(1);
        std::string marker = "- ";
        if (!Lists_.empty() && Lists_.back().Ordered) {
          TList& list = Lists_.back();
          list.Next = Number(Attribute(attributes, "value"), list.Next);
          marker = std::to_string(list.Next) + ". ";
          if (list.Next < 1'000'000'000L) ++list.Next;
        }
        Writer_.StartItem(marker);
        Writer_.PushPrefix(std::string(marker.size(), ' '));
        break;
      }
      case EKind::Indented:
        Writer_.Break(1);
        Writer_.PushPrefix("    ");
        break;
      case EKind::Row:
        Writer_.Break(1);
        Rows_.emplace_back();
        break;
      case EKind::Cell:
        if (!Rows_.empty() && Rows_.back().HasText) Writer_.JoinCell();
        break;
      case EKind::Link:
        frame.Href = Attribute(attributes, "href");
        // As a browser reads a URL: a long one wrapped inside the
        // attribute is one address, its tabs and line breaks no part of it.
        std::erase_if(frame.Href, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
        break;
      case EKind::Break:
        Writer_.LineBreak();
        break;
      case EKind::Image:
        Writer_.Text(Attribute(attributes, "alt"));
        break;
    }
    Frames_.push_back(std::move(frame));
  }

  void End() {
    if (Frames_.empty()) return;
    TFrame frame = std::move(Frames_.back());
    Frames_.pop_back();
    switch (frame.Kind) {
      case EKind::Hidden:
        --Hidden_;
        break;
      case EKind::Inline:
      case EKind::Break:
      case EKind::Image:
        break;
      case EKind::Line:
        Writer_.Break(1);
        break;
      case EKind::Paragraph:
      case EKind::Quote:
        Writer_.RestorePrefix(frame.Prefix);
        Writer_.Break(2);
        break;
      case EKind::Pre:
        --Pre_;
        Writer_.Break(2);
        break;
      case EKind::List:
        Lists_.pop_back();
        Writer_.Break(Lists_.empty() ? 2 : 1);
        break;
      case EKind::Item:
        Writer_.EndItem();
        Writer_.RestorePrefix(frame.Prefix);
        Writer_.Break(1);
        break;
      case EKind::Indented:
        Writer_.RestorePrefix(frame.Prefix);
        Writer_.Break(1);
        break;
      case EKind::Row: {
        const bool had_text = Rows_.back().HasText;
        Rows_.pop_back();
        if (had_text && !Rows_.empty()) Rows_.back().HasText = true;
        Writer_.EndRow();
        Writer_.Break(1);
        break;
      }
      case EKind::Cell:
        if (!Rows_.empty() && Writer_.TextSince(frame.Position)) Rows_.back().HasText = true;
        break;
      case EKind::Link:
        EndLink(frame);
        break;
    }
  }

  void Characters(std::string_view text) {
    if (Hidden_ > 0 || text.empty()) return;
    if (Pre_ > 0) {
      if (PreStart_ && text.front() == '\n') text.remove_prefix(1);
      PreStart_ = false;
      Writer_.Preformatted(text);
    } else {
      Writer_.Text(text);
    }
  }

  void NoteSpace() { Writer_.NoteSpace(); }

  std::string Finish() {
    while (!Frames_.empty()) End();
    return Writer_.Finish();
  }

 private:
  void EndLink(const TFrame& frame) {
    std::string_view href = Trimmed(frame.Href);
    if (!Options_.ShowLinks || href.empty() || href.front() == '#' ||
        StartsWithIgnoreCase(href, "javascript:")) {
      return;
    }
    const std::string_view text = Trimmed(Writer_.Since(frame.Position));
    if (text == href || (StartsWithIgnoreCase(href, "mailto:") && href.substr(7) == text)) {
      return;
    }
    if (text.empty()) {
      Writer_.Text(href);
      return;
    }
    Writer_.NoteSpace();
    Writer_.Text("<");
    Writer_.Text(href);
    Writer_.Text(">");
  }

  const THtmlTextOptions& Options_;
  TTextWriter Writer_;
  std::vector<TFrame> Frames_;
  std::vector<TList> Lists_;
  std::vector<TRow> Rows_;
  int Hidden_ = 0;
  int Pre_ = 0;
  bool PreStart_ = false;
};

// ---------------------------------------------------------------------------
// The parser.

// One parse of a piece of the input; stops where the nesting would pass
// kHtmlMaxDepth and says where.
struct TParse {
  TLayout* Layout;
  std::string_view Text;
  htmlParserCtxtPtr Context = nullptr;
  std::size_t BaseDepth = 0;
  bool Stopped = false;
  long StopAt = 0;
};

TParse& ParseOf(void* data) { return *static_cast<TParse*>(data); }

// The parser puts text outside any element into a paragraph of its own
// making: at the start of a document, harmless, but also where a parse of
// the rest begins amid a line. A <p> with no tag before the parser's
// position is one of those.
bool IsImplied(const TParse& parse) {
  std::size_t at = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(0L, xmlByteConsumed(parse.Context))), parse.Text.size());
  while (at > 0 && IsParserBlank(parse.Text[at - 1])) --at;
  return !(at >= 2 && ascii::ToLower(parse.Text[at - 1]) == 'p' && parse.Text[at - 2] == '<');
}

// The parser forgets a start tag it finds no end of ("<b<i>") without
// saying so: its own count of open elements tells where the layout's
// frames have to close. open counts the element an event is about.
void Follow(TParse& parse, std::size_t open) {
  while (parse.Layout->Depth() > parse.BaseDepth + open) parse.Layout->End();
}

std::size_t OpenElements(const TParse& parse) {
  return static_cast<std::size_t>(std::max(0, parse.Context->nameNr));
}

void OnStart(void* data, const xmlChar* name, const xmlChar** attributes) {
  TParse& parse = ParseOf(data);
  if (parse.Stopped) return;
  // The new element is counted already.
  Follow(parse, OpenElements(parse) - std::min<std::size_t>(1, OpenElements(parse)));
  if (parse.Layout->Depth() - parse.BaseDepth >= kHtmlMaxDepth) {
    // Every open element costs the parser a look at each later end tag;
    // a fresh parse of the rest keeps that bounded.
    parse.StopAt = xmlByteConsumed(parse.Context);
    parse.Stopped = true;
    xmlStopParser(parse.Context);
    return;
  }
  std::string_view element = reinterpret_cast<const char*>(name);
  if (element == "p" && attributes == nullptr && IsImplied(parse)) element = "span";
  parse.Layout->Start(element, attributes);
}

void OnEnd(void* data, const xmlChar*) {
  TParse& parse = ParseOf(data);
  if (parse.Stopped) return;
  // The element that ends is still counted.
  Follow(parse, OpenElements(parse));
  if (parse.Layout->Depth() > parse.BaseDepth) parse.Layout->End();
}

void OnCharacters(void* data, const xmlChar* text, int length) {
  TParse& parse = ParseOf(data);
  if (parse.Stopped || length <= 0) return;
  Follow(parse, OpenElements(parse));
  parse.Layout->Characters(
      std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
}

void OnRawText(void*, const xmlChar*, int) {}

#if LIBXML_VERSION >= 21200
void OnError(void*, const xmlError*) {}
#else
void OnError(void*, xmlError*) {}
#endif

constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                              HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC;

// Parses text and returns how much of it was read: all of it, or up to
// where the nesting grew too deep (at least one byte).
std::size_t ParsePiece(std::string_view text, TLayout* layout) {
  TParse parse{layout, text};
  parse.BaseDepth = layout->Depth();
  // The parser copies the text (reading it in place loses text where it
  // drops what it has read, in libxml2 2.9).
  htmlParserCtxtPtr context =
      htmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
  if (context == nullptr) throw std::bad_alloc();
  xmlSwitchEncoding(context, XML_CHAR_ENCODING_UTF8);
  htmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElement = OnStart;
  handler.endElement = OnEnd;
  handler.characters = OnCharacters;
  handler.ignorableWhitespace = OnCharacters;
  handler.cdataBlock = OnRawText;
  handler.serror = OnError;
  std::memcpy(context->sax, &handler, sizeof handler);
  context->userData = &parse;
  htmlCtxtUseOptions(context, kParseOptions);
  parse.Context = context;
  htmlParseDocument(context);
  htmlFreeParserCtxt(context);
  while (layout->Depth() > parse.BaseDepth) layout->End();
  if (!parse.Stopped) return text.size();
  // Past the '>' of the tag that went too deep.
  std::size_t at = std::clamp<long>(parse.StopAt, 1, static_cast<long>(text.size()));
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("/>")) {
    at += 2;
  } else if (rest.starts_with(">")) {
    at += 1;
  }
  return at;
}

// Where a piece of at most size bytes of text ends: before a '<' where
// there is one, else not inside a UTF-8 sequence.
std::size_t PieceSize(std::string_view text, std::size_t size) {
  if (size >= text.size()) return text.size();
  const std::size_t lt = text.substr(0, size).rfind('<');
  if (lt != std::string_view::npos && lt > 0) return lt;
  while (size > 1 && IsUtf8Continuation(static_cast<uint8_t>(text[size]))) --size;
  return size;
}

// After a parse that stopped, the rest goes in pieces: the parser copies
// what it is given, and a copy of all the rest at every stop would cost
// the square of the input. A piece is a few times what the last parse read
// (or twice the last piece when that was read whole), so the copies add up
// to a multiple of the input. Where a piece ends amid the markup, the open
// elements close there.
constexpr std::size_t kMinPiece = 64 * 1024;
constexpr std::size_t kMaxPiece = 1u << 30;

}  // namespace

std::string HtmlToText(std::string_view html_utf8, const THtmlTextOptions& options) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  const std::string input = CapAttributes(CleanBytes(html_utf8));
  TLayout layout(options);
  std::size_t piece = kMaxPiece;
  for (std::size_t at = 0; at < input.size();) {
    const std::string_view rest = std::string_view(input).substr(at);
    const std::size_t size = PieceSize(rest, piece);
    if (at > 0 && IsCollapsible(rest.front())) layout.NoteSpace();
    const std::size_t read = ParsePiece(rest.substr(0, size), &layout);
    at += read;
    piece =
        read < size ? std::clamp(4 * read, kMinPiece, kMaxPiece) : std::min(2 * piece, kMaxPiece);
  }
  return layout.Finish();
}

}  // namespace mimesplit
