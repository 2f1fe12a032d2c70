#include <gtest/gtest.h>

#include <stdexcept>

#include <mimesplit/mime/message_part.h>
#include <mimesplit/platform/platform.h>

namespace mimesplit {
namespace {

TEST(MessagePart, NewPartDefaults) {
  platform::SetCodePageForTesting(1251);
  TMessagePart part;
  platform::SetCodePageForTesting(std::nullopt);
  EXPECT_EQ(part.ChildCount(), 0);
  EXPECT_EQ(part.ChildAt(0), nullptr);
  EXPECT_EQ(part.FallbackCharset, "US-ASCII");
  EXPECT_EQ(part.MediaKind, mkText);
  EXPECT_EQ(part.MediaType, "");
  EXPECT_EQ(part.TransferKind, te7Bit);
  EXPECT_EQ(part.SourceCharset, csIso1);
  EXPECT_EQ(part.OutputCharset, csWin1251);
  EXPECT_THROW(part.ChildAt(-1), std::out_of_range);
}

TEST(MessagePart, ResetKeepsRawLinesAndFallback) {
  TMessagePart part;
  part.RawLines.Append("Subject: x");
  part.FallbackCharset = "KOI8-R";
  part.MediaType = "TEXT";
  part.MediaKind = mkBinary;
  part.Boundary = "b";
  part.BodyLines.Append("body");
  part.DecodedContent.Bytes = "xyz";
  part.DecodedContent.Position = 2;
  part.NewChild();
  part.NewChild();
  platform::SetCodePageForTesting(1257);
  part.Reset();
  platform::SetCodePageForTesting(std::nullopt);
  EXPECT_EQ(part.RawLines.Count(), 1u);
  EXPECT_EQ(part.FallbackCharset, "KOI8-R");
  EXPECT_EQ(part.MediaType, "");
  EXPECT_EQ(part.MediaKind, mkText);
  EXPECT_EQ(part.Boundary, "");
  EXPECT_EQ(part.BodyLines.Count(), 0u);
  EXPECT_EQ(part.DecodedContent.Size(), 0u);
  EXPECT_EQ(part.DecodedContent.Position, 0u);
  EXPECT_EQ(part.ChildCount(), 0);
  EXPECT_EQ(part.OutputCharset, csWin1257);  // asked again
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

TEST(MessagePart, ForcedOutputCharsetSurvivesResetAndReachesChildren) {
  TMessagePart part;
  part.ForceOutputCharset(csUtf8);
  part.Reset();
  EXPECT_EQ(part.OutputCharset, csUtf8);
  EXPECT_EQ(part.NewChild()->OutputCharset, csUtf8);
  part.ForceOutputCharset(std::nullopt);
  EXPECT_EQ(part.OutputCharset, csWin1252);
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
