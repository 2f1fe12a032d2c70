#include "mimesplit/derived/partial.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mimesplit {
namespace {

std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Findings(TPartialCollector& collector) {
  std::string text;
  for (const TPartialFinding& f : collector.TakeFindings()) text += PartialFindingText(f) + "\n";
  return text;
}

TPartialPiece Piece(std::string_view id, uint32_t number, std::optional<uint32_t> total,
                    std::string_view body, std::string_view header = {}) {
  return {id, number, total, header, body};
}

// The two pieces of the audio message of RFC 2046 and the message they
// make, as the RFC prints them (its indentation taken off).
constexpr std::string_view kOuter1 =
    "X-Weird-Header-1: Foo\n"
    "From: Bill@host.com\n"
    "To: joe@otherhost.com\n"
    "Date: Fri, 26 Mar 1993 12:59:38 -0500 (EST)\n"
    "Subject: Audio mail (part 1 of 2)\n"
    "Message-ID: <id1@host.com>\n"
    "MIME-Version: 1.0\n"
    "Content-type: message/partial; id=\"ABC@host.com\";\n"
    "              number=1; total=2\n"
    "\n";
constexpr std::string_view kBody1 =
    "X-Weird-Header-1: Bar\n"
    "X-Weird-Header-2: Hello\n"
    "Message-ID: <anotherid@foo.com>\n"
    "Subject: Audio mail\n"
    "MIME-Version: 1.0\n"
    "Content-type: audio/basic\n"
    "Content-transfer-encoding: base64\n"
    "\n"
    "  ... first half of encoded audio data goes here ...\n";
constexpr std::string_view kOuter2 =
    "From: Bill@host.com\n"
    "To: joe@otherhost.com\n"
    "Date: Fri, 26 Mar 1993 12:59:38 -0500 (EST)\n"
    "Subject: Audio mail (part 2 of 2)\n"
    "MIME-Version: 1.0\n"
    "Message-ID: <id2@host.com>\n"
    "Content-type: message/partial;\n"
    "              id=\"ABC@host.com\"; number=2; total=2\n"
    "\n";
constexpr std::string_view kBody2 = "  ... second half of encoded audio data goes here ...\n";
constexpr std::string_view kWhole =
    "X-Weird-Header-1: Foo\n"
    "From: Bill@host.com\n"
    "To: joe@otherhost.com\n"
    "Date: Fri, 26 Mar 1993 12:59:38 -0500 (EST)\n"
    "Subject: Audio mail\n"
    "Message-ID: <anotherid@foo.com>\n"
    "MIME-Version: 1.0\n"
    "Content-type: audio/basic\n"
    "Content-transfer-encoding: base64\n"
    "\n"
    "  ... first half of encoded audio data goes here ...\n"
    "  ... second half of encoded audio data goes here ...\n";

TEST(PartialTest, TheAudioExampleOfRfc2046InEitherOrderAndLineEnd) {
  for (const bool crlf : {false, true}) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(crlf ? "CRLF" : "LF") + (reversed ? ", piece 2 first" : ""));
      const auto text = [&](std::string_view s) { return crlf ? Crlf(s) : std::string(s); };
      const std::string outer1 = text(kOuter1), body1 = text(kBody1), outer2 = text(kOuter2),
                        body2 = text(kBody2);
      TPartialCollector collector;
      const TPartialPiece one = Piece("ABC@host.com", 1, 2, body1, outer1);
      const TPartialPiece two = Piece("ABC@host.com", 2, 2, body2, outer2);
      EXPECT_EQ(collector.Add(reversed ? two : one), std::nullopt);
      EXPECT_EQ(collector.OpenSets(), 1u);
      EXPECT_EQ(collector.Add(reversed ? one : two), text(kWhole));
      EXPECT_EQ(collector.OpenSets(), 0u);
      EXPECT_EQ(collector.HeldBytes(), 0u);
      collector.Finish();
      EXPECT_EQ(Findings(collector), "");
    }
  }
}

