#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <mimesplit/mime/message_part.h>
#include <mimesplit/text/error.h>

namespace mimesplit {
namespace {

// Appends the lines one by one, so a case controls each stored line exactly, trailing blanks and
// zero-length lines included, with no splitting of text involved.
TStringList Lines(const std::vector<std::string>& lines) {
  TStringList list;
  for (const std::string& line : lines) list.Append(line);
  return list;
}

// The separator goes between entries, so zero-length lines stay visible: {"pre", ""} gives "pre|"
// and {"", "p"} gives "|p". An empty list and a list of one zero-length line both give "", so a
// test that must tell them apart has to ask Empty().
std::string Joined(const TStringList& list) {
  std::string out;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (i > 0) out += '|';
    out += list[i];
  }
  return out;
}

// TYPE/SUBTYPE, then the non-empty lists that a decomposition fills
// ([P:...] preamble, [B:...] body, [E:...] epilogue, entries split by "|"),
// then the children in braces.
std::string Dump(const TMessagePart& part) {
  // Letter case is part of the result: a type read from a Content-Type line shows in upper case,
  // the default of a part without that line in lower case. TEXT/PLAIN and text/plain in an
  // expected tree are therefore different outcomes.
  std::string out = part.MediaType + "/" + part.MediaSubtype;
  // Asking Empty() first keeps a list of one zero-length line, printed as [P:], apart from an
  // empty list, which prints nothing.
  if (!part.Preamble.Empty()) out += "[P:" + Joined(part.Preamble) + "]";
  if (!part.BodyLines.Empty()) out += "[B:" + Joined(part.BodyLines) + "]";
  if (!part.Epilogue.Empty()) out += "[E:" + Joined(part.Epilogue) + "]";
  if (part.ChildCount() > 0) {
    out += "{";
    for (int32_t i = 0; i < part.ChildCount(); ++i) {
      if (i > 0) out += ",";
      // One stack frame for each level of the tree, so this suits the small hand-written trees but
      // not the nestings of several hundred thousand levels further down.
      out += Dump(*part.ChildAt(i));
    }
    out += "}";
  }
  return out;
}

// With boundary b the delimiter line is "--b" and the closing one "--b--". Being the first line of
// a case, it makes the root a multipart.
const char kMixedB[] = "Content-Type: multipart/mixed; boundary=\"b\"";

// The lines become the root's RawLines unchanged, and tree is what Dump must return for them. The
// name is just the label of a failure.
struct TreeCase {
  const char* name;
  std::vector<std::string> lines;
  const char* tree;
};

TEST(Decompose, Trees) {
  const TreeCase cases[] = {
      {"empty raw lines", {}, "text/plain"},
      {"no empty line: all header lines", {"Subject: x", "body?"}, "text/plain"},
      {"blank lines around the body are skipped and dropped, trailing blanks trimmed",
       {"Subject: a", "", "", " ", "\t", "x  ", "", "y", "", "  "},
       "text/plain[B:x||y]"},
      {"preamble, two body parts, epilogue",
       {kMixedB, "", "preamble", "--b", "Content-Type: text/plain", "", "one", "--b",
        "Content-Type: text/html", "", "two", "--b--", "epilogue"},
       "MULTIPART/MIXED[P:preamble][E:epilogue]{TEXT/PLAIN[B:one],TEXT/HTML[B:two]}"},
      {"preamble keeps its trailing empty line, epilogue drops its",
       {kMixedB, "", "", "pre  ", "", "--b", "", "x", "--b--", "", "epi  ", " ", ""},
       "MULTIPART/MIXED[P:pre|][E:epi]{text/plain[B:x]}"},
      {"first delimiter with trailing blanks",
       {kMixedB, "", "--b  \t", "", "x", "--b--"},
       "MULTIPART/MIXED{text/plain[B:x]}"},
      {"first delimiter must equal D: text after it keeps the preamble going",
       {kMixedB, "", "--bx", "--b", "", "x", "--b--"},
       "MULTIPART/MIXED[P:--bx]{text/plain[B:x]}"},
      {"later delimiter with text after it",
       {kMixedB, "", "--b", "", "x", "--b and more", "", "y", "--bb", "", "z", "--b--"},
       "MULTIPART/MIXED{text/plain[B:x],text/plain[B:y],text/plain[B:z]}"},
      {"closing delimiter followed by blanks is not closing",
       {kMixedB, "", "--b", "", "x", "--b--  ", "", "after", "", "--b--"},
       "MULTIPART/MIXED{text/plain[B:x],text/plain[B:after]}"},
      {"closing delimiter with text after it is a later delimiter",
       {kMixedB, "", "--b", "", "x", "--b--x", "", "y"},
       "MULTIPART/MIXED{text/plain[B:x],text/plain[B:y]}"},
      {"closing delimiter must equal C byte for byte: as long as it or one short, a delimiter",
       {kMixedB, "", "--b", "", "x", "--b-x", "", "y", "--b-", "", "z", "--b--", "epi"},
       "MULTIPART/MIXED[E:epi]{text/plain[B:x],text/plain[B:y],text/plain[B:z]}"},
      {"closing delimiter as last line: no epilogue",
       {kMixedB, "", "--b", "", "x", "--b--"},
       "MULTIPART/MIXED{text/plain[B:x]}"},
      {"closing delimiter followed by blank lines only: no epilogue",
       {kMixedB, "", "--b", "", "x", "--b--", "", "  ", ""},
       "MULTIPART/MIXED{text/plain[B:x]}"},
      {"delimiter as last line ends the body parts without a further child",
       {kMixedB, "", "--b", "", "x", "--b"},
       "MULTIPART/MIXED{text/plain[B:x]}"},
      {"empty boundary makes D equal to --",
       {"Content-Type: multipart/mixed", "", "pre", "-- x", "--  ", "", "a", "--zz", "", "b",
        "----"},
       "MULTIPART/MIXED[P:pre|-- x]{text/plain[B:a],text/plain[B:b]}"},
      {"two delimiters in a row make an empty text/plain child",
       {kMixedB, "", "--b", "--b", "", "x", "--b--"},
       "MULTIPART/MIXED{text/plain,text/plain[B:x]}"},
      {"delimiters are case-sensitive",
       {"Content-Type: multipart/mixed; boundary=AbC", "", "--abc", "--AbC", "", "x", "--ABC--",
        "--AbC--"},
       "MULTIPART/MIXED[P:--abc]{text/plain[B:x|--ABC--]}"},
      {"delimiter never comes: all in preamble, one empty child",
       {kMixedB, "", "x  ", "--c", "--b--", ""},
       "MULTIPART/MIXED[P:x|--c|--b--|]{text/plain}"},
      {"multipart with header lines only", {kMixedB}, "MULTIPART/MIXED{text/plain}"},
      {"missing closing delimiter runs to the end",
       {kMixedB, "", "--b", "", "x", "", "y", "", ""},
       "MULTIPART/MIXED{text/plain[B:x||y]}"},
      {"nested multipart",
       {kMixedB, "", "--b", "Content-Type: multipart/alternative; boundary=cc", "", "inner pre",
        "--cc", "", "p", "--cc", "Content-Type: text/html", "", "h", "--cc--", "inner epi", "--b",
        "", "outer", "--b--"},
       "MULTIPART/MIXED{MULTIPART/ALTERNATIVE[P:inner pre][E:inner epi]{text/plain[B:p],"
       "TEXT/HTML[B:h]},text/plain[B:outer]}"},
      {"outer boundary a prefix of the inner one: the outer splits at the inner delimiters",
       {"Content-Type: multipart/mixed; boundary=ab", "", "--ab",
        "Content-Type: multipart/mixed; boundary=abc", "", "--abc", "", "x", "--abc--", "--ab--"},
       "MULTIPART/MIXED{MULTIPART/MIXED{text/plain},text/plain[B:x],text/plain}"},
      {"inner boundary a prefix of the outer one",
       {"Content-Type: multipart/mixed; boundary=abc", "", "--abc",
        "Content-Type: multipart/mixed; boundary=ab", "", "--ab", "", "y", "--ab--", "--abc--"},
       "MULTIPART/MIXED{MULTIPART/MIXED{text/plain[B:y]}}"},
      {"long boundaries, the inner one a prefix of the outer one",
       {"Content-Type: multipart/mixed; boundary=0123456789abcdef-outer", "",
        "--0123456789abcdef-outer", "Content-Type: multipart/mixed; boundary=0123456789abcdef", "",
        "--0123456789abcdef", "", "y", "--0123456789abcdef--", "--0123456789abcdef-outer--"},
       "MULTIPART/MIXED{MULTIPART/MIXED{text/plain[B:y]}}"},
      {"long boundaries, the outer one a prefix of the inner one",
       {"Content-Type: multipart/mixed; boundary=0123456789abcdefg", "", "--0123456789abcdefg",
        "Content-Type: multipart/mixed; boundary=0123456789abcdefgh", "", "--0123456789abcdefgh",
        "", "x", "--0123456789abcdefgh--", "--0123456789abcdefg--"},
       "MULTIPART/MIXED{MULTIPART/MIXED{text/plain},text/plain[B:x],text/plain}"},
      {"boundaries that are all prefixes of one line, each asked for twice",
       {kMixedB, "",    "--b",   "Content-Type: multipart/mixed; boundary=a",
        "",      "x",   "--b",   "Content-Type: multipart/mixed; boundary=aa",
        "",      "x",   "--b",   "Content-Type: multipart/mixed; boundary=aaa",
        "",      "x",   "--b",   "Content-Type: multipart/mixed; boundary=a",
        "",      "x",   "--b",   "Content-Type: multipart/mixed; boundary=aa",
        "",      "x",   "--b--", "--aaa",
        "--aab", "--ab"},
       "MULTIPART/MIXED[E:--aaa|--aab|--ab]{MULTIPART/MIXED[P:x]{text/plain},"
       "MULTIPART/MIXED[P:x]{text/plain},MULTIPART/MIXED[P:x]{text/plain},"
       "MULTIPART/MIXED[P:x]{text/plain},MULTIPART/MIXED[P:x]{text/plain}}"},
      {"message/rfc822 makes exactly one child, own body empty",
       {"Content-Type: message/rfc822", "", "", "Subject: inner  ", "", "body  ", "", " "},
       "MESSAGE/RFC822{text/plain[B:body]}"},
      {"enclosed multipart reads its lines right-trimmed: closing with blanks closes",
       {"Content-Type: message/rfc822", "", kMixedB, "", "--b", "", "x", "--b--  ", "epi"},
       "MESSAGE/RFC822{MULTIPART/MIXED[E:epi]{text/plain[B:x]}}"},
      {"binary part keeps its body lines",
       {"Content-Type: application/pdf; name=a.pdf", "", "AAAA  ", "BBBB"},
       "APPLICATION/PDF[B:AAAA|BBBB]"},
  };
  for (const TreeCase& c : cases) {
    TMessagePart part;
    part.RawLines = Lines(c.lines);
    part.Decompose();
    EXPECT_EQ(Dump(part), c.tree) << c.name;
    // The lines are the same, and Decompose starts from Reset.
    part.Decompose();
    EXPECT_EQ(Dump(part), c.tree) << c.name << " (second run)";
  }
}

// The same trees come out of lines split from one loaded text, which is how
// the message hands its lines to the root.
TEST(Decompose, TreesFromLoadedText) {
  TMessagePart part;
  // "--bb " with its trailing blank is a later delimiter, and the zero-length line before it is
  // dropped from the first child.
  part.RawLines = TStringList::FromText(
      "Content-Type: multipart/mixed; boundary=bb\r\n\r\n--bb\r\nContent-Type: text/html\r\n\r\n"
      "<p>  \r\n\r\n--bb \r\n\r\nplain\r\n--bb--\r\n");
  part.Decompose();
  EXPECT_EQ(Dump(part), "MULTIPART/MIXED{TEXT/HTML[B:<p>],text/plain[B:plain]}");
  // The raw lines still hold "<p>  " with its blanks, whereas the body line checked above is
  // "<p>": trimming happens when the child reads its body, not when the multipart hands the lines
  // over.
  EXPECT_EQ(Joined(part.ChildAt(0)->RawLines), "Content-Type: text/html||<p>  ");
}

struct HeaderCase {
  const char* name;
  std::vector<std::string> lines;
  const char* headers;
  const char* body;
};

// A continuation is trimmed, its inner tabs become blanks, and it is joined with one blank: "
// \tb\tc  " adds " b c". The tab ending "Subject: a\t" stays, since the first line is not trimmed
// before joining. A blank-only continuation adds nothing after the final right trim, but as the
// first line of a block it reads as an empty logical line and so ends the block.
TEST(Decompose, HeaderBlock) {
  const HeaderCase cases[] = {
      {"no empty line: every line a header line",
       {"Subject: x", "From: y"},
       "Subject: x|From: y",
       ""},
      {"tab continuation", {"Subject: a", "\tb", "", "body"}, "Subject: a b", "body"},
      {"tab continuation as the last line", {"Subject: a", "\tb"}, "Subject: a b", ""},
      {"continuation trimmed at both ends, tabs inside become blanks",
       {"Subject: a\t", "  \tb\tc  ", "X: y"},
       "Subject: a\t b c|X: y",
       ""},
      {"blank-only line swallowed, header block goes on",
       {"Subject: a", "   ", "X-Other: c", "", "body"},
       "Subject: a|X-Other: c",
       "body"},
      {"blank-only first line ends the header block", {"   ", "Subject: a"}, "", "Subject: a"},
      {"header lines right-trimmed", {"Subject: a  ", "", "b"}, "Subject: a", "b"},
  };
  for (const HeaderCase& c : cases) {
    TMessagePart part;
    part.RawLines = Lines(c.lines);
    part.Decompose();
    EXPECT_EQ(Joined(part.HeaderLines), c.headers) << c.name;
    EXPECT_EQ(Joined(part.BodyLines), c.body) << c.name;
  }
}

// The index is both input and output: it enters at the first physical line to read and leaves just
// past the last one used, so repeated calls walk through a header block.
TEST(UnfoldHeaderLine, AdvancesPastOneLogicalLine) {
  TStringList lines = Lines({"A: 1", " 2", "", "B: 3", "\t", "C: 4"});
  std::size_t index = 0;
  EXPECT_EQ(UnfoldHeaderLine(lines, &index), "A: 1 2");
  EXPECT_EQ(index, 2u);
  // The empty line ending a header block is consumed.
  EXPECT_EQ(UnfoldHeaderLine(lines, &index), "");
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(UnfoldHeaderLine(lines, &index), "B: 3");
  // Two physical lines are used here, although the "\t" line adds nothing to the result.
  EXPECT_EQ(index, 5u);
  EXPECT_EQ(UnfoldHeaderLine(lines, &index), "C: 4");
  EXPECT_EQ(index, 6u);
  // Past the end: nothing read, nothing moved.
  EXPECT_EQ(UnfoldHeaderLine(lines, &index), "");
  // An empty result alone does not mean the end, as the empty line above returned "" too. What
  // differs is the index, which moved there and stays put here.
  EXPECT_EQ(index, 6u);
}

TEST(Decompose, BodyPartLinesGoToTheChildAsStored) {
  TMessagePart part;
  part.RawLines = Lines({kMixedB, "", "--b", "Content-Type: text/plain", "", "one  ", " ", "", "",
                         "--b", "Content-Type: text/html", "", "two", "--b--"});
  part.Decompose();
  // ASSERT rather than EXPECT, because the checks below dereference both children; a wrong count
  // has to leave the test first.
  ASSERT_EQ(part.ChildCount(), 2);
  // Only zero-length lines are dropped from a body part's end.
  EXPECT_EQ(Joined(part.ChildAt(0)->RawLines), "Content-Type: text/plain||one  | ");
  // The child's own body reading then cuts the blanks after "one" and drops the " " line that its
  // raw lines still hold.
  EXPECT_EQ(Joined(part.ChildAt(0)->BodyLines), "one");
  EXPECT_EQ(Joined(part.ChildAt(1)->RawLines), "Content-Type: text/html||two");
  EXPECT_TRUE(part.BodyLines.Empty());
}

TEST(Decompose, NestedPartHoldsItsOwnDelimitersAndEpilogue) {
  TMessagePart part;
  part.RawLines = Lines({kMixedB, "", "--b", "Content-Type: multipart/related; boundary=cc", "",
                         "--cc", "", "p", "--cc--", "tail", "--b--"});
  part.Decompose();
  ASSERT_EQ(part.ChildCount(), 1);
  const TMessagePart& inner = *part.ChildAt(0);
  // The outer search looks for lines starting with "--b", so "--cc", "--cc--" and "tail" pass
  // through to the child as ordinary lines. The child finds its own delimiters among them when its
  // turn comes.
  EXPECT_EQ(Joined(inner.RawLines),
            "Content-Type: multipart/related; boundary=cc||--cc||p|--cc--|tail");
  EXPECT_EQ(Dump(inner), "MULTIPART/RELATED[E:tail]{text/plain[B:p]}");
  // The leading "|" stands for the zero-length line that ends the grandchild's empty header block;
  // without it "p" would be read as a header line.
  EXPECT_EQ(Joined(inner.ChildAt(0)->RawLines), "|p");
}

TEST(Decompose, EnclosedMessageLinesAreRightTrimmed) {
  TMessagePart part;
  part.RawLines =
      Lines({"Content-Type: message/rfc822", "", " ", "Subject: inner  ", "", "body  ", "", "  "});
  part.Decompose();
  ASSERT_EQ(part.ChildCount(), 1);
  const TMessagePart& inner = *part.ChildAt(0);
  // Unlike a body part, an enclosed message gets its lines after trimming: blank lines at both
  // ends are gone and "body  " has become "body". This is why a closing delimiter with trailing
  // blanks does close inside an enclosed message.
  EXPECT_EQ(Joined(inner.RawLines), "Subject: inner||body");
  EXPECT_EQ(Joined(inner.HeaderLines), "Subject: inner");
  EXPECT_EQ(Joined(inner.BodyLines), "body");
  EXPECT_TRUE(part.BodyLines.Empty());
}

TEST(Decompose, ChildrenInheritFallbackCharset) {
  TMessagePart part;
  part.FallbackCharset = "KOI8-R";
  part.RawLines = Lines({kMixedB, "", "never a delimiter"});
  part.Decompose();
  ASSERT_EQ(part.ChildCount(), 1);
  const TMessagePart& child = *part.ChildAt(0);
  EXPECT_EQ(child.MediaKind, TMediaKind::kText);
  EXPECT_EQ(child.MediaSubtype, "plain");
  EXPECT_EQ(child.CharsetName, "KOI8-R");
  EXPECT_TRUE(child.RawLines.Empty());
  EXPECT_EQ(part.FallbackCharset, "KOI8-R");
}

// The lists of the tree share the root's lines; a later change of the root's
// list must not show in them.
TEST(Decompose, TreeSurvivesAChangeOfTheRootLines) {
  TMessagePart part;
  part.RawLines =
      Lines({kMixedB, "X-Note: kept", "", "pre", "--b", "Subject: s", "", "x", "--b--", "epi"});
  part.Decompose();
  // The last line is "epi", the one the epilogue refers to. Deleting it and then appending puts
  // "changed" at the very same index, so a list that merely looked up positions in the root's list
  // would now show the new text.
  part.RawLines.DeleteLast();
  part.RawLines.Append("changed");
  EXPECT_EQ(Joined(part.HeaderLines), std::string(kMixedB) + "|X-Note: kept");
  EXPECT_EQ(Dump(part), "MULTIPART/MIXED[P:pre][E:epi]{text/plain[B:x]}");
  EXPECT_EQ(Joined(part.ChildAt(0)->HeaderLines), "Subject: s");
}

// After the closing delimiter of the last body part: blank lines only, which
// leave the Epilogue empty, or text, at one level or at every level of a
// nesting, where each level's epilogue follows its child's whole subtree.
TEST(Decompose, EpilogueAfterTheLastBodyPart) {
  // Position relative to the outer "--b--" decides the owner. In the third case "inner" stands
  // before it and so belongs to the child's epilogue; in the fourth the child is left with a blank
  // line, which yields no epilogue, and "outer" goes to the root.
  const struct {
    std::vector<std::string> lines;
    const char* tree;
  } cases[] = {
      {{kMixedB, "", "--b", "", "x", "--b--", "", " \t", ""}, "MULTIPART/MIXED{text/plain[B:x]}"},
      {{kMixedB, "", "--b", "", "x", "--b--", "", "after", ""},
       "MULTIPART/MIXED[E:after]{text/plain[B:x]}"},
      {{kMixedB, "", "--b", "Content-Type: multipart/mixed; boundary=c", "", "--c", "", "y",
        "--c--", "inner", "--b--"},
       "MULTIPART/MIXED{MULTIPART/MIXED[E:inner]{text/plain[B:y]}}"},
      {{kMixedB, "", "--b", "Content-Type: multipart/mixed; boundary=c", "", "--c", "", "y",
        "--c--", "  ", "--b--", "outer"},
       "MULTIPART/MIXED[E:outer]{MULTIPART/MIXED{text/plain[B:y]}}"},
  };
  for (const auto& c : cases) {
    TMessagePart part;
    part.RawLines = Lines(c.lines);
    part.Decompose();
    EXPECT_EQ(Dump(part), c.tree) << c.lines.back();
  }
}

// A part decomposed again builds its new tree where the old one stood: each
// new part must read as made anew, whatever the old part there held, and the
// new tree may be larger or smaller than the old.
TEST(Decompose, AgainBuildsEachPartAsNew) {
  const std::vector<std::string> wide = {kMixedB, "",
                                         "--b",   "Content-Type: multipart/alternative; boundary=c",
                                         "",      "--c",
                                         "",      "one",
                                         "--c",   "Content-Type: text/html",
                                         "",      "two",
                                         "--c--", "--b",
                                         "",      "three",
                                         "--b--"};
  const std::vector<std::string> narrow = {kMixedB, "", "--b", "", "only", "--b--"};
  const char kWide[] =
      "MULTIPART/MIXED{MULTIPART/ALTERNATIVE{text/plain[B:one],TEXT/HTML[B:two]},text/plain[B:"
      "three]}";
  struct Step {
    const std::vector<std::string>* lines;
    const char* tree;
  };
  const Step steps[] = {{&wide, kWide},
                        {&wide, kWide},
                        {&narrow, "MULTIPART/MIXED{text/plain[B:only]}"},
                        {&wide, kWide}};
  TMessagePart part;
  for (const Step& step : steps) {
    part.RawLines = Lines(*step.lines);
    part.Decompose();
    ASSERT_EQ(Dump(part), step.tree);
    // Leave something behind in every part that a new part must not show.
    std::vector<TMessagePart*> work = {&part};
    while (!work.empty()) {
      TMessagePart* p = work.back();
      work.pop_back();
      EXPECT_TRUE(p->DecodedContent.Bytes().empty());
      EXPECT_EQ(p->ConvertedBy, TConvertedBy::kNothing);
      EXPECT_EQ(p->Conversion(), TConversion::kBuiltin);
      EXPECT_FALSE(p->ForcedOutputCharset().has_value());
      p->DecodedContent.SetBytes("stale");
      p->ConvertedBy = TConvertedBy::kIconv;
      p->SetConversion(TConversion::kWide);
      if (p != &part) p->ForceOutputCharset(TCharsetId::kUtf7);
      for (int32_t i = 0; i < p->ChildCount(); ++i) work.push_back(p->ChildAt(i));
    }
    part.SetConversion(TConversion::kBuiltin);
  }
}

// The limit counts the root. With 3 allowed, the root and two children fit and the third child
// raises the error. The two finished children stay attached with their bodies read, so the tree is
// usable after the throw.
TEST(Decompose, AgainWithAPartLimitKeepsThePartsMadeSoFar) {
  TMessagePart part;
  part.RawLines = Lines({kMixedB, "", "--b", "", "1", "--b", "", "2", "--b", "", "3", "--b--"});
  part.Decompose();
  ASSERT_EQ(part.ChildCount(), 3);
  // The old tree's parts left unused are freed as the error leaves (the
  // sanitizer build reports a leak otherwise).
  EXPECT_THROW(part.Decompose(3), TMimeError);
  EXPECT_EQ(Dump(part), "MULTIPART/MIXED{text/plain[B:1],text/plain[B:2]}");
}

// delimiters: the lines the delimiter search sorts come in many short runs.
TEST(Decompose, ManyDashedLinesAmongDelimiters) {
  std::vector<std::string> lines = {"Content-Type: multipart/mixed; boundary=mm", ""};
  constexpr int kParts = 300;
  for (int i = 0; i < kParts; ++i) {
    // The remainder is 1 first at i = 1, so the very first delimiter is a plain "--mm". It has to
    // be, since text after the first delimiter would make it preamble.
    lines.push_back(i % 3 == 1 ? "--mm and a comment" : "--mm");
    lines.push_back("");
    // A dashed line as body, different for each part: 7919 shares no factor with 1000, so the 300
    // remainders do not repeat, and they come unsorted (0, 919, 838). None starts with "--mm", so
    // none may split a part. The zero-length line pushed before it ends the header block and puts
    // it in the body.
    lines.push_back("--" + std::to_string(i * 7919 % 1000));
  }
  lines.push_back("--mm--");
  TMessagePart part;
  part.RawLines = Lines(lines);
  part.Decompose();
  ASSERT_EQ(part.ChildCount(), kParts);
  for (int i = 0; i < kParts; ++i)
    EXPECT_EQ(Joined(part.ChildAt(i)->BodyLines), "--" + std::to_string(i * 7919 % 1000))
        << "part " << i;
}

// Each level a multipart with its own boundary, holding the next level as its
// only body part; a text part at the bottom.
std::string NestingBomb(int depth) {
  std::string text;
  char line[96];
  for (int level = 0; level < depth; ++level) {
    // The fixed width of six digits keeps any boundary from being a prefix of another, for depths
    // up to 1000000. Unpadded, "nest-1" would be a prefix of "nest-10", and level 1 would split at
    // the delimiter of level 10.
    std::snprintf(line, sizeof line,
                  "Content-Type: multipart/mixed; boundary=\"nest-%06d\"\r\n\r\n--nest-%06d\r\n",
                  level, level);
    text += line;
  }
  text += "Content-Type: text/plain\r\n\r\ndeep\r\n";
  // Closing lines run from the innermost level outwards, so each level's closing delimiter
  // directly follows its child's whole text and leaves no epilogue.
  for (int level = depth - 1; level >= 0; --level) {
    std::snprintf(line, sizeof line, "--nest-%06d--\r\n", level);
    text += line;
  }
  return text;
}

TEST(Decompose, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 500000;
  auto part = std::make_unique<TMessagePart>();
  part->RawLines = TStringList::FromText(NestingBomb(kDepth));
  part->Decompose();
  const TMessagePart* level = part.get();
  char boundary[32];
  for (int i = 0; i < kDepth; ++i) {
    std::snprintf(boundary, sizeof boundary, "nest-%06d", i);
    ASSERT_EQ(level->MediaKind, TMediaKind::kMultipart) << "level " << i;
    ASSERT_EQ(level->Boundary, boundary) << "level " << i;
    ASSERT_EQ(level->ChildCount(), 1) << "level " << i;
    ASSERT_TRUE(level->Preamble.Empty() && level->Epilogue.Empty()) << "level " << i;
    level = level->ChildAt(0);
  }
  EXPECT_EQ(level->MediaKind, TMediaKind::kText);
  EXPECT_EQ(level->ChildCount(), 0);
  EXPECT_EQ(Joined(level->BodyLines), "deep");
  // Destroying the root takes the whole tree.
  part.reset();
}

TEST(Decompose, DeepEnclosedMessageChain) {
  constexpr int kDepth = 200000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "Content-Type: message/rfc822\r\n\r\n";
  text += "Subject: end\r\n\r\nbody\r\n";
  TMessagePart part;
  part.RawLines = TStringList::FromText(std::move(text));
  part.Decompose();
  const TMessagePart* level = &part;
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(level->MediaKind, TMediaKind::kMessage) << "level " << i;
    ASSERT_EQ(level->ChildCount(), 1) << "level " << i;
    ASSERT_TRUE(level->BodyLines.Empty()) << "level " << i;
    level = level->ChildAt(0);
  }
  EXPECT_EQ(Joined(level->HeaderLines), "Subject: end");
  EXPECT_EQ(Joined(level->BodyLines), "body");
  EXPECT_EQ(level->ChildCount(), 0);
}

}  // namespace
}  // namespace mimesplit
