#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mimesplit/mime/message_part.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {
namespace {

using namespace std::string_literals;

TEST(MemoryStream, WritesAtThePositionAndMovesIt) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t position;
    std::string written, after;
    std::size_t after_position;
  };
  const Case cases[] = {
      {"into an empty stream", "", 0, "abc", "abc", 3},
      {"at the end, appending", "ab", 2, "cd", "abcd", 4},
      {"inside, over what stands there", "abcdef", 1, "XY", "aXYdef", 3},
      {"inside and on past the end", "abc", 2, "XYZ", "abXYZ", 5},
      {"beyond the end: a gap of zero bytes", "ab", 4, "c", "ab\0\0c"s, 5},
      {"nothing moves nothing", "ab", 1, "", "ab", 1},
      {"nothing beyond the end still fills the gap", "", 2, "", "\0\0"s, 2},
      {"zero bytes are bytes", "abc", 0, "\0"s, "\0bc"s, 1},
  };
  for (const Case& c : cases) {
    TMemoryStream stream{c.bytes, c.position};
    stream.Write(c.written);
    EXPECT_EQ(stream.Bytes, c.after) << c.what;
    EXPECT_EQ(stream.Size(), c.after.size()) << c.what;
    EXPECT_EQ(stream.Position, c.after_position) << c.what;
  }
}

TEST(MemoryStream, ReadsFromThePositionAndClearEmpties) {
  TMemoryStream stream;
  stream.Write("one ");
  stream.Write("two");
  EXPECT_EQ(stream.Read(10), "") << "the position stands after what was written";
  stream.Position = 0;
  EXPECT_EQ(stream.Read(4), "one ");
  EXPECT_EQ(stream.Read(10), "two") << "a read stops at the end";
  EXPECT_EQ(stream.Position, 7u);
  EXPECT_EQ(stream.Read(1), "");
  stream.Position = 9;
  EXPECT_EQ(stream.Read(1), "") << "beyond the end";
  EXPECT_EQ(stream.Position, 9u);
  stream.Position = 4;
  EXPECT_EQ(stream.Read(0), "");
  EXPECT_EQ(stream.Position, 4u);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_EQ(stream.Position, 0u);
  stream.Write("x");
  EXPECT_EQ(stream.Bytes, "x");
}

TEST(MessagePart, NewPartDefaults) {
  platform::SetCodePageForTesting(1251);
  TMessagePart part;
  platform::SetCodePageForTesting(std::nullopt);
  EXPECT_EQ(part.ChildCount(), 0);
  EXPECT_EQ(part.ChildAt(0), nullptr);
  EXPECT_EQ(part.FallbackCharset, "US-ASCII");
  EXPECT_EQ(part.MediaKind, TMediaKind::kText);
  EXPECT_EQ(part.MediaType, "");
  EXPECT_EQ(part.TransferKind, TTransferKind::k7Bit);
  EXPECT_EQ(part.SourceCharset, TCharsetId::kIso1);
  EXPECT_EQ(part.OutputCharset, TCharsetId::kWin1251);
  EXPECT_THROW(part.ChildAt(-1), std::out_of_range);
}

// Callers written before the kinds were scoped enumerations still compile.
TEST(MessagePart, OlderSpellingsOfTheKinds) {
  const std::pair<TMediaKind, TMediaKind> media[] = {{mkText, TMediaKind::kText},
                                                     {mkMultipart, TMediaKind::kMultipart},
                                                     {mkMessage, TMediaKind::kMessage},
                                                     {mkBinary, TMediaKind::kBinary}};
  for (const auto& [older, kind] : media) EXPECT_EQ(older, kind) << MediaKindName(kind);
  const std::pair<TTransferKind, TTransferKind> transfer[] = {
      {te7Bit, TTransferKind::k7Bit},
      {te8Bit, TTransferKind::k8Bit},
      {teQuotedPrintable, TTransferKind::kQuotedPrintable},
      {teBase64, TTransferKind::kBase64},
      {teUU, TTransferKind::kUU},
      {teXX, TTransferKind::kXX}};
  for (const auto& [older, kind] : transfer) EXPECT_EQ(older, kind) << TransferKindName(kind);
}