TEST(PartialTest, HeaderMerge) {
  struct TCase {
    const char* Name;
    std::string_view Outer, Enclosed, Expected;
  };
  const TCase cases[] = {
      // Names compare in any case; listed fields of names the outer header
      // lacks follow its fields; the outer's listed fields without an
      // enclosed counterpart go.
      {"positions", "From: a\nSUBJECT: outer\nX-A: 1\nMessage-Id: <o>\n\n",
       "message-id: <e>\nContent-Type: text/plain\nX-Dropped: 1\nSubject: inner\n\nbody\n",
       "From: a\nSubject: inner\nX-A: 1\nmessage-id: <e>\nContent-Type: text/plain\n\nbody\n"},
      // Repeated names stay together, in the enclosed order, with their
      // folding.
      {"repeated", "Encrypted: x\nTo: b\n", "Encrypted: 1\n  folded\nX: y\nEncrypted: 2\n\n",
       "Encrypted: 1\n  folded\nEncrypted: 2\nTo: b\n\n"},
      // A header given without its last line end gets the enclosed one's.
      {"unterminated", "From: a\r\nTo: b", "Subject: s\r\n\r\nbody",
       "From: a\r\nTo: b\r\nSubject: s\r\n\r\nbody"},
      // An enclosed message without a blank line is all header.
      {"header only", "From: a\n", "Subject: s\nX: y\n", "From: a\nSubject: s\n"},
      {"no enclosed header", "From: a\n", "\nbody\n", "From: a\n\nbody\n"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ReassemblePartial(c.Outer, {c.Enclosed, "more\n"}),
              std::string(c.Expected) + "more\n")
        << c.Name;
  }
}

TEST(PartialTest, SetsInterleavedAndOutOfOrder) {
  TPartialCollector collector;
  EXPECT_EQ(collector.Add(Piece("a", 3, 3, "a3\n")), std::nullopt);
  EXPECT_EQ(collector.Add(Piece("b", 2, std::nullopt, "b2\n")), std::nullopt);
  EXPECT_EQ(collector.Add(Piece("a", 1, std::nullopt, "\na1\n", "From: x\n")), std::nullopt);
  EXPECT_EQ(collector.Add(Piece("b", 1, 2, "\nb1\n", "From: y\n")), "From: y\n\nb1\nb2\n");
  EXPECT_EQ(collector.OpenSets(), 1u);
  EXPECT_EQ(collector.Add(Piece("a", 2, std::nullopt, "a2\n")), "From: x\n\na1\na2\na3\n");
  // The id is let go with its set: a piece of it now starts another.
  EXPECT_EQ(collector.Add(Piece("a", 1, 1, "\nagain\n")), "\nagain\n");
  EXPECT_EQ(Findings(collector), "");

  // Many pieces, the last first.
  constexpr uint32_t kPieces = 5000;
  std::string expected = "\n";
  for (uint32_t n = 1; n <= kPieces; ++n) expected += std::to_string(n) + "\n";
  for (uint32_t n = kPieces; n >= 2; --n)
    ASSERT_EQ(collector.Add(Piece("many", n, kPieces, std::to_string(n) + "\n")), std::nullopt);
  EXPECT_EQ(collector.Add(Piece("many", 1, std::nullopt, "\n1\n")), expected);
}

TEST(PartialTest, PiecesThatDoNotFit) {
  TPartialCollector collector;
  collector.Add(Piece("s", 0, 2, "zero"));
  collector.Add(Piece("s", 2, 2, "two"));
  collector.Add(Piece("s", 2, 2, "two again"));
  collector.Add(Piece("s", 3, 2, "three"));
  collector.Add(Piece("s", 1, 4, "\none\n"));
  // Pieces held before the total came that lie past it go when it comes.
  collector.Add(Piece("t", 5, std::nullopt, "five"));
  collector.Add(Piece("t", 1, std::nullopt, "\n"));
  EXPECT_EQ(collector.Add(Piece("t", 2, 2, "two")), "\ntwo");
  EXPECT_EQ(Findings(collector),
            "bad piece number (number 0) of set s\n"
            "duplicate piece 2 of set s\n"
            "piece past the total 3 (total 2) of set s\n"
            "total disagrees 1 (total 4, not 2) of set s\n"
            "piece past the total 5 (total 2) of set t\n");
  // The disagreeing total is not used: the set was complete with piece 1.
}

