#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <mimesplit/html/html_text.h>

namespace mimesplit {
namespace {

struct TCase {
  const char* Name;
  std::string_view Html;
  std::string_view Text;
};

// clang-format off
const TCase kLayout[] = {
    {"Empty", "", ""},
    {"PlainWords", "hello   world", "hello world"},
    {"WhiteSpaceCollapses", "<p>  one\n\ttwo \f three  </p>", "one two three"},
    {"Paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo"},
    {"HeadingAndParagraph", "<h1>Title</h1>text after", "Title\n\ntext after"},
    {"DivsAreLines", "<div>one</div><div>two</div>", "one\ntwo"},
    {"EmptyDivWithBreakIsBlankLine", "<div>one</div><div><br></div><div>two</div>", "one\n\ntwo"},
    {"LineBreaks", "one<br>two<br/>three", "one\ntwo\nthree"},
    {"TwoBreaksBlankLine", "one<br><br>two", "one\n\ntwo"},
    {"BlankLinesStaySingle", "one<br><br><br><br><p></p><p>two</p>", "one\n\ntwo"},
    {"NoLeadingOrTrailingBlankLines", "<br><br><p>one</p><br><br>", "one"},
    {"NoTrailingSpaces", "<p>one <br>two </p>", "one\ntwo"},
    {"InlineElementsJoin", "a<b>b</b><i> c</i> <span>d</span>", "ab c d"},
    {"NoBreakSpaceKept", "a&nbsp;&nbsp;b", "a  b"},
    {"NoBreakSpaceAtLineEndGoes", "<p>a&nbsp;</p>", "a"},
    {"Entities", "&lt;tag&gt; &amp; &quot;q&quot; &eacute; &#233; &#x263A;", "<tag> & \"q\" \xC3\xA9 \xC3\xA9 \xE2\x98\xBA"},
    {"UnorderedList", "<ul><li>one</li><li>two</li></ul>", "- one\n- two"},
    {"OrderedList", "<ol><li>one<li>two</ol>", "1. one\n2. two"},
    {"OrderedListStartAndValue", "<ol start=\"9\"><li>a<li value=\"20\">b<li>c</ol>", "9. a\n20. b\n21. c"},
    {"ListIsABlock", "before<ul><li>x</li></ul>after", "before\n\n- x\n\nafter"},
    {"NestedList", "<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul>", "- a\n  - b\n  - c\n- d"},
    {"NestedOrderedUnder", "<ol><li>a<ul><li>b</li></ul></li></ol>", "1. a\n   - b"},
    {"ItemWithParagraphs", "<ul><li><p>one</p><p>more</p></li></ul>", "- one\n\n  more"},
    {"ItemLineBreakIndents", "<ul><li>one<br>two</li></ul>", "- one\n  two"},
    {"ItemStartingWithList", "<ul><li><ul><li>x</li></ul></li></ul>", "- - x"},
    {"DefinitionList", "<dl><dt>term</dt><dd>meaning</dd></dl>", "term\n    meaning"},
    {"Quote", "<p>said:</p><blockquote><p>one</p><p>two</p></blockquote>", "said:\n\n> one\n\n> two"},
    {"NestedQuote", "<blockquote>a<blockquote>b</blockquote></blockquote>", "> a\n\n> > b"},
    {"Link", "see <a href=\"http://example.org/x\">the page</a>.", "see the page <http://example.org/x>."},
    {"LinkTextIsUrl", "<a href=\"http://example.org/\">http://example.org/</a>", "http://example.org/"},
    {"LinkMailto", "<a href=\"mailto:a@example.org\">a@example.org</a>", "a@example.org"},
    // The URL Standard drops a URL's tabs and line breaks: one wrapped in
    // the attribute is the address of its text.
    {"LinkWrappedInAttribute", "<a href=\"http://example.org/a\nb\r\nc\td\">t</a>",
     "t <http://example.org/abcd>"},
    {"LinkWrappedInAttributeIsItsText",
     "<a href=\"http://example.org/?id=AB\nCD\">http://example.org/?id=ABCD</a>",
     "http://example.org/?id=ABCD"},
    {"LinkWithoutText", "<a href=\"http://example.org/\"></a>", "http://example.org/"},
    {"LinkToFragment", "<a href=\"#top\">top</a>", "top"},
    {"LinkJavascript", "<a href=\"JavaScript:go()\">go</a>", "go"},
    {"AnchorWithoutHref", "<a name=\"x\">here</a>", "here"},
    {"ImageAlt", "a <img src=\"x.png\" alt=\"picture\"> b", "a picture b"},
    {"ImageWithoutAlt", "a<img src=\"pixel.gif\">b", "ab"},
    {"LinkedImage", "<a href=\"http://example.org/\"><img alt=\"logo\"></a>", "logo <http://example.org/>"},
    {"HeadDropped", "<html><head><title>T</title><style>p{color:red}</style></head><body>text</body></html>", "text"},
    {"ScriptDropped", "a<script>var x = 1 < 2;</script>b", "ab"},
    {"CommentDropped", "a<!-- hidden -->b", "ab"},
    {"ConditionalCommentDropped", "<!--[if mso]><table><tr><td>x</td></tr></table><![endif]-->text", "text"},
    {"Pre", "<p>code:</p><pre>\nint  x;\n  y = 1;\n</pre>after", "code:\n\nint  x;\n  y = 1;\n\nafter"},
    {"PreKeepsTabs", "<pre>a\tb</pre>", "a\tb"},
    {"PreInItem", "<ul><li><pre>a\nb</pre></li></ul>", "- a\n  b"},
    {"Table", "<table><tr><th>Name</th><th>Age</th></tr><tr><td>Ann</td><td>7</td></tr></table>", "Name | Age\nAnn | 7"},
    {"TableEmptyCellsGo", "<table><tr><td>a</td><td></td><td>b</td></tr></table>", "a | b"},
    {"TableIsABlock", "x<table><tr><td>a</td></tr></table>y", "x\n\na\n\ny"},
    {"TableCellWithBlocks", "<table><tr><td><p>a</p></td><td><p>b</p></td></tr></table>", "a | b"},
    {"CrLf", "<pre>a\r\nb\rc</pre>", "a\nb\nc"},
    {"MetaCharsetIgnored", "<meta charset=\"iso-8859-1\"><p>\xC3\xA9</p>", "\xC3\xA9"},
    {"HorizontalRule", "a<hr>b", "a\n\nb"},
};
// clang-format on

class HtmlLayoutTest : public testing::TestWithParam<TCase> {};

TEST_P(HtmlLayoutTest, GivesText) {
  EXPECT_EQ(HtmlToText(GetParam().Html), GetParam().Text) << GetParam().Html;
}

INSTANTIATE_TEST_SUITE_P(Cases, HtmlLayoutTest, testing::ValuesIn(kLayout),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(HtmlToText, LinksCanBeLeftOut) {
  THtmlTextOptions options;
  options.ShowLinks = false;
  EXPECT_EQ(HtmlToText("<a href=\"http://example.org/\">site</a>", options), "site");
}

// clang-format off
const TCase kHostile[] = {
    {"UnclosedTags", "<div><p>one<p>two<b>bold<i>both", "one\n\ntwoboldboth"},
    {"ContentAfterTheDocumentEnds", "<html><body>a</body></html><p>b</p>c", "a\n\nb\n\nc"},
    {"StrayEndTags", "</p></div>one</b></i> two</td>", "one two"},
    {"ScriptWithEndTagInString", "a<script>document.write(\"</div><p>x</p>\");</script>b", "ab"},
    {"ScriptNeverClosed", "a<script>var x = '<p>no</p>';", "a"},
    {"StyleWithTags", "<style>/* </p> */ p { }</style>seen", "seen"},
    {"NulBytes", std::string_view("a\0b<p>c\0</p>", 12), "a\xEF\xBF\xBD" "b\n\nc\xEF\xBF\xBD"},
    {"InvalidUtf8", "<p>\xE9t\xE9 caf\xC3\xA9</p>", "\xEF\xBF\xBDt\xEF\xBF\xBD caf\xC3\xA9"},
    {"InvalidUtf8ThenValid", "\xFF<p>\xC3\xA9\xE2\x82</p>\xE2\x82\xAC", "\xEF\xBF\xBD\n\n\xC3\xA9\xEF\xBF\xBD\n\n\xE2\x82\xAC"},
    {"LoneLessThan", "1 < 2 and 3 <= 4", "1 < 2 and 3 <= 4"},
    {"StartTagCutAtTheEnd", "<ul><li>x<script src=y", "- x"},
    {"StyleTagCutAtTheEnd", "<p>text<style a=b", "text"},
    {"LessThanInUnquotedValue", "<b title=a<i>x</b>y", "xy"},
    {"TagNeverEndsKeepsItsText", "text <a href=\"x", "text x"},
    {"ReferencesToNoCharacterGo", "&nosuch; &#xFFFFFFFF; &#0; &", "&nosuch; &"},
    {"ControlCharactersGo", "a\x1B[31mred\x01\x7F", "a[31mred\x7F"},
};
// clang-format on

class HtmlHostileTest : public testing::TestWithParam<TCase> {};

TEST_P(HtmlHostileTest, GivesText) {
  EXPECT_EQ(HtmlToText(GetParam().Html), GetParam().Text) << GetParam().Html;
}

INSTANTIATE_TEST_SUITE_P(Cases, HtmlHostileTest, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.Name); });

std::string Repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Nesting far past the parser's comfortable depth keeps every word, in order.
TEST(HtmlToText, DeepNestKeepsAllText) {
  constexpr std::size_t kDepth = 100'000;
  std::string html = "start";
  for (std::size_t i = 0; i < kDepth; ++i) html += "<span>w" + std::to_string(i) + " ";
  html += "end";
  html += Repeat("</span>", kDepth);
  html += " after";
  std::string expected = "start";
  for (std::size_t i = 0; i < kDepth; ++i) expected += "w" + std::to_string(i) + " ";
  expected += "end after";
  EXPECT_EQ(HtmlToText(html), expected);
}

TEST(HtmlToText, DeepNestOfBlocks) {
  constexpr std::size_t kDepth = 100'000;
  const std::string html = Repeat("<div>", kDepth) + "x" + Repeat("</div>", kDepth);
  EXPECT_EQ(HtmlToText(html), "x");
  // Lists indent by at most kHtmlMaxIndent columns however deep they go,
  // and the text of every item is kept (where the nesting is cut, the
  // layout starts afresh).
  const std::string lists = Repeat("<ul><li>i", 1'000);
  const std::string text = HtmlToText(lists);
  std::istringstream lines(text);
  std::size_t items = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    ASSERT_LE(line.size(), kHtmlMaxIndent + 3) << items;
    ASSERT_TRUE(line.ends_with("i")) << line;
    ++items;
  }
  EXPECT_EQ(items, 1'000u);
}

// End tags that match no open element, under a deep nest: each costs the
// parser a look down its stack, so the nest must stay shallow for it.
TEST(HtmlToText, MismatchedEndTagsUnderDeepNest) {
  constexpr std::size_t kCount = 100'000;
  const std::string html = Repeat("<b>", kCount) + "x" + Repeat("</i>", kCount) + "y";
  EXPECT_EQ(HtmlToText(html), "xy");
}

TEST(HtmlToText, TagWithManyAttributes) {
  std::string html = "<p";
  for (int i = 0; i < 100'000; ++i) html += " a" + std::to_string(i) + "=\"v>\"";
  html += " title=x>text</p><img alt=\"shown\">";
  EXPECT_EQ(HtmlToText(html), "text\n\nshown");
  // Below the cap every attribute counts: the alt after 200 others.
  std::string img = "<img";
  for (int i = 0; i < 200; ++i) img += " a" + std::to_string(i);
  EXPECT_EQ(HtmlToText(img + " alt=\"kept\">"), "kept");
}

TEST(HtmlToText, LargeDocument) {
  const std::string para =
      "<p>Some <b>bold</b> text &amp; a <a href=\"http://example.org/\">link</a>.</p>\n";
  const std::size_t count = 20'000'000 / para.size() + 1;
  const std::string html = Repeat(para, count);
  ASSERT_GT(html.size(), 20'000'000u);
  const std::string text = HtmlToText(html);
  const std::string block = "Some bold text & a link <http://example.org/>.";
  ASSERT_EQ(text.size(), count * (block.size() + 2) - 2);
  EXPECT_EQ(text.substr(0, block.size() + 2), block + "\n\n");
  EXPECT_TRUE(text.ends_with("\n\n" + block));
}

TEST(HtmlToText, LongTextWithoutMarkup) {
  const std::string html = Repeat("word ", 3'000'000);  // 15 MB in one text
  const std::string text = HtmlToText(html);
  EXPECT_EQ(text.size(), 3'000'000u * 5 - 1);
}

std::string ReadData(const std::string& name) {
  std::ifstream in(std::string(MIMESPLIT_SOURCE_DIR) + "/tests/html/data/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// HTML parts of real messages, with the text checked by eye.
TEST(HtmlToText, PartsOfRealMessages) {
  for (const char* name : {"deal-alert", "gmail-reply", "polish"}) {
    std::string expected = ReadData(std::string(name) + ".txt");
    if (expected.ends_with('\n')) expected.pop_back();
    EXPECT_EQ(HtmlToText(ReadData(std::string(name) + ".html")), expected) << name;
  }
}

// The parser keeps no state between calls that another thread could see.
TEST(HtmlToText, ThreadsAtOnce) {
  const std::string html = ReadData("gmail-reply.html") + Repeat("<b>", 600) + "deep";
  const std::string expected = HtmlToText(html);
  std::vector<std::string> texts(4);
  std::vector<std::thread> threads;
  for (std::string& text : texts) {
    threads.emplace_back([&html, &text] {
      for (int i = 0; i < 20; ++i) text = HtmlToText(html);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : texts) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace mimesplit