TEST(MessagePart, ResetKeepsRawLinesAndFallback) {
  TMessagePart part;
  part.RawLines.Append("Subject: x");
  part.FallbackCharset = "KOI8-R";
  part.MediaType = "TEXT";
  part.MediaKind = TMediaKind::kBinary;
  part.Boundary = "b";
  part.BodyLines.Append("body");
  part.DecodedContent.SetBytes("xyz");
  part.DecodedContent.SetPosition(2);
  part.NewChild();
  part.NewChild();
  platform::SetCodePageForTesting(1257);
  part.Reset();
  platform::SetCodePageForTesting(std::nullopt);
  EXPECT_EQ(part.RawLines.Count(), 1u);
  EXPECT_EQ(part.FallbackCharset, "KOI8-R");
  EXPECT_EQ(part.MediaType, "");
  EXPECT_EQ(part.MediaKind, TMediaKind::kText);
  EXPECT_EQ(part.Boundary, "");
  EXPECT_EQ(part.BodyLines.Count(), 0u);
  EXPECT_EQ(part.DecodedContent.Size(), 0u);
  EXPECT_EQ(part.DecodedContent.Position(), 0u);
  EXPECT_EQ(part.ChildCount(), 0);
  EXPECT_EQ(part.OutputCharset, TCharsetId::kWin1257);  // asked again
}

TEST(MessagePart, ChildrenInOrderAndInheritFallback) {
  TMessagePart part;
  part.FallbackCharset = "ISO-8859-2";
  TMessagePart* a = part.NewChild();
  part.NewChild();
  TMessagePart* c = part.NewChild();
  EXPECT_EQ(part.ChildCount(), 3);
  EXPECT_EQ(part.ChildAt(0), a);
  EXPECT_EQ(part.ChildAt(2), c);
  EXPECT_EQ(part.ChildAt(3), nullptr);
  EXPECT_EQ(c->FallbackCharset, "ISO-8859-2");
  part.FreeChildren();
  EXPECT_EQ(part.ChildCount(), 0);
}

TEST(MessagePart, ChildrenKeepOrderAcrossEveryGrowthOfTheirList) {
  // The list changes form at one child, at two, and as its block fills at 4,
  // 8, 16, ...: every child must stay where it was made through each step.
  TMessagePart part;
  std::vector<TMessagePart*> made;
  for (int i = 0; i < 70; ++i) {
    made.push_back(part.NewChild());
    made.back()->Boundary = std::to_string(i);
    ASSERT_EQ(part.ChildCount(), i + 1);
    for (int j = 0; j <= i; ++j) ASSERT_EQ(part.ChildAt(j), made[static_cast<std::size_t>(j)]);
    EXPECT_EQ(part.ChildAt(i + 1), nullptr);
  }
  EXPECT_EQ(part.ChildAt(69)->Boundary, "69");
  // A wide part inside a deep chain inside a wide part: each freed once
  // (the sanitizer build sees a leak or a double free).
  TMessagePart* deep = part.ChildAt(5);
  for (int i = 0; i < 1000; ++i) deep = deep->NewChild();
  for (int i = 0; i < 9; ++i) deep->NewChild();
  part.FreeChildren();
  EXPECT_EQ(part.ChildCount(), 0);
  TMessagePart* again = part.NewChild();
  EXPECT_EQ(part.ChildAt(0), again);
}

TEST(MessagePart, StaysWithinItsSizeBudget) {
  // Hostile messages hold millions of parts, most of them empty but for a
  // child or a boundary: each byte here is megabytes there. Ten texts of one
  // word, five lists, the byte stream, the codes and one word of children.
  static_assert(alignof(TCompactText) == 1, "texts pack against the one-byte codes");
  EXPECT_LE(sizeof(TMessagePart), 8 + 10 * sizeof(TCompactText) + 8 + 5 * sizeof(TStringList) +
                                      sizeof(TMemoryStream) + 8);
}

