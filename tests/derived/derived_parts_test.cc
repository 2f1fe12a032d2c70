// The finding of derived parts: which leaves are read and by which reader,
// the sections of what is found and of what is found inside that, types from
// the carrier or the name, the depth and byte bounds, the pairing of an
// AppleDouble header with its data part in a message's walk, and finding a
// part by its section. Trees are compared through one dump per part:
// "SECTION KIND NAME TYPE SIZE".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mimesplit/codec/codec.h>
#include <mimesplit/derived/derived_parts.h>
#include <mimesplit/mime/mail_message.h>
#include <support/tnef_stream.h>

namespace mimesplit {
namespace {

using test::TnefBody;
using test::TnefEmbeddedAttachment;
using test::TnefFileAttachment;
using test::TnefStream;
using test::TnefSubject;

std::string Dump(const TDerivedParts& found) {
  std::string out;
  for (const TDerivedPart& p : found.Parts) {
    if (!out.empty()) out += ", ";
    out += p.Section + " " + std::string(DerivedKindName(p.Kind)) + " " + p.Name + " " + p.Type +
           (p.Container ? " container" : " " + std::to_string(p.Bytes.size()));
  }
  return out;
}

// Stands in for a table of types: .txt and .pdf only.
std::string Guess(std::string_view name) {
  if (name.ends_with(".txt")) return "text/plain";
  if (name.ends_with(".pdf")) return "application/pdf";
  return {};
}

const std::string kUu = "begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n";
const std::string kYenc =
    "=ybegin line=128 size=3 name=abc.bin\r\n\x8b\x8c\x8d\r\n=yend size=3\r\n";

TEST(DerivedPartsTest, WhatIsFoundWhere) {
  const std::string two_files =
      TnefStream(TnefFileAttachment("a.pdf", "%PDF") +
                 TnefFileAttachment("b.dat", "bytes", "Application/X-Thing"));
  const struct {
    const char* what;
    std::string bytes, type, name, dump;
  } cases[] = {
      {"uuencode and yEnc in a text", "See:\r\n" + kUu + kYenc, "text/plain", "",
       "~1 uuencode cat.txt text/plain 3, ~2 yenc abc.bin application/octet-stream 3"},
      {"no type reads as text", kUu, "", "", "~1 uuencode cat.txt text/plain 3"},
      {"prose that begins with begin", "begin the day\r\nwith coffee\r\n", "text/plain", "", ""},
      {"blocks in a type that is no carrier", kUu, "text/html", "", ""},
      {"TNEF by its type, MIME tag over the guess", two_files, "application/ms-tnef", "",
       "~1 tnef a.pdf application/pdf 4, ~2 tnef b.dat application/x-thing 5"},
      {"TNEF by its name alone", two_files, "application/octet-stream", "WINMAIL.DAT",
       "~1 tnef a.pdf application/pdf 4, ~2 tnef b.dat application/x-thing 5"},
      {"a winmail.dat that is no stream", "not tnef", "application/octet-stream", "winmail.dat",
       ""},
      {"a TNEF body's blocks after its attachments",
       TnefStream(TnefBody("here:\r\n" + kUu) + TnefFileAttachment("a.pdf", "%PDF")),
       "application/vnd.ms-tnef", "",
       "~1 tnef a.pdf application/pdf 4, ~2 uuencode cat.txt text/plain 3"},
      {"an embedded message and its attachments",
       TnefStream(TnefEmbeddedAttachment(
                      TnefStream(TnefSubject("Inner") + TnefFileAttachment("in.txt", "in"))) +
                  TnefFileAttachment("out.txt", "out")),
       "application/ms-tnef", "",
       "~1 tnef Inner application/ms-tnef container, ~1~1 tnef in.txt text/plain 2, "
       "~2 tnef out.txt text/plain 3"},
      {"a text inside a TNEF stream, read again", TnefStream(TnefFileAttachment("notes.txt", kUu)),
       "application/ms-tnef", "",
       "~1 tnef notes.txt text/plain " + std::to_string(kUu.size()) +
           ", ~1~1 uuencode cat.txt text/plain 3"},
  };
  for (const auto& c : cases) {
    const TDerivedParts found = FindDerivedParts(c.bytes, c.type, c.name, Guess);
    EXPECT_EQ(Dump(found), c.dump) << c.what;
    EXPECT_TRUE(found.Problems.empty()) << c.what << ": " << found.Problems.front();
  }
}

TEST(DerivedPartsTest, BytesAndProblemsAreTheReaders) {
  const TDerivedParts found = FindDerivedParts(
      "=ybegin line=128 size=4 name=x\r\n\x8b\x8c\x8d\r\n=yend size=3\r\n" + kUu, "text/plain", "");
  ASSERT_EQ(found.Parts.size(), 2u);
  EXPECT_EQ(found.Parts[0].Bytes, "abc");
  EXPECT_EQ(found.Parts[0].Type, "application/octet-stream");  // no guess given
  ASSERT_FALSE(found.Parts[0].Problems.empty());
  EXPECT_TRUE(found.Parts[0].Problems[0].starts_with("size mismatch"))
      << found.Parts[0].Problems[0];
  EXPECT_EQ(found.Parts[1].Bytes, "Cat");
  EXPECT_TRUE(found.Parts[1].Problems.empty());

  // A TNEF stream's own findings are the leaf's.
  std::string stream = TnefStream(TnefFileAttachment("a.txt", "abc"));
  stream[stream.size() - 1] ^= 1;  // the last attribute's checksum
  const TDerivedParts damaged = FindDerivedParts(stream, "application/ms-tnef", "");
  EXPECT_EQ(Dump(damaged), "~1 tnef a.txt application/octet-stream 3");
  ASSERT_EQ(damaged.Problems.size(), 1u);
  EXPECT_TRUE(damaged.Problems[0].starts_with("bad checksum")) << damaged.Problems[0];
}

TEST(DerivedPartsTest, DepthAndBytesAreBounded) {
  // A winmail.dat inside a winmail.dat, 80 deep: read to kMaxDerivedDepth.
  std::string nested = "%PDF";
  for (int level = 0; level < 80; ++level)
    nested = TnefStream(TnefFileAttachment(level == 0 ? "x.pdf" : "winmail.dat", nested));
  TDerivedParts found = FindDerivedParts(nested, "application/ms-tnef", "");
  ASSERT_EQ(found.Parts.size(), kMaxDerivedDepth);
  const TDerivedPart& last = found.Parts.back();
  EXPECT_EQ(last.Depth, kMaxDerivedDepth);
  EXPECT_EQ(last.Section.size(), 2 * kMaxDerivedDepth);
  ASSERT_EQ(last.Problems.size(), 1u);
  EXPECT_EQ(last.Problems[0], "deeper than 68 levels of derived parts: not read");

  // Full copies at every level: the budget of 8 times the leaf and 1 MiB
  // cuts the chain where the next copy would pass it.
  nested = std::string(1 << 20, 'x');
  for (int level = 0; level < 20; ++level)
    nested = TnefStream(TnefFileAttachment(level == 0 ? "x.bin" : "winmail.dat", nested));
  found = FindDerivedParts(nested, "application/ms-tnef", "");
  std::size_t total = 0;
  for (const TDerivedPart& part : found.Parts) total += part.Bytes.size();
  EXPECT_LE(total, nested.size() * kDerivedBytesFactor + kDerivedBytesExtra);
  EXPECT_EQ(found.Parts.size(), 9u);  // 9 copies of about 1 MiB, the tenth past 9 MiB
  ASSERT_FALSE(found.Parts.back().Problems.empty());
  EXPECT_TRUE(found.Parts.back().Problems[0].starts_with("more derived bytes than"))
      << found.Parts.back().Problems[0];
}

TEST(DerivedPartsTest, SectionsSplitAtTheFirstTilde) {
  const struct {
    std::string_view section;
    bool derived;
    std::string_view mime, rest;
  } cases[] = {
      {"2", false, "", ""},         {"2.1", false, "", ""}, {"2~1", true, "2", "~1"},
      {"0~1~3", true, "0", "~1~3"}, {"~1", true, "", "~1"}, {"2.1~", true, "2.1", "~"},
  };
  for (const auto& c : cases) {
    const std::optional<TDerivedSection> split = SplitDerivedSection(c.section);
    ASSERT_EQ(split.has_value(), c.derived) << c.section;
    if (!split) continue;
    EXPECT_EQ(split->Mime, c.mime) << c.section;
    EXPECT_EQ(split->Derived, c.rest) << c.section;
  }
}

// The walk over a message: a text leaf, an AppleDouble pair whose file is
// found in its data part under the header's name, and a part inside an
// enclosed message; FindDerivedPart by a full section.
TEST(DerivedPartsTest, MessageWalkPairsAppleDoubleAndFindsBySection) {
  // Magic 0x00051607, version 2, 16 filler bytes, one entry: id 3 (the
  // real name) at offset 38, 7 bytes.
  const std::string header = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) +
                             std::string(16, '\0') + std::string("\x00\x01", 2) +
                             std::string("\x00\x00\x00\x03\x00\x00\x00\x26\x00\x00\x00\x07", 12) +
                             "Read Me";
  TMailMessage message;
  message.LoadFromText(
      "Content-Type: multipart/mixed; boundary=B\r\n\r\n"
      "--B\r\nContent-Type: text/plain\r\n\r\n" +
      kUu +
      "\r\n--B\r\nContent-Type: multipart/appledouble; boundary=A\r\n\r\n"
      "--A\r\nContent-Type: application/applefile\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      Base64Encode(header) +
      "\r\n--A\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
      "base64\r\n\r\n" +
      Base64Encode("data fork") +
      "\r\n--A--\r\n"
      "\r\n--B\r\nContent-Type: message/rfc822\r\n\r\n"
      "Subject: inner\r\nContent-Type: text/plain\r\n\r\n" +
      kYenc + "\r\n--B--\r\n");
  message.Decode();
  std::vector<std::string> seen;
  ForEachDerivedParts(message.RootPart(), Guess,
                      [&](TMessagePart&, const TPartPath& path, TDerivedParts& found) {
                        seen.push_back(SectionText(path) + ": " + Dump(found));
                      });
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "1: ~1 uuencode cat.txt text/plain 3",
                      "2.2: ~1 appledouble Read Me application/octet-stream 9",
                      "3.1: ~1 yenc abc.bin application/octet-stream 3",
                  }));

  const struct {
    const char* section;
    std::string bytes;  // empty: no such part
  } cases[] = {
      {"1~1", "Cat"}, {"2.2~1", "data fork"}, {"3.1~1", "abc"},
      {"1~2", ""},    {"2.1~1", ""},          {"9~1", ""},
      {"1", ""},
  };
  for (const auto& c : cases) {
    const std::optional<TDerivedPart> part = FindDerivedPart(message.RootPart(), c.section);
    EXPECT_EQ(part.has_value(), !c.bytes.empty()) << c.section;
    if (part) {
      EXPECT_EQ(part->Bytes, c.bytes) << c.section;
    }
  }
}

}  // namespace
}  // namespace mimesplit