TEST(PartialTest, IncompleteSetsAtTheEnd) {
  TPartialCollector collector;
  collector.Add(Piece("<b@x>", 2, 3, "two"));
  collector.Add(Piece("<a@x>", 1, std::nullopt, "one", "From: a\n"));
  collector.Add(Piece("<a@x>", 3, std::nullopt, "three"));
  EXPECT_EQ(collector.OpenSets(), 2u);
  EXPECT_GT(collector.HeldBytes(), 0u);
  collector.Finish();
  EXPECT_EQ(Findings(collector),
            "incomplete set (1 of 3 pieces) of set <b@x>\n"
            "incomplete set (2 of an unknown number of pieces) of set <a@x>\n");
  EXPECT_EQ(collector.OpenSets(), 0u);
  EXPECT_EQ(collector.HeldBytes(), 0u);
}

TEST(PartialTest, BoundsDropTheOldestSet) {
  {
    TPartialCollector collector({.MaxBytes = 1 << 20, .MaxOpenSets = 2});
    collector.Add(Piece("old", 1, 2, "\n"));
    collector.Add(Piece("mid", 1, 2, "\n"));
    collector.Add(Piece("new", 1, 2, "\n"));
    EXPECT_EQ(collector.OpenSets(), 2u);
    EXPECT_EQ(Findings(collector), "set dropped (open sets limit 2) of set old\n");
    // A piece of the dropped set starts it anew and so drops the next oldest.
    EXPECT_EQ(collector.Add(Piece("old", 2, 2, "x")), std::nullopt);
    EXPECT_EQ(Findings(collector), "set dropped (open sets limit 2) of set mid\n");
    EXPECT_EQ(collector.Add(Piece("new", 2, 2, "y")), "\ny");
  }
  {
    // A refused piece of a new id makes no set, so it drops none either.
    TPartialCollector collector({.MaxBytes = 1 << 20, .MaxOpenSets = 1});
    collector.Add(Piece("kept", 1, 2, "\n"));
    collector.Add(Piece("other", 3, 2, "x"));
    collector.Add(Piece("other", 0, 2, "x"));
    EXPECT_EQ(collector.OpenSets(), 1u);
    EXPECT_EQ(Findings(collector),
              "piece past the total 3 (total 2) of set other\n"
              "bad piece number (number 0) of set other\n");
    EXPECT_EQ(collector.Add(Piece("kept", 2, 2, "y")), "\ny");
  }
  {
    // Each set costs its bodies, piece 1's header and its id twice.
    TPartialCollector collector({.MaxBytes = 250, .MaxOpenSets = 100});
    const std::string hundred(100, 'x');
    collector.Add(Piece("a", 2, 3, hundred));
    collector.Add(Piece("b", 2, 3, hundred));
    EXPECT_EQ(collector.HeldBytes(), 204u);
    collector.Add(Piece("c", 2, 3, hundred));
    EXPECT_EQ(Findings(collector), "set dropped (bytes limit 250) of set a\n");
    EXPECT_EQ(collector.HeldBytes(), 204u);
    // A set that would pass the limit alone goes with the piece.
    collector.Add(Piece("c", 1, 3, hundred, hundred));
    EXPECT_EQ(Findings(collector), "piece too large 1 (200 bytes, limit 250) of set c\n");
    EXPECT_EQ(collector.OpenSets(), 1u);
    EXPECT_EQ(collector.HeldBytes(), 102u);
    // The oldest set is this one's own: it goes, the piece with it.
    collector.Add(Piece("d", 2, 3, hundred));
    collector.Add(Piece("b", 1, 3, hundred));
    EXPECT_EQ(Findings(collector), "set dropped (bytes limit 250) of set b\n");
    EXPECT_EQ(collector.OpenSets(), 1u);
    EXPECT_EQ(collector.HeldBytes(), 102u);
    collector.Finish();
    EXPECT_EQ(Findings(collector), "incomplete set (1 of 3 pieces) of set d\n");
    EXPECT_EQ(collector.HeldBytes(), 0u);
  }
}

}  // namespace
}  // namespace mimesplit
