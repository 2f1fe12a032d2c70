// The mbox splitter fed in pieces of every size and the reader over files
// written by the tests: separators only first or after an empty line, the
// first stretch's envelope, text before the first separator, mboxrd quoting
// undone, LF and CR LF, the empty mbox, a last message without a final
// break, messages larger than the pieces, and the size limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <mimesplit/mailbox/mbox.h>

namespace mimesplit {
namespace {

struct TExpected {
  std::string bytes;
  std::string sender;
  std::string date;
  uint64_t offset;
  uint64_t size;
};

std::vector<TMboxMessage> Split(const std::string& content, std::size_t head_bytes = 0) {
  char path[] = "/tmp/mbox-test-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  platform::TPieceReader in(path);
  // The head is what the caller has read to look at the first line.
  std::string head(head_bytes, '\0');
  head.resize(in.Read(head.data(), head.size()));
  TMboxReader reader(in, head);
  std::vector<TMboxMessage> out;
  TMboxMessage message;
  while (reader.Next(&message)) out.push_back(message);
  unlink(path);
  return out;
}

// A stretch as the tests spell it; Begin is checked by the bytes it points at.
struct TSpan {
  uint64_t offset;
  uint64_t size;
  bool envelope;
  bool too_long = false;
  bool operator==(const TSpan&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TSpan& s) {
  return out << "{" << s.offset << ", " << s.size << (s.envelope ? ", envelope" : "")
             << (s.too_long ? ", too long" : "") << "}";
}

// Feeds mbox in pieces cut at the given points (ascending), taking after each
// piece; every kept stretch's bytes must be the mbox's at its offset, and
// *most_held (when given) is the most bytes a block or the splitter held.
std::vector<TSpan> SplitAt(std::string_view mbox, const std::vector<std::size_t>& cuts,
                           uint64_t limit = 0, std::size_t* most_held = nullptr) {
  TMboxSplitter splitter;
  splitter.SetSizeLimit(limit);
  std::vector<TSpan> out;
  TMboxBlock block;
  const auto take = [&] {
    while (splitter.Take(&block)) {
      if (most_held != nullptr) *most_held = std::max(*most_held, block.Bytes.capacity());
      for (const TMboxStretch& s : block.Stretches) {
        out.push_back({s.Offset, s.Size, s.HasEnvelope, s.TooLong});
        if (s.TooLong) continue;
        EXPECT_LE(s.Begin + s.Size, block.Bytes.size());
        EXPECT_EQ(block.Bytes.substr(s.Begin, s.Size), mbox.substr(s.Offset, s.Size))
            << "stretch at " << s.Offset;
      }
    }
  };
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    splitter.Feed(mbox.substr(at, cut - at));
    at = cut;
    take();
  }
  splitter.Feed(mbox.substr(at));
  take();
  splitter.Finish();
  take();
  EXPECT_EQ(splitter.Pending(), mbox.size());
  return out;
}

// In pieces of size bytes each (the last one shorter).
std::vector<TSpan> SplitBy(std::string_view mbox, std::size_t size, uint64_t limit = 0,
                           std::size_t* most_held = nullptr) {
  std::vector<std::size_t> cuts;
  for (std::size_t c = size; c < mbox.size(); c += size) cuts.push_back(c);
  return SplitAt(mbox, cuts, limit, most_held);
}

// Expected offsets and sizes are counted from the rule by hand: each stretch
// from its separator's "F" (or the start) to the next separator's "F".
TEST(MboxSplitter, StretchesFollowTheSeparatorRuleForAnyPieces) {
  struct TCase {
    const char* name;
    std::string mbox;
    std::vector<TSpan> spans;
  };
  const TCase cases[] = {
      {"empty mbox", "", {}},
      {"one message", "From a\nS: 1\n\nbody\n", {{0, 18, true}}},
      {"two messages", "From a\nS: 1\n\nFrom b\nS: 2\n", {{0, 13, true}, {13, 12, true}}},
      {"CR LF lines", "From a\r\nS: 1\r\n\r\nFrom b\r\n", {{0, 16, true}, {16, 8, true}}},
      {"From after a text line is body",
       "From a\nx\nFrom b\n\nFrom c\n",
       {{0, 17, true}, {17, 7, true}}},
      {"quoted From is no separator", "From a\n\n>From b\n\n>>From c\n", {{0, 26, true}}},
      {"From without its space is no separator", "From a\n\nFrom\n\nFromb\n", {{0, 20, true}}},
      {"separator right after a separator line's empty line",
       "From a\n\nFrom b\n",
       {{0, 8, true}, {8, 7, true}}},
      {"an empty line of CR CR LF is no empty line", "From a\n\r\r\nFrom b\n", {{0, 17, true}}},
      {"CR LF empty line after an LF line",
       "From a\nx\n\r\nFrom b\n",
       {{0, 11, true}, {11, 7, true}}},
      {"last message without a final break",
       "From a\n\nFrom b\nno break",
       {{0, 8, true}, {8, 15, true}}},
      {"separator line alone, no break", "From ", {{0, 5, true}}},
      // Text before the first separator (an mbox only when forced): a
      // message without envelope, unless it is nothing but empty lines.
      {"forced: text before the first separator",
       "S: 0\n\nlead\n\nFrom x\nS: 1\n",
       {{0, 12, false}, {12, 12, true}}},
      {"forced: no separator at all", "S: 0\n\nbody\n", {{0, 11, false}}},
      {"forced: only empty lines before the first separator",
       "\n\r\n\nFrom x\nS: 1\n",
       {{4, 12, true}}},
      {"forced: a first empty line, then a separator", "\nFrom x\n", {{1, 7, true}}},
      {"forced: a first CR LF empty line, then a separator", "\r\nFrom x\n", {{2, 7, true}}},
      {"forced: only empty lines", "\n\r\n\n", {}},
      {"forced: a lone CR is text", "\n\r", {{0, 2, false}}},
      {"forced: shorter than From", "From", {{0, 4, false}}},
      {"forced: first line From with no space", "From\n\nFrom x\n", {{0, 6, false}, {6, 7, true}}},
      {"forced: quoted From first", ">From x\n\nFrom y\n", {{0, 9, false}, {9, 7, true}}},
  };
  for (const TCase& c : cases) {
    for (std::size_t size = 1; size <= c.mbox.size() + 1; ++size)
      EXPECT_EQ(SplitBy(c.mbox, size), c.spans) << c.name << ", pieces of " << size;
    // One cut anywhere, and a piece boundary on each side of every byte.
    for (std::size_t cut = 0; cut <= c.mbox.size(); ++cut) {
      EXPECT_EQ(SplitAt(c.mbox, {cut}), c.spans) << c.name << ", cut at " << cut;
      if (cut + 1 <= c.mbox.size()) {
        EXPECT_EQ(SplitAt(c.mbox, {cut, cut + 1}), c.spans) << c.name << ", byte " << cut;
      }
    }
  }
}

// A forced --mbox on a file that does not begin with "From ": its first
// stretch has no envelope and is still a message; a file that does begin so
// has its envelope from the first byte.
TEST(MboxSplitter, FirstStretchHasAnEnvelopeExactlyWhenTheMboxBeginsWithFrom) {
  const std::string body = "Subject: x\n\nbody\nFrom here on, body\n\n";
  const std::string separator = "From b@example.org Mon Jan  1 00:00:00 2024\n";
  EXPECT_EQ(SplitBy(body + separator + body, 64),
            (std::vector<TSpan>{{0, body.size(), false},
                                {body.size(), separator.size() + body.size(), true}}));
  EXPECT_EQ(SplitBy(separator + body, 3),
            (std::vector<TSpan>{{0, separator.size() + body.size(), true}}));
}

TEST(MboxSplitter, TakesOnlyFinishedStretchesAndHoldsTheUnfinishedOne) {
  TMboxSplitter splitter;
  TMboxBlock block;
  splitter.Feed("From a\nS: 1\n\nFrom b\nS: 2");
  ASSERT_TRUE(splitter.Take(&block));
  ASSERT_EQ(block.Stretches.size(), 1u);
  EXPECT_EQ(block.Bytes.substr(block.Stretches[0].Begin, block.Stretches[0].Size),
            "From a\nS: 1\n\n");
  EXPECT_EQ(splitter.Pending(), 13u);
  EXPECT_FALSE(splitter.Take(&block));
  // Room left uncommitted adds nothing.
  splitter.Room(100);
  splitter.Commit(0);
  std::memcpy(splitter.Room(8), "\n\nFrom c", 8);
  splitter.Commit(3);
  splitter.Finish();
  ASSERT_TRUE(splitter.Take(&block));
  ASSERT_EQ(block.Stretches.size(), 1u);
  EXPECT_EQ(block.Stretches[0].Offset, 13u);
  EXPECT_EQ(block.Bytes.substr(block.Stretches[0].Begin, block.Stretches[0].Size),
            "From b\nS: 2\n\nF");
  EXPECT_EQ(splitter.Pending(), 27u);
}

// A stretch of more than the limit comes out TooLong with its offset and
// size, and the splitter holds no more of it than a piece and a few bytes.
TEST(MboxSplitter, StretchesPastTheLimitAreTooLongAndNotHeld) {
  const std::string sep = "From a\n";  // 7 bytes
  struct TCase {
    const char* name;
    std::string mbox;
    uint64_t limit;
    std::vector<TSpan> spans;
  };
  const TCase cases[] = {
      {"at the limit, kept", sep + "123\n\n" + sep, 12, {{0, 12, true}, {12, 7, true}}},
      {"one past, too long", sep + "1234\n\n" + sep, 12, {{0, 13, true, true}, {13, 7, true}}},
      {"too long, CR LF separators",
       sep + std::string(40, 'x') + "\r\n\r\nFrom b\r\n\r\n" + sep,
       10,
       {{0, 51, true, true}, {51, 10, true}, {61, 7, true}}},
      {"last stretch too long",
       sep + "\n" + sep + std::string(30, 'y'),
       20,
       {{0, 8, true}, {8, 37, true, true}}},
      {"a From line that follows no empty line stays inside",
       sep + std::string(30, 'x') + "\nFrom b\n\n" + sep,
       10,
       {{0, 46, true, true}, {46, 7, true}}},
      {"the same with CR LF: the line before is text, not an empty line",
       sep + std::string(30, 'x') + "\r\nFrom b\r\n\r\n" + sep,
       10,
       {{0, 49, true, true}, {49, 7, true}}},
      {"forced: long text first, too long without envelope",
       std::string(30, 'z') + "\n\n" + sep,
       10,
       {{0, 32, false, true}, {32, 7, true}}},
      {"forced: long empty lines first, no message",
       std::string(15, '\n') + "\r\n\r\n" + sep,
       7,
       {{19, 7, true}}},
      {"forced: empty lines then a lone CR, a message",
       std::string(15, '\n') + "\r\r\n\n" + sep,
       7,
       {{0, 19, false, true}, {19, 7, true}}},
      {"forced: empty lines then text, a message",
       std::string(15, '\n') + "x\n\n" + sep,
       7,
       {{0, 18, false, true}, {18, 7, true}}},
  };
  for (const TCase& c : cases) {
    for (std::size_t size = 1; size <= c.mbox.size() + 1; ++size)
      EXPECT_EQ(SplitBy(c.mbox, size, c.limit), c.spans) << c.name << ", pieces of " << size;
  }
  // A message of 4 MiB past a limit of 64 KiB, read in 4 KiB pieces.
  const std::string big = sep + std::string(4 << 20, 'x') + "\n\n" + sep;
  std::size_t held = 0;
  EXPECT_EQ(SplitBy(big, 4096, 1 << 16, &held),
            (std::vector<TSpan>{{0, big.size() - 7, true, true}, {big.size() - 7, 7, true}}));
  EXPECT_LT(held, std::size_t{1} << 18);
  // Without the limit the message is held whole, as it must be.
  std::size_t held_whole = 0;
  EXPECT_EQ(SplitBy(big, 4096, 0, &held_whole),
            (std::vector<TSpan>{{0, big.size() - 7, true}, {big.size() - 7, 7, true}}));
  EXPECT_GT(held_whole, std::size_t{4} << 20);
}

TEST(Mbox, SplitsAtSeparatorLines) {
  struct TCase {
    const char* name;
    std::string mbox;
    std::vector<TExpected> messages;
  };
  const std::string f1 = "From a@example.org Mon Jan  1 00:00:00 2024\n";
  const std::string f2 = "From b@example.org Tue Jan  2 00:00:00 2024\n";
  const std::string a = "a@example.org", b = "b@example.org";
  const std::string d1 = "Mon Jan  1 00:00:00 2024", d2 = "Tue Jan  2 00:00:00 2024";
  const TCase cases[] = {
      {"empty mbox", "", {}},
      {"two messages, LF",
       f1 + "S: 1\n\nbody\n\n" + f2 + "S: 2\n\nx\n",
       {{"S: 1\n\nbody\n", a, d1, 0, f1.size() + 12}, {"S: 2\n\nx\n", b, d2, f1.size() + 12, 0}}},
      {"CR LF lines",
       "From a@example.org Mon Jan  1 00:00:00 2024\r\nS: 1\r\n\r\nbody\r\n\r\n"
       "From b@example.org Tue Jan  2 00:00:00 2024\r\nS: 2\r\n",
       {{"S: 1\r\n\r\nbody\r\n", a, d1, 0, 0}, {"S: 2\r\n", b, d2, 0, 0}}},
      {"quoted From lines lose one >",
       f1 + "S: 1\n\n>From here\n>>From there\n>From\n> From\n",
       {{"S: 1\n\nFrom here\n>From there\n>From\n> From\n", a, d1, 0, 0}}},
      {"From inside a body, not after an empty line",
       f1 + "S: 1\n\nline\nFrom me to you\n",
       {{"S: 1\n\nline\nFrom me to you\n", a, d1, 0, 0}}},
      {"last message without a final break",
       f1 + "S: 1\n\nno break",
       {{"S: 1\n\nno break", a, d1, 0, 0}}},
      {"separator without a sender", "From \nS: 1\n", {{"S: 1\n", "", "", 0, 0}}},
  };
  for (const TCase& c : cases) {
    for (std::size_t head : {std::size_t{0}, std::size_t{7}}) {
      const std::vector<TMboxMessage> got = Split(c.mbox, head);
      ASSERT_EQ(got.size(), c.messages.size()) << c.name;
      uint64_t end = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Bytes, c.messages[i].bytes) << c.name << " #" << i;
        EXPECT_EQ(got[i].Index, i + 1) << c.name;
        EXPECT_TRUE(got[i].HasEnvelope) << c.name;
        EXPECT_EQ(got[i].EnvelopeSender, c.messages[i].sender) << c.name;
        EXPECT_EQ(got[i].EnvelopeDate, c.messages[i].date) << c.name;
        // The stretches tile the file.
        EXPECT_EQ(got[i].Offset, end) << c.name << " #" << i;
        end = got[i].Offset + got[i].Size;
        if (c.messages[i].size != 0) {
          EXPECT_EQ(got[i].Size, c.messages[i].size) << c.name;
        }
      }
      EXPECT_EQ(end, got.empty() ? 0 : c.mbox.size()) << c.name;
    }
  }
}

