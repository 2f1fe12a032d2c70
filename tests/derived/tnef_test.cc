/*
 * Feeds byte streams to ReadTnef and checks the messages, attachments, properties and findings
 * that come back; the last test passes nested streams through FindDerivedParts instead. Streams
 * are either loaded from under kData or assembled in memory, where PutAttribute frames data with
 * its length and checksum and EmbeddedChain wraps one stream inside another. Malformed input is
 * expected to yield findings beside whatever could be read, so tests compare both. For damaged and
 * very large input, Footprint measures the result against the size of the stream. The tests share
 * no mutable state and can run in any order.
 */
#include "mimesplit/derived/tnef.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mimesplit/derived/derived_parts.h"

namespace mimesplit {
namespace {

// The build must define MIMESPLIT_SOURCE_DIR as a string. The closing slash lets callers append a
// relative name directly.
const std::string kData = std::string(MIMESPLIT_SOURCE_DIR) + "/tests/derived/data/";

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value. A
// file that fails to open is reported with its path and read as an empty string, so the caller
// goes on with empty input. Binary mode keeps line breaks and control bytes as they are on disk.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Other findings may stand beside the one asked for; tests that allow exactly one also compare the
// size of the list.
bool HasFinding(const TTnefContent& content, TTnefFindingKind kind) {
  for (const TTnefFinding& f : content.Findings)
    if (f.Kind == kind) return true;
  return false;
}

// One line to a finding, meant to be streamed into a failing assertion so that the log tells what
// the reader objected to.
std::string Findings(const TTnefContent& content) {
  std::string text;
  for (const TTnefFinding& f : content.Findings) text += TnefFindingText(f) + "\n";
  return text;
}

// The bytes a result holds, counted generously: what a reader must keep
// bounded by a multiple of its input.
std::size_t Footprint(const TTnefContent& content) {
  // Counts string sizes, not capacities, on top of the size of each struct, so the total depends
  // on what the reader kept and not on how its buffers grew.
  std::size_t total = sizeof content;
  auto properties = [](const std::vector<TMapiProperty>& list) {
    std::size_t n = 0;
    for (const TMapiProperty& p : list) {
      n += sizeof p + p.Guid.size() + p.Name.size();
      for (const std::string& v : p.Values) n += sizeof v + v.size();
    }
    return n;
  };
  for (const TTnefMessage& m : content.Messages) {
    total += sizeof m + m.Subject.size() + m.MessageClass.size() + m.MessageId.size() +
             m.Body.size() + m.Html.size() + m.Rtf.size() + properties(m.Properties);
    for (const TTnefAttachment& a : m.Attachments)
      total += sizeof a + a.Title.size() + a.LongFileName.size() + a.FileName.size() +
               a.DisplayName.size() + a.MimeTag.size() + a.ContentId.size() + a.Data.size() +
               properties(a.Properties);
  }
  for (const TTnefFinding& f : content.Findings) total += sizeof f + f.Detail.size();
  return total;
}

// The streams of gen_tnef.py, with what its functions put in them.
TEST(ReadTnefTest, GeneratedPlainMessage) {
  const TTnefContent c = ReadTnef(ReadFile(kData + "generated/plain.tnef"));
  EXPECT_TRUE(c.Findings.empty()) << Findings(c);
  EXPECT_EQ(c.Key, 0x1234);
  ASSERT_EQ(c.Messages.size(), 1u);
  const TTnefMessage& m = c.Messages[0];
  EXPECT_EQ(m.Subject, "Quarterly figures");
  EXPECT_EQ(m.MessageClass, "IPM.Note");
  EXPECT_EQ(m.MessageId, "ID-42");
  EXPECT_EQ(m.CodePage, 1252u);
  // The outer parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(m.Sent, (TTnefTime{2001, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m.Body, "See the attached sheet.\r\n");
  ASSERT_EQ(m.Attachments.size(), 1u);
  const TTnefAttachment& a = m.Attachments[0];
  EXPECT_EQ(a.Title, "FIGURE~1.CSV");
  EXPECT_EQ(a.LongFileName, "figures for Q1.csv");
  // Name() prefers the long file name over the short title when both are present.
  EXPECT_EQ(a.Name(), "figures for Q1.csv");
  EXPECT_EQ(a.MimeTag, "text/csv");
  EXPECT_EQ(a.Method, 1u);
  EXPECT_EQ(a.Data, "q,units\r\n1,20\r\n");
  EXPECT_EQ(a.MetafileSize, 40u);
  EXPECT_EQ(a.Created, (TTnefTime{2000, 12, 31, 23, 59, 58}));
  EXPECT_EQ(a.Modified, (TTnefTime{2001, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(a.Embedded);
}

TEST(ReadTnefTest, GeneratedMapiBodyAndEveryKindOfProperty) {
  const TTnefContent c = ReadTnef(ReadFile(kData + "generated/mapi-body.tnef"));
  EXPECT_TRUE(c.Findings.empty()) << Findings(c);
  ASSERT_EQ(c.Messages.size(), 1u);
  const TTnefMessage& m = c.Messages[0];
  EXPECT_EQ(m.Subject, "Caf\xe9");  // the attribute's bytes, code page 1252
  // Text from a Unicode property comes out as UTF-8, unlike the subject above, which stays in the
  // stream's code page.
  EXPECT_EQ(m.Body, "Gr\u00fc\u00dfe \U0001F600\r\n");
  EXPECT_EQ(m.Html, "<p>hello</p>");
  EXPECT_EQ(m.Rtf, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
  EXPECT_EQ(m.Sent, (TTnefTime{2001, 2, 3, 4, 5, 6}));
  std::map<uint16_t, const TMapiProperty*> by_id;
  // The pointers lead into m.Properties and hold while c lives. A repeated id would overwrite its
  // earlier entry, so the size checked next counts distinct ids.
  for (const TMapiProperty& p : m.Properties) by_id[p.Id] = &p;
  ASSERT_EQ(by_id.size(), 10u);
  // Lifted into the message, not kept twice.
  EXPECT_TRUE(by_id.at(0x1000)->Values.empty());
  EXPECT_TRUE(by_id.at(0x1009)->Values.empty());
  // A fixed-size value is kept as its raw little-endian bytes. A two-byte value is padded to four
  // in the stream, and the padding is not part of it. The explicit length keeps the zero byte in
  // the expected string.
  EXPECT_EQ(by_id.at(0x0017)->Values, std::vector<std::string>{std::string("\x02\x00", 2)});
  EXPECT_EQ(by_id.at(0x0E1B)->Type, kPtBoolean);
  EXPECT_EQ(by_id.at(0x0E1B)->Values, std::vector<std::string>{std::string("\x01\x00", 2)});
  const TMapiProperty& by_number = *by_id.at(0x8001);
  EXPECT_EQ(by_number.Guid,
            std::string("\x29\x03\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 16));
  EXPECT_EQ(by_number.NamedId, 0x8233u);
  const TMapiProperty& by_name = *by_id.at(0x8002);
  EXPECT_EQ(by_name.Name, "Colour");
  EXPECT_EQ(by_name.Values, std::vector<std::string>{"blue"});
  const TMapiProperty& longs = *by_id.at(0x6601);
  EXPECT_TRUE(longs.Multiple);
  EXPECT_EQ(longs.Type, kPtLong);
  ASSERT_EQ(longs.Values.size(), 3u);
  EXPECT_EQ(longs.Values[2], std::string("\x03\x00\x00\x00", 4));
  // Each string of a list is a value of its own, without its terminating zero or padding.
  EXPECT_EQ(by_id.at(0x6602)->Values, (std::vector<std::string>{"a", "bcdef"}));
}

TEST(ReadTnefTest, GeneratedEmbeddedMessage) {
  const TTnefContent c = ReadTnef(ReadFile(kData + "generated/embedded.tnef"));
  EXPECT_TRUE(c.Findings.empty()) << Findings(c);
  ASSERT_EQ(c.Messages.size(), 2u);
  const TTnefMessage& outer = c.Messages[0];
  EXPECT_EQ(outer.Subject, "Outer");
  ASSERT_EQ(outer.Attachments.size(), 2u);
  EXPECT_EQ(outer.Attachments[0].Method, 5u);
  EXPECT_EQ(outer.Attachments[0].Name(), "Inner");
  // An index into c.Messages, not a flag: the inner message is Messages[1], and its Parent leads
  // back to 0. Its bytes are not also kept in Data, as the next check shows.
  EXPECT_EQ(outer.Attachments[0].Embedded, 1u);
  EXPECT_TRUE(outer.Attachments[0].Data.empty());
  EXPECT_EQ(outer.Attachments[1].Name(), "after.txt");
  EXPECT_EQ(outer.Attachments[1].Data, "after");
  const TTnefMessage& inner = c.Messages[1];
  EXPECT_EQ(inner.Depth, 1u);
  EXPECT_EQ(inner.Parent, 0u);
  EXPECT_EQ(inner.Subject, "Inner");
  EXPECT_EQ(inner.Body, "inner body");
  ASSERT_EQ(inner.Attachments.size(), 1u);
  EXPECT_EQ(inner.Attachments[0].Name(), "d\u00e9ep.txt");
  EXPECT_EQ(inner.Attachments[0].Data, "deep bytes");
}

TEST(ReadTnefTest, GeneratedObjectsThatAreNotMessages) {
  const std::string bytes = ReadFile(kData + "generated/objects.tnef");
  const TTnefContent c = ReadTnef(bytes);
  ASSERT_EQ(c.Messages.size(), 1u);
  const std::vector<TTnefAttachment>& a = c.Messages[0].Attachments;
  ASSERT_EQ(a.size(), 2u);
  // The object's own bytes, without the interface id in front.
  EXPECT_EQ(a[0].Method, 6u);
  EXPECT_EQ(a[0].Data, "\xd0\xcf\x11\xe0 compound file");
  EXPECT_FALSE(a[0].Embedded);
  EXPECT_EQ(a[1].Method, 5u);
  EXPECT_EQ(a[1].Data, "not a stream");
  EXPECT_FALSE(a[1].Embedded);
  ASSERT_EQ(c.Findings.size(), 1u) << Findings(c);
  // The method says embedded message, but the bytes do not start with the stream signature, so
  // they stay as data and a finding is added. The 16-byte interface id and the 12 bytes of "not a
  // stream" make 28, which needs no padding, so just the two checksum bytes follow them.
  EXPECT_EQ(c.Findings[0].Kind, TTnefFindingKind::kBadEmbeddedMessage);
  // Where the bytes after the interface id stand: the stream ends with them,
  // their padding and the attribute's checksum.
  EXPECT_EQ(c.Findings[0].Offset, bytes.size() - 2 - 12);
}

TEST(ReadTnefTest, WrongChecksumIsAFindingNotARefusal) {
  const std::string bytes = ReadFile(kData + "generated/bad-checksum.tnef");
  const TTnefContent c = ReadTnef(bytes);
  ASSERT_EQ(c.Findings.size(), 1u) << Findings(c);
  EXPECT_EQ(c.Findings[0].Kind, TTnefFindingKind::kBadChecksum);
  // At the attachment's data attribute: the last one, 9 + 3 + 2 bytes long.
  EXPECT_EQ(c.Findings[0].Offset, bytes.size() - 14);
  // The text names the attribute by the low half of its id: 0x0006800F is shown as 0x800F.
  EXPECT_EQ(TnefFindingText(c.Findings[0]),
            "bad checksum (attribute 0x800F) at offset " + std::to_string(bytes.size() - 14));
  ASSERT_EQ(c.Messages.size(), 1u);
  ASSERT_EQ(c.Messages[0].Attachments.size(), 1u);
  EXPECT_EQ(c.Messages[0].Attachments[0].Data, "abc");
}

// Streams written by Outlook and collected by the tnef program's authors,
// against the files that program's own tests expect (data/SOURCES).
TEST(ReadTnefTest, UpstreamStreamsGiveUpstreamsFiles) {
  std::istringstream listing(ReadFile(kData + "upstream_expected.txt"));
  std::map<std::string, std::size_t> attachments_listed;
  std::string line;
  int checked = 0;
  while (std::getline(listing, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string stream, what, name, baseline;
    std::size_t size = 0;
    // Fields are split at white space, so a name in the listing cannot contain a space. The size
    // is checked against the baseline file before the stream's own data is compared.
    ASSERT_TRUE(fields >> stream >> what >> name >> size >> baseline) << line;
    SCOPED_TRACE(line);
    const TTnefContent c = ReadTnef(ReadFile(kData + stream));
    ASSERT_FALSE(c.Messages.empty()) << Findings(c);
    EXPECT_TRUE(c.Findings.empty()) << Findings(c);
    const std::string expected = ReadFile(kData + "baselines/" + baseline);
    ASSERT_EQ(expected.size(), size);
    if (what == "rtf") {
      EXPECT_EQ(c.Messages[0].Rtf, expected);
    } else if (what == "html") {
      EXPECT_EQ(c.Messages[0].Html, expected);
    } else {
      ++attachments_listed[stream];
      const TTnefAttachment* found = nullptr;
      // With two attachments of the same name the last one is compared. The pointer leads into c,
      // which lives until the end of this round.
      for (const TTnefAttachment& a : c.Messages[0].Attachments)
        if (a.Name() == name) found = &a;
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->Data, expected);
    }
    ++checked;
  }
  // Guards against a listing that is empty or cut short, with which the loop would pass without
  // checking anything.
  EXPECT_EQ(checked, 14);
  // The loop above finds the attachments that are listed; this pass shows that there are no
  // others. Streams listed just for their rtf or html are not in the map, so their attachments are
  // not counted.
  for (const auto& [stream, count] : attachments_listed) {
    SCOPED_TRACE(stream);
    EXPECT_EQ(ReadTnef(ReadFile(kData + stream)).Messages[0].Attachments.size(), count);
  }
}

TEST(ReadTnefTest, NotTnef) {
  // The third input is the signature alone, without the two-byte key that completes the header;
  // six bytes are the shortest stream accepted.
  for (std::string_view bytes :
       {std::string_view(), std::string_view("x"), std::string_view("\x78\x9f\x3e\x22", 4),
        std::string_view("From: someone\r\n\r\nhello")}) {
    const TTnefContent c = ReadTnef(bytes);
    EXPECT_TRUE(c.Messages.empty());
    EXPECT_FALSE(c.Key);
    ASSERT_EQ(c.Findings.size(), 1u);
    EXPECT_EQ(c.Findings[0].Kind, TTnefFindingKind::kNotTnef);
  }
}

// A stream of one message-level attribute holding the given properties.
std::string WithProperties(std::string_view list) {
  // The header is the four signature bytes and a zero key. The attribute follows as level 1, id
  // 0x00069003 in little-endian order, a four-byte length, the list and a two-byte checksum. The
  // length and checksum are correct whatever the list holds, so a finding can be traced to the
  // list itself.
  std::string s("\x78\x9f\x3e\x22\x00\x00", 6);
  s += '\x01';
  s += std::string("\x03\x90\x06\x00", 4);
  const uint32_t n = static_cast<uint32_t>(list.size());
  for (int i = 0; i < 4; ++i) s += static_cast<char>(n >> (8 * i));
  s += list;
  uint16_t sum = 0;
  // The checksum is the sum of the bytes modulo 65536. The cast to uint8_t matters where char is
  // signed, as bytes from 0x80 up would otherwise be subtracted.
  for (char ch : list) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(ch));
  s += static_cast<char>(sum & 0xFF);
  s += static_cast<char>(sum >> 8);
  return s;
}

TEST(ReadTnefTest, HostileCountsAndTypes) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes, at which a plain literal would end. The last list is split
  // in two literals because the digits after \x80 would otherwise be read as part of that escape.
  const struct {
    const char* Name;
    std::string_view List;
    TTnefFindingKind Kind;
    // How many properties survive: those read before the fault are kept. In value_count the number
    // 7 under 0x6601 precedes the bad list, hence 1.
    std::size_t Properties;
  } kCases[] = {
      // 2^32 - 1 properties in 6 bytes.
      {"property_count", "\xff\xff\xff\xff\x03\x00"sv, TTnefFindingKind::kBadCount, 0},
      // A list of 2^32 - 1 strings after one good property.
      {"value_count",
       "\x02\x00\x00\x00\x03\x00\x01\x66\x07\x00\x00\x00\x1e\x10\x02\x66\xff\xff\xff\xff\x00\x00\x00\x00"sv,
       TTnefFindingKind::kBadCount, 1},
      // A string longer than the list.
      {"value_size", "\x01\x00\x00\x00\x1e\x00\x37\x00\x01\x00\x00\x00\xff\xff\xff\x7f"sv,
       TTnefFindingKind::kTruncated, 0},
      {"unknown_type", "\x01\x00\x00\x00\x99\x00\x37\x00\x00\x00\x00\x00"sv,
       TTnefFindingKind::kUnknownPropertyType, 0},
      // A named property whose name is said to be 4 GB long.
      {"name_size",
       "\x01\x00\x00\x00\x03\x00\x00\x80"
       "0123456789abcdef\x01\x00\x00\x00\xfc\xff\xff\xff"sv,
       TTnefFindingKind::kTruncated, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    const TTnefContent content = ReadTnef(WithProperties(c.List));
    ASSERT_EQ(content.Messages.size(), 1u);
    EXPECT_TRUE(HasFinding(content, c.Kind)) << Findings(content);
    EXPECT_EQ(content.Messages[0].Properties.size(), c.Properties);
  }
}

// Every cut and every flipped byte of the generated streams, and cuts of
// the collected ones: findings or a partial result, never more than a
// bounded multiple of the input.
TEST(ReadTnefTest, CutAndDamagedStreams) {
  for (const char* name :
       {"generated/plain.tnef", "generated/mapi-body.tnef", "generated/embedded.tnef",
        "generated/objects.tnef", "one-file.tnef", "rtf.tnef"}) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(kData + name);
    // Every position of a stream means a full read of it, so the work is quadratic in its size;
    // longer files are sampled at every seventh byte.
    const std::size_t step = bytes.size() > 1000 ? 7 : 1;
    // Where the top stream's attributes end: a cut there is a whole stream.
    // The bytes of data and checksum, which the checksum covers.
    std::vector<bool> boundary(bytes.size() + 1, false), summed(bytes.size(), false);
    // Walks the attributes after the six-byte header: level 1 byte, id 4, length 4, then the data
    // and 2 checksum bytes. Three bytes of data therefore move at by 14. The three low bytes of
    // the length are enough for files below 16 MiB.
    for (std::size_t at = 6; at + 9 <= bytes.size();) {
      boundary[at] = true;
      const std::size_t length = static_cast<uint8_t>(bytes[at + 5]) |
                                 static_cast<uint8_t>(bytes[at + 6]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 7]) << 16;
      for (std::size_t i = at + 9; i < at + 9 + length + 2 && i < bytes.size(); ++i)
        summed[i] = true;
      at += 9 + length + 2;
    }
    // Shorter cuts would lack a whole header and yield no message. The cut at 6 leaves the header
    // alone, which counts as a complete stream.
    for (std::size_t cut = 6; cut < bytes.size(); cut += step) {
      const TTnefContent c = ReadTnef(std::string_view(bytes).substr(0, cut));
      ASSERT_EQ(c.Messages.empty(), false) << cut;
      EXPECT_EQ(c.Findings.empty(), boundary[cut]) << "cut at " << cut;
      // The constant covers the fixed size of the structs when the input is tiny; the factor
      // bounds growth with the input.
      EXPECT_LE(Footprint(c), 64 * cut + 4096);
    }
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ 0xA5);
      const TTnefContent c = ReadTnef(damaged);
      EXPECT_LE(Footprint(c), 64 * damaged.size() + 4096);
      // A flip changes one byte by a nonzero amount below 256, so the 16-bit sum can no longer
      // match. This holds inside embedded streams too, as the outer attribute's checksum covers
      // them. Flips in a header may lead anywhere, so for those just the size bound is checked.
      if (summed[at]) {
        EXPECT_TRUE(HasFinding(c, TTnefFindingKind::kBadChecksum)) << "flip at " << at;
      }
    }
  }
}

// Little-endian pieces for the streams built here.
void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8 & 0xFF));
}
void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
// Because the sum wraps modulo 65536, the sum of joined pieces equals the wrapped sum of their
// sums; EmbeddedChain relies on this.
uint16_t Sum(std::string_view bytes) {
  uint16_t sum = 0;
  for (char c : bytes) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
  return sum;
}
// Writes a whole attribute, 11 bytes more than its data.
void PutAttribute(std::string* s, uint8_t level, uint32_t id, std::string_view data) {
  s->push_back(static_cast<char>(level));
  Put32(s, id);
  Put32(s, static_cast<uint32_t>(data.size()));
  *s += data;
  Put16(s, Sum(data));
}