TEST(MessagePart, RarelySetListsAndStreamCostOnePointerEach) {
  static_assert(sizeof(TStringListHandle) == sizeof(void*));
  static_assert(sizeof(TMemoryStreamHandle) == sizeof(void*));
  // The two lists every decomposed part sets stay in the record; the three
  // most parts never set, and the decoded bytes, are one word each.
  EXPECT_LE(sizeof(TMessagePart),
            8 + 10 * sizeof(TCompactText) + 8 + 2 * sizeof(TStringList) + 4 * sizeof(void*) + 8);
}

TEST(MessagePart, UnsetListsAndStreamReadAsEmpty) {
  const TMessagePart part;
  for (const TStringListHandle* list : {&part.BodyLines, &part.Preamble, &part.Epilogue}) {
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_TRUE(list->Empty());
    EXPECT_FALSE(list->Trimmed());
    EXPECT_EQ(list->Join(), "");
    EXPECT_EQ(list->JoinedSize(), 0u);
    EXPECT_EQ(list->JoinedView(), std::optional<std::string_view>(""));
    const TStringList& as_list = *list;
    EXPECT_EQ(as_list.Count(), 0u);
    EXPECT_EQ(TStringList::Window(*list, 0, 5, true).Count(), 0u);
  }
  EXPECT_EQ(part.DecodedContent.Bytes(), "");
  EXPECT_EQ(part.DecodedContent.Size(), 0u);
  EXPECT_EQ(part.DecodedContent.Position(), 0u);
  EXPECT_EQ(part.DecodedContent.Stream().Size(), 0u);
  TMessagePart reading;
  EXPECT_EQ(reading.DecodedContent.Read(4), "") << "an unset stream reads nothing";
  EXPECT_EQ(reading.DecodedContent.TakeBytes(), "");
  reading.BodyLines.DeleteLast();
  reading.BodyLines.Clear();
  EXPECT_TRUE(reading.BodyLines.Empty());
}

TEST(MessagePart, ListHandlesReadAndChangeAsTheirList) {
  const TStringList source = TStringList::FromText("one  \r\ntwo\r\n\r\nthree\r\n");
  TMessagePart part;
  part.Preamble = TStringList::Window(source, 0, 2, true);
  ASSERT_EQ(part.Preamble.Count(), 2u);
  EXPECT_TRUE(part.Preamble.Trimmed());
  EXPECT_EQ(part.Preamble[0], "one");
  EXPECT_EQ(part.Preamble.Last(), "two");
  EXPECT_EQ(part.Preamble.Join(), "one\r\ntwo\r\n");
  EXPECT_EQ(part.Preamble.JoinedSize(), 10u);
  EXPECT_EQ(part.Preamble.JoinedView(), std::nullopt) << "trimming left bytes out";
  std::string joined = "> ";
  part.Preamble.JoinTo(joined);
  EXPECT_EQ(joined, "> one\r\ntwo\r\n");
  // A window of the handle is a window of the list it holds.
  EXPECT_EQ(TStringList::Window(part.Preamble, 1, 2, false)[0], "two");
  EXPECT_EQ(&part.Preamble.List(), &static_cast<const TStringList&>(part.Preamble));

  // Appending to a window detaches it; the source keeps its lines.
  part.Preamble.Append(std::string_view("four"));
  part.Preamble.AppendFrom(source, 3);
  part.Preamble.AppendShared(source, source[0].substr(0, 2));
  ASSERT_EQ(part.Preamble.Count(), 5u);
  EXPECT_EQ(part.Preamble[2], "four");
  EXPECT_EQ(part.Preamble[3], "three");
  EXPECT_EQ(part.Preamble[4], "on");
  EXPECT_EQ(source.Count(), 4u);
  part.Preamble.DeleteLast();
  EXPECT_EQ(part.Preamble.Last(), "three");

  // An empty list given to it, or emptied by its own operations, reads as
  // none; a list given later is read again.
  part.Preamble = TStringList();
  EXPECT_TRUE(part.Preamble.Empty());
  EXPECT_FALSE(part.Preamble.Trimmed());
  part.Epilogue.Append("last");
  part.Epilogue.DeleteLast();
  EXPECT_EQ(part.Epilogue.Count(), 0u);
  TStringList moved = TStringList::Window(source, 2, 4, false);
  part.BodyLines = std::move(moved);
  ASSERT_EQ(part.BodyLines.Count(), 2u);
  EXPECT_EQ(part.BodyLines[0], "");
  EXPECT_EQ(part.BodyLines[1], "three");
  part.BodyLines.Mutable().Append("more");
  EXPECT_EQ(part.BodyLines.Count(), 3u);
  part.BodyLines.Clear();
  EXPECT_EQ(part.BodyLines.Count(), 0u);
}