TEST(Mbox, TextBeforeTheFirstSeparatorIsAMessageOfItsOwn) {
  const std::vector<TMboxMessage> got =
      Split("S: 0\n\nlead\n\nFrom x Mon Jan  1 00:00:00 2024\nS: 1\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].HasEnvelope);
  EXPECT_EQ(got[0].Bytes, "S: 0\n\nlead\n");
  EXPECT_EQ(got[1].Bytes, "S: 1\n");
  // Nothing but empty lines before it is no message.
  EXPECT_EQ(Split("\n\nFrom x\nS: 1\n").size(), 1u);
}

TEST(Mbox, MessagesLargerThanAPieceStayWhole) {
  // Lines and messages that cross every piece boundary of the reader.
  std::string mbox, body;
  for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + " >From\n";
  const std::string long_line(200000, 'x');
  for (int m = 0; m < 3; ++m)
    mbox += "From m Mon Jan  1 00:00:00 2024\nS: x\n\n" + body + long_line + "\n\n";
  const std::vector<TMboxMessage> got = Split(mbox);
  ASSERT_EQ(got.size(), 3u);
  for (const TMboxMessage& m : got) EXPECT_EQ(m.Bytes, "S: x\n\n" + body + long_line + "\n");
}

TEST(Mbox, SeparatorSearchOverGrowingBytesFindsEachSeparatorOnce) {
  // Separators after "\n" and "\r\n" empty lines; "From " lines that are
  // none (after a text line, after "\r\r\n", inside a line).
  const std::vector<std::string> pieces = {"From a x\n",
                                           "S: 1\nFrom here is body\n",
                                           "x\n\n",
                                           "From b x\r\n",
                                           "S: 2\r\n\r\nbody From \r\r\nFrom c not\n",
                                           "\r\n",
                                           "From d x\n",
                                           "\n",
                                           "From e x\n"};
  std::string mbox;
  std::vector<std::size_t> expected;
  for (const std::string& piece : pieces) {
    if (piece.compare(0, 7, "From b ") == 0 || piece.compare(0, 7, "From d ") == 0 ||
        piece.compare(0, 7, "From e ") == 0)
      expected.push_back(mbox.size());
    mbox += piece;
  }
  std::vector<std::size_t> whole;
  for (std::size_t p = FindMboxSeparator(mbox, 1); p != std::string::npos;
       p = FindMboxSeparator(mbox, p + 1))
    whole.push_back(p);
  EXPECT_EQ(whole, expected);
  // Byte by byte, searching again from four bytes before the end each time.
  std::vector<std::size_t> grown;
  std::size_t scan = 1;
  for (std::size_t size = 1; size <= mbox.size(); ++size) {
    const std::string_view seen = std::string_view(mbox).substr(0, size);
    for (std::size_t p; (p = FindMboxSeparator(seen, scan)) != std::string::npos; scan = p + 1)
      grown.push_back(p);
    if (size > 4 && size - 4 > scan) scan = size - 4;
  }
  EXPECT_EQ(grown, expected);
}

// The splitter tells a stretch with no line beginning with ">" so that its
// quoting is not searched for: wherever the pieces are cut, a stretch with a
// quoted line still loses its ">", and one without keeps every byte.
TEST(MboxSplitter, QuotedLinesAreUndoneWhereverThePiecesAreCut) {
  struct TCase {
    const char* name;
    std::string mbox;
    std::vector<std::string> messages;
  };
  const TCase cases[] = {
      {"quoted line first in the body", "From a\n>From b\n\nFrom c\nx\n", {"From b\n", "x\n"}},
      {"quoted line last, no break", "From a\nS: 1\n\nFrom c\n\n>>From d", {"S: 1\n", "\n>From d"}},
      {"CR LF, quoted in the second message only",
       "From a\r\nS: 1\r\n\r\nFrom b\r\n> x\r\n>From y\r\n",
       {"S: 1\r\n", "> x\r\nFrom y\r\n"}},
      {"forced: quoted From on the first line",
       ">From x\n\nFrom y\n>From z\n",
       {"From x\n", "From z\n"}},
      {"> lines that quote no From stay", "From a\n> From b\n>Fromc\n", {"> From b\n>Fromc\n"}},
      {"forced: doubly quoted From on the first line, a reply's quote after",
       ">>From x\n> >From y\n",
       {">From x\n> >From y\n"}},
      {"no > at all", "From a\nFrom b\n\nFrom c\nd >From e\n", {"From b\n", "d >From e\n"}},
  };
  for (const TCase& c : cases) {
    for (std::size_t cut = 0; cut <= c.mbox.size(); ++cut) {
      TMboxSplitter splitter;
      splitter.Feed(std::string_view(c.mbox).substr(0, cut));
      std::vector<std::string> got;
      TMboxBlock block;
      const auto take = [&] {
        while (splitter.Take(&block)) {
          for (const TMboxStretch& s : block.Stretches) {
            TMboxMessage m;
            ParseMboxStretch(std::string_view(block.Bytes).substr(s.Begin, s.Size), s.HasEnvelope,
                             &m, s.Quoted);
            got.push_back(m.Bytes);
          }
        }
      };
      take();
      splitter.Feed(std::string_view(c.mbox).substr(cut));
      take();
      splitter.Finish();
      take();
      EXPECT_EQ(got, c.messages) << c.name << ", cut at " << cut;
    }
  }
}

// Line starts are tested many at a time: a separator, a "From " line that is
// none, and a quoted line are each found wherever they fall in a block.
TEST(Mbox, SeparatorsAndQuotesAreFoundAtEveryPlaceInABlock) {
  for (std::size_t k = 0; k <= 40; ++k) {
    const std::string line = "y" + std::string(k, 'x');
    const std::string head = "From a\n" + line + "\nFrom no\n>From q\n\n";
    const std::string middle = "From b\n" + line + "\r\n\r\n";
    const std::string mbox = head + middle + "From c\n" + line;
    EXPECT_EQ(FindMboxSeparator(mbox, 1), head.size()) << k;
    EXPECT_EQ(FindMboxSeparator(mbox, head.size() + 1), head.size() + middle.size()) << k;
    EXPECT_EQ(FindMboxSeparator(mbox, head.size() + middle.size() + 1), std::string::npos) << k;
    EXPECT_EQ(OutlineMbox(mbox).Messages, 3u) << k;

    TMboxSplitter splitter;
    splitter.Feed(mbox);
    splitter.Finish();
    TMboxBlock block;
    ASSERT_TRUE(splitter.Take(&block));
    ASSERT_EQ(block.Stretches.size(), 3u);
    std::vector<std::string> got;
    for (const TMboxStretch& s : block.Stretches) {
      TMboxMessage m;
      ParseMboxStretch(std::string_view(block.Bytes).substr(s.Begin, s.Size), s.HasEnvelope, &m,
                       s.Quoted);
      got.push_back(m.Bytes);
    }
    EXPECT_EQ(got, (std::vector<std::string>{line + "\nFrom no\nFrom q\n", line + "\r\n", line}))
        << k;
  }
}

TEST(Mbox, StretchLosesItsSeparatorLineItsLastEmptyLineAndOneQuote) {
  TMboxMessage m;
  ParseMboxStretch("From  a@b   Mon Jan 1\r\nS: 1\r\n\r\n>From x\r\n>>From y\r\n> From z\r\n\r\n",
                   true, &m);
  EXPECT_TRUE(m.HasEnvelope);
  EXPECT_EQ(m.EnvelopeSender, "a@b");
  EXPECT_EQ(m.EnvelopeDate, "Mon Jan 1");
  EXPECT_EQ(m.Bytes, "S: 1\r\n\r\nFrom x\r\n>From y\r\n> From z\r\n");
  EXPECT_EQ(m.Size, 62u);
  // Without envelope nothing is taken from the front; a last line without
  // a break is kept.
  ParseMboxStretch(">From a\nb >From c\n\r", false, &m);
  EXPECT_FALSE(m.HasEnvelope);
  EXPECT_EQ(m.EnvelopeSender, "");
  EXPECT_EQ(m.Bytes, "From a\nb >From c\n\r");
  // A stretch too short for its separator's "From " is taken apart all the same.
  ParseMboxStretch("Fro", true, &m);
  EXPECT_EQ(m.Bytes, "");
  EXPECT_EQ(m.EnvelopeSender, "");
  EXPECT_TRUE(IsOnlyEmptyLines("\n\r\n\n"));
  EXPECT_FALSE(IsOnlyEmptyLines("\n\r\r\n"));
  EXPECT_TRUE(IsOnlyEmptyLines(""));
}

// Messages begin at "From " first in the mbox or after an empty line (LF or
// CR LF); the first stretch runs up to the next such line.
TEST(Mbox, OutlineCountsMessagesAsTheSeparatorRuleCutsThem) {
  struct TCase {
    std::string bytes;
    std::size_t messages, first;
  };
  const TCase cases[] = {
      {"", 0, 0},
      {"Subject: x\n\nFrom a\n", 0, 0},
      {"From a\nx\n", 1, 9},
      {"From a\nx\n\nFrom b\ny\n", 2, 10},
      {"From a\nFrom b\nx\nFrom c\n", 1, 23},
      {"From a\r\nx\r\n\r\nFrom b\r\n", 2, 13},
      {"From a\n\nFrom b\n\nFrom c\n", 3, 8},
      {"From a\n\n>From b\n\nFrom", 1, 21},
  };
  for (const TCase& c : cases) {
    const TMboxOutline outline = OutlineMbox(c.bytes);
    EXPECT_EQ(outline.Messages, c.messages) << c.bytes;
    EXPECT_EQ(outline.FirstStretch, c.first) << c.bytes;
  }
}

}  // namespace
}  // namespace mimesplit