TEST(ReadTnefSurvivalTest, HundredThousandAttachments) {
  constexpr std::size_t kCount = 100000;
  std::string s("\x78\x9f\x3e\x22\x01\x00", 6);
  for (std::size_t i = 0; i < kCount; ++i) {
    // This attribute opens a new attachment; the title and data that follow belong to it until the
    // next one. An attachment with a five-digit number takes 25 + 17 + 12 = 54 bytes, so the bound
    // below allows it about 864 bytes in the result.
    PutAttribute(&s, 2, 0x00069002, std::string(14, '\0'));
    PutAttribute(&s, 2, 0x00018010, "f" + std::to_string(i));
    PutAttribute(&s, 2, 0x0006800F, "x");
  }
  const TTnefContent c = ReadTnef(s);
  EXPECT_TRUE(c.Findings.empty()) << Findings(c);
  ASSERT_EQ(c.Messages.size(), 1u);
  ASSERT_EQ(c.Messages[0].Attachments.size(), kCount);
  EXPECT_EQ(c.Messages[0].Attachments.back().Name(), "f99999");
  EXPECT_LE(Footprint(c), 16 * s.size());
}

// One attachment whose properties come one to an attribute, 50,000 times:
// each attribute's properties are looked at once, the first name kept.
TEST(ReadTnefSurvivalTest, PropertiesSpreadOverManyAttributes) {
  constexpr std::size_t kCount = 50000;
  std::string s("\x78\x9f\x3e\x22\x01\x00", 6);
  PutAttribute(&s, 2, 0x00069002, std::string(14, '\0'));
  for (std::size_t i = 0; i < kCount; ++i) {
    std::string props;
    Put32(&props, 1);
    Put16(&props, 0x001E);
    Put16(&props, 0x3001);
    Put32(&props, 1);
    Put32(&props, 4);
    // Adding 100 and dropping the first digit keeps leading zeros: i = 207 gives 107, then "07".
    // The value is thus four bytes with its terminator, as the size above says, and needs no
    // padding.
    props += "n" + std::to_string(i % 100 + 100).substr(1);  // "n00".."n99", 3 bytes
    props.push_back('\0');
    PutAttribute(&s, 2, 0x00069005, props);
  }
  const TTnefContent c = ReadTnef(s);
  EXPECT_TRUE(c.Findings.empty()) << Findings(c);
  ASSERT_EQ(c.Messages.at(0).Attachments.size(), 1u);
  EXPECT_EQ(c.Messages[0].Attachments[0].Properties.size(), kCount);
  EXPECT_EQ(c.Messages[0].Attachments[0].DisplayName, "n00");
}