TEST(MessagePart, DecodedContentReadsAndChangesAsItsStream) {
  TMessagePart part;
  part.DecodedContent.Write("one ");
  part.DecodedContent.Write("two");
  EXPECT_EQ(part.DecodedContent.Bytes(), "one two");
  EXPECT_EQ(part.DecodedContent.Position(), 7u);
  part.DecodedContent.SetPosition(4);
  EXPECT_EQ(part.DecodedContent.Read(10), "two");
  part.DecodedContent.SetPosition(9);
  part.DecodedContent.Write("!");
  EXPECT_EQ(part.DecodedContent.Bytes(), "one two\0\0!"s) << "a gap before the position is zeros";
  EXPECT_EQ(part.DecodedContent.Size(), 10u);

  // The bytes replaced or taken leave the position where it was.
  part.DecodedContent.SetBytes("xyz");
  EXPECT_EQ(part.DecodedContent.Position(), 10u);
  EXPECT_EQ(part.DecodedContent.Read(1), "");
  EXPECT_EQ(part.DecodedContent.TakeBytes(), "xyz");
  EXPECT_EQ(part.DecodedContent.Bytes(), "");
  EXPECT_EQ(part.DecodedContent.Position(), 10u);
  part.DecodedContent.SetBytes("abc");
  part.DecodedContent.Mutable().Bytes += "d";
  EXPECT_EQ(part.DecodedContent.Stream().Bytes, "abcd");
  part.DecodedContent.Clear();
  EXPECT_EQ(part.DecodedContent.Size(), 0u);
  EXPECT_EQ(part.DecodedContent.Position(), 0u);
  part.DecodedContent.SetBytes("");
  part.DecodedContent.SetPosition(0);
  EXPECT_EQ(part.DecodedContent.Read(1), "");
  part.DecodedContent.Write("x");
  EXPECT_EQ(part.DecodedContent.Bytes(), "x");
}

// A program's own part type, bigger than a part, so that it is allocated
// outside the pool of parts.
struct TNotedPart : TMessagePart {
  explicit TNotedPart(int* destroyed) : destroyed_(destroyed) {}
  ~TNotedPart() override { ++*destroyed_; }
  int* destroyed_;
  std::string note = std::string(100, 'n');
};

TEST(MessagePart, DerivedPartIsDestroyedWholeThroughAPartPointer) {
  int destroyed = 0;
  std::vector<std::unique_ptr<TMessagePart>> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(std::make_unique<TNotedPart>(&destroyed));
    parts.push_back(std::make_unique<TMessagePart>());
  }
  parts.clear();
  EXPECT_EQ(destroyed, 3);
}

TEST(MessagePart, ForcedOutputCharsetSurvivesResetAndReachesChildren) {
  TMessagePart part;
  part.ForceOutputCharset(TCharsetId::kUtf8);
  part.Reset();
  EXPECT_EQ(part.OutputCharset, TCharsetId::kUtf8);
  EXPECT_EQ(part.NewChild()->OutputCharset, TCharsetId::kUtf8);
  part.ForceOutputCharset(std::nullopt);
  EXPECT_EQ(part.OutputCharset, TCharsetId::kWin1252);
}

TEST(MessagePart, DeepTreeIsDestroyedWithoutRecursion) {
  // Far deeper than any stack would survive one frame per level.
  auto root = std::make_unique<TMessagePart>();
  TMessagePart* p = root.get();
  for (int i = 0; i < 300000; ++i) p = p->NewChild();
  root->Reset();
  EXPECT_EQ(root->ChildCount(), 0);
  p = root.get();
  for (int i = 0; i < 300000; ++i) p = p->NewChild();
  root.reset();
}

}  // namespace
}  // namespace mimesplit