// Each level a stream whose one attachment holds the next level as an
// embedded message; built outside in from sizes and sums worked out inside
// out, so building it is linear too.
std::string EmbeddedChain(std::size_t depth) {
  std::string core("\x78\x9f\x3e\x22\x00\x00", 6);
  // The innermost stream is 6 + 11 + 7 = 24 bytes.
  PutAttribute(&core, 1, 0x00018004, std::string("bottom\0", 7));
  std::vector<std::string> prefixes, suffixes;
  std::size_t size = core.size();
  uint16_t sum = Sum(core);
  const std::string iid("\x07\x03\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 16);
  for (std::size_t level = 0; level < depth; ++level) {
    // Pads the interface id and inner stream to a multiple of four. Around the 24-byte core 16 +
    // 24 = 40 needs none; the stream that results has 106 bytes, and 16 + 106 = 122 needs 2.
    const std::size_t pad = (4 - (16 + size) % 4) % 4;
    std::string props;  // the property list up to the inner stream
    Put32(&props, 2);
    Put16(&props, 0x0003);
    Put16(&props, 0x3705);
    Put32(&props, 5);
    Put16(&props, 0x000D);
    Put16(&props, 0x3701);
    Put32(&props, 1);
    // The object's size counts the interface id in front of the stream but not the padding, while
    // the attribute's length below includes both.
    Put32(&props, static_cast<uint32_t>(16 + size));
    props += iid;
    std::string prefix("\x78\x9f\x3e\x22\x00\x00", 6);
    PutAttribute(&prefix, 2, 0x00069002, std::string(14, '\0'));
    // The attribute is opened by hand because PutAttribute would need the inner stream's bytes.
    // Its length is known from size, and its checksum goes into the suffix.
    prefix.push_back('\x02');
    Put32(&prefix, 0x00069005);
    Put32(&prefix, static_cast<uint32_t>(props.size() + size + pad));
    prefix += props;
    std::string suffix(pad, '\0');
    // Covers the properties, the inner stream and the padding, whose zeros add nothing to the sum.
    Put16(&suffix, static_cast<uint16_t>(Sum(props) + sum));
    // From here size and sum describe the stream including this level, ready to be the inner one
    // of the next round, so they must change after the lengths and checksum above have used them.
    // The first level adds 82 bytes and later ones 84, so 10,000 levels make 840,022.
    size += prefix.size() + suffix.size();
    sum = static_cast<uint16_t>(sum + Sum(prefix) + Sum(suffix));
    prefixes.push_back(std::move(prefix));
    suffixes.push_back(std::move(suffix));
  }
  std::string out;
  out.reserve(size);
  // The last prefix made is the outermost, so prefixes go out in reverse; suffixes close from the
  // inside and keep their order.
  for (std::size_t i = depth; i-- > 0;) out += prefixes[i];
  out += core;
  for (const std::string& suffix : suffixes) out += suffix;
  return out;
}

TEST(ReadTnefSurvivalTest, EmbeddedChains) {
  // A chain within the bound is read to its bottom.
  const TTnefContent shallow = ReadTnef(EmbeddedChain(3));
  EXPECT_TRUE(shallow.Findings.empty()) << Findings(shallow);
  ASSERT_EQ(shallow.Messages.size(), 4u);
  EXPECT_EQ(shallow.Messages[3].Subject, "bottom");
  EXPECT_EQ(shallow.Messages[3].Depth, 3u);
  EXPECT_EQ(shallow.Messages[3].Parent, 2u);
  EXPECT_EQ(shallow.Messages[2].Attachments[0].Embedded, 3u);

  // 10,000 deep: read to the bound, the rest kept once as bytes.
  const std::string deep = EmbeddedChain(10000);
  const TTnefContent c = ReadTnef(deep);
  // Depths run from 0 for the outer message to kTnefMaxDepth, both included.
  ASSERT_EQ(c.Messages.size(), kTnefMaxDepth + 1);
  ASSERT_EQ(c.Findings.size(), 1u) << Findings(c);
  EXPECT_EQ(c.Findings[0].Kind, TTnefFindingKind::kTooDeep);
  const TTnefAttachment& last = c.Messages.back().Attachments.at(0);
  EXPECT_FALSE(last.Embedded);
  EXPECT_LT(last.Data.size(), deep.size());
  // The data starts at the next stream's signature, without the interface id, so it could be read
  // as a stream of its own.
  EXPECT_EQ(last.Data.substr(0, 4), "\x78\x9f\x3e\x22");
  // Keeping a copy of the remainder at every level would far exceed this bound.
  EXPECT_LE(Footprint(c), 2 * deep.size());
}

// The same chains as derived parts: however deep, the reader's 32 levels of
// containers and the one file holding the rest, which is the only copy
// (the bytes held grow with the input, once), and one problem saying so.
TEST(ReadTnefSurvivalTest, EmbeddedChainsAsDerivedParts) {
  for (const std::size_t depth : {std::size_t{1000}, std::size_t{10000}, std::size_t{100000}}) {
    SCOPED_TRACE(depth);
    const std::string chain = EmbeddedChain(depth);
    const TDerivedParts found = FindDerivedParts(chain, "application/ms-tnef", "winmail.dat");
    ASSERT_EQ(found.Parts.size(), kTnefMaxDepth + 1);
    std::size_t held = 0;
    for (const TDerivedPart& part : found.Parts) {
      held += part.Bytes.size() + part.Section.size() + part.Name.size();
      // Compares addresses, so part must stay a reference. Every part but the last has to be a
      // container.
      EXPECT_EQ(part.Container, &part != &found.Parts.back());
    }
    // Sections and names have to fit in the bytes that the opened levels no longer take up, which
    // leaves no room for a second copy of the rest.
    EXPECT_LE(held, chain.size());
    ASSERT_EQ(found.Problems.size(), 1u);
    EXPECT_NE(found.Problems[0].find("embedded message too deep"), std::string::npos)
        << found.Problems[0];
  }
}

}  // namespace
}  // namespace mimesplit
