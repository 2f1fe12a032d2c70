#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit {
namespace {

// Sections 0; 1; 2 with 2.1 and 2.2; 3, an enclosed message, with 3.1.
const char kNested[] =
    "Content-Type: multipart/mixed; boundary=\"o\"\r\n"
    "\r\n"
    "--o\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "one\r\n"
    "--o\r\n"
    "Content-Type: multipart/alternative; boundary=\"i\"\r\n"
    "\r\n"
    "--i\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "two\r\n"
    "--i\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>three</p>\r\n"
    "--i--\r\n"
    "--o\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "four\r\n"
    "--o--\r\n";

std::string TypeOf(const TMessagePart& part) { return part.MediaType + "/" + part.MediaSubtype; }

class PartTree : public ::testing::Test {
 protected:
  void SetUp() override {
    message_.ForceOutputCharset(TCharsetId::kUtf8);
    message_.LoadFromText(kNested);
    message_.Decode();
  }
  TMailMessage message_;
};

TEST_F(PartTree, WalksInPreOrderWithSectionsAndLeavesAfterChildren) {
  std::vector<std::string> events;
  std::map<const TMessagePart*, std::string> section_of;
  ForEachPart(
      message_.RootPart(),
      [&](TMessagePart& part, const TPartPath& path) {
        section_of[&part] = SectionText(path);
        events.push_back("+" + SectionText(path) + " " + TypeOf(part) + " depth " +
                         std::to_string(path.size()));
      },
      [&](TMessagePart& part) { events.push_back("-" + section_of[&part]); });
  const std::vector<std::string> expected = {
      "+0 MULTIPART/MIXED depth 0",
      "+1 TEXT/PLAIN depth 1",
      "-1",
      "+2 MULTIPART/ALTERNATIVE depth 1",
      "+2.1 TEXT/PLAIN depth 2",
      "-2.1",
      "+2.2 TEXT/HTML depth 2",
      "-2.2",
      "-2",
      "+3 MESSAGE/RFC822 depth 1",
      "+3.1 TEXT/PLAIN depth 2",
      "-3.1",
      "-3",
      "-0",
  };
  EXPECT_EQ(events, expected);
}

TEST_F(PartTree, AVisitorReturningFalseEndsTheWalk) {
  std::vector<std::string> entered;
  int left = 0;
  ForEachPart(
      message_.RootPart(),
      [&](TMessagePart&, const TPartPath& path) {
        entered.push_back(SectionText(path));
        return SectionText(path) != "2.1";
      },
      [&](TMessagePart&) { ++left; });
  EXPECT_EQ(entered, (std::vector<std::string>{"0", "1", "2", "2.1"}));
  EXPECT_EQ(left, 1);  // only section 1 was left before the stop
}

TEST_F(PartTree, ConstTreesWalkAndFindAsConst) {
  const TMailMessage& message = message_;
  static_assert(std::is_same_v<decltype(message.RootPart().ChildAt(0)), const TMessagePart*>);
  static_assert(std::is_same_v<decltype(FindPart(message.RootPart(), "1")), const TMessagePart*>);
  static_assert(std::is_same_v<decltype(message_.RootPart().ChildAt(0)), TMessagePart*>);
  int parts = 0;
  ForEachPart(message.RootPart(), [&](const TMessagePart&, const TPartPath&) { ++parts; });
  EXPECT_EQ(parts, 7);
}

TEST_F(PartTree, FindsPartsBySection) {
  struct Case {
    const char* section;
    const char* type;  // null: no such part
  };
  const Case cases[] = {
      {"0", "MULTIPART/MIXED"},
      {"1", "TEXT/PLAIN"},
      {"2", "MULTIPART/ALTERNATIVE"},
      {"2.1", "TEXT/PLAIN"},
      {"2.2", "TEXT/HTML"},
      {"3.1", "TEXT/PLAIN"},
      // Parts that do not exist.
      {"4", nullptr},
      {"2.3", nullptr},
      {"1.1", nullptr},
      {"3.1.1", nullptr},
      // Texts that are no section.
      {"", nullptr},
      {"0.1", nullptr},
      {"00", nullptr},
      {"01", nullptr},
      {"2.01", nullptr},
      {"1.", nullptr},
      {".1", nullptr},
      {"2..1", nullptr},
      {"+1", nullptr},
      {"-1", nullptr},
      {" 1", nullptr},
      {"1 ", nullptr},
      {"2147483648", nullptr},
      {"99999999999999999999", nullptr},
  };
  for (const Case& c : cases) {
    const TMessagePart* part = FindPart(message_.RootPart(), c.section);
    if (c.type == nullptr) {
      EXPECT_EQ(part, nullptr) << c.section;
    } else {
      ASSERT_NE(part, nullptr) << c.section;
      EXPECT_EQ(TypeOf(*part), c.type) << c.section;
    }
  }
  // Section 3.1 is the enclosed message's own body, "four".
  TMessagePart* inner = FindPart(message_.RootPart(), "3.1");
  ASSERT_NE(inner, nullptr);
  inner->DecodeBody();
  EXPECT_EQ(inner->DecodedContent.Bytes(), "four\r\n");
}

TEST(PartTreeNames, SectionTextOfPaths) {
  EXPECT_EQ(SectionText({}), "0");
  EXPECT_EQ(SectionText({3}), "3");
  EXPECT_EQ(SectionText({2, 10, 1}), "2.10.1");
}

// A single-part message of the given header lines (each ending CR LF) and a
// one-line body, decoded into UTF-8.
struct TSinglePart {
  explicit TSinglePart(const std::string& header) {
    message.ForceOutputCharset(TCharsetId::kUtf8);
    message.LoadFromText("From: a@example.org\r\n" + header + "\r\nbody\r\n");
    message.Decode();
  }
  const TMessagePart& Part() const { return message.RootPart(); }
  TMailMessage message;
};

TEST(PartTreeNames, AttachmentRule) {
  struct Case {
    const char* header;
    bool attachment;
  };
  const Case cases[] = {
      {"", false},  // text/plain by default
      {"Content-Type: text/plain; charset=us-ascii\r\n", false},
      {"Content-Type: text/html\r\nContent-Disposition: inline\r\n", false},
      {"Content-Type: text/plain\r\nContent-Disposition: attachment\r\n", true},
      {"Content-Type: text/plain\r\nContent-Disposition: ATTACHMENT\r\n", true},
      {"Content-Type: text/plain\r\nContent-Disposition: Attachment; size=3\r\n", true},
      // A file name makes an attachment whatever the disposition says.
      {"Content-Type: text/plain; name=notes.txt\r\n", true},
      {"Content-Type: text/plain\r\nContent-Disposition: inline; filename=a.txt\r\n", true},
      {"Content-Type: text/plain\r\nContent-Disposition: inline; filename*=UTF-8''a.txt\r\n", true},
      // A parameter that merely ends in "name" names no file.
      {"Content-Type: text/plain; x-mac-name=a.txt\r\n", false},
      {"Content-Type: text/plain\r\nContent-Disposition: inline; filename=\"\"\r\n", false},
      // Neither text nor container.
      {"Content-Type: image/png\r\nContent-Disposition: inline\r\n", true},
      {"Content-Type: application/octet-stream\r\n", true},
      {"Content-Type: audio/basic\r\n", true},
      // Containers.
      {"Content-Type: message/rfc822\r\n", false},
      {"Content-Type: message/rfc822\r\nContent-Disposition: attachment\r\n", true},
      {"Content-Type: message/rfc822; name=fwd.eml\r\n", true},
      {"Content-Type: multipart/mixed; boundary=b\r\n", false},
      {"Content-Type: multipart/mixed; boundary=b\r\n"
       "Content-Disposition: attachment; filename=x.zip\r\n",
       false},
  };
  for (const Case& c : cases) {
    TSinglePart message(c.header);
    EXPECT_EQ(IsAttachment(message.Part()), c.attachment) << c.header;
  }
}

TEST(PartTreeNames, AttachmentFileNamePrecedenceAndForms) {
  struct Case {
    const char* header;
    const char* name;
  };
  const Case cases[] = {
      {"Content-Type: text/plain\r\n", ""},
      {"Content-Type: application/pdf; name=\"type.pdf\"\r\n", "type.pdf"},
      // The disposition's filename before the type's name (RFC 2183, 2.3).
      {"Content-Type: application/pdf; name=\"type.pdf\"\r\n"
       "Content-Disposition: attachment; filename=\"disp.pdf\"\r\n",
       "disp.pdf"},
      {"Content-Disposition: attachment; filename=disp.pdf\r\n"
       "Content-Type: application/pdf; name=type.pdf\r\n",
       "disp.pdf"},
      // A disposition without a usable filename leaves the type's name.
      {"Content-Type: application/pdf; name=type.pdf\r\n"
       "Content-Disposition: attachment; size=10\r\n",
       "type.pdf"},
      {"Content-Type: application/pdf; name=type.pdf\r\n"
       "Content-Disposition: attachment; filename=\"\"\r\n",
       "type.pdf"},
      // RFC 2231: the extended form before the plain one, charset converted,
      // continuations joined (its section 3 and 4 examples).
      {"Content-Disposition: attachment; filename=\"plain.txt\";"
       " filename*=UTF-8''%C3%A9t%C3%A9.txt\r\n",
       "\xC3\xA9t\xC3\xA9.txt"},
      {"Content-Disposition: attachment; filename*=iso-8859-1'fr'%E9t%E9.txt\r\n",
       "\xC3\xA9t\xC3\xA9.txt"},
      {"Content-Type: application/x-stuff;"
       " name*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A\r\n",
       "This is ***fun***"},
      {"Content-Type: application/x-stuff; name*0=\"long \"; name*1=\"name.pdf\"\r\n",
       "long name.pdf"},
      // The disposition's plain filename still beats the type's extended name.
      {"Content-Type: application/pdf; name*=UTF-8''type.pdf\r\n"
       "Content-Disposition: attachment; filename=disp.pdf\r\n",
       "disp.pdf"},
      // RFC 2047 words in a plain value, as many mailers send them.
      {"Content-Disposition: attachment; filename=\"=?UTF-8?B?w6l0w6kudHh0?=\"\r\n",
       "\xC3\xA9t\xC3\xA9.txt"},
      // A quoted-pair (RFC 822) stands for its character.
      {"Content-Disposition: attachment; filename=\"a\\\"b.txt\"\r\n", "a\"b.txt"},
      // Matched by the whole name, any letter case.
      {"Content-Type: text/plain; x-mac-name=a.txt\r\n", ""},
      {"Content-Type: text/plain; X-Mac-Name=a.txt; NAME=b.txt\r\n", "b.txt"},
      {"CONTENT-DISPOSITION: attachment; FileName=c.txt\r\n", "c.txt"},
      // Raw: paths and drive letters are the sender's, kept as they are.
      {"Content-Disposition: attachment; filename=\"../../etc/passwd\"\r\n", "../../etc/passwd"},
      {"Content-Disposition: attachment; filename=C:\\dir\\x.txt\r\n", "C:\\dir\\x.txt"},
  };
  for (const Case& c : cases) {
    TSinglePart message(c.header);
    EXPECT_EQ(AttachmentFileName(message.Part()), c.name) << c.header;
  }
}

TEST(PartTreeNames, KindNames) {
  const std::pair<TMediaKind, const char*> media[] = {{TMediaKind::kText, "text"},
                                                      {TMediaKind::kMultipart, "multipart"},
                                                      {TMediaKind::kMessage, "message"},
                                                      {TMediaKind::kBinary, "binary"}};
  for (const auto& [kind, name] : media) EXPECT_EQ(MediaKindName(kind), name);
  const std::pair<TTransferKind, const char*> transfer[] = {
      {TTransferKind::k7Bit, "7bit"},
      {TTransferKind::k8Bit, "8bit"},
      {TTransferKind::kQuotedPrintable, "quoted-printable"},
      {TTransferKind::kBase64, "base64"},
      {TTransferKind::kUU, "uu"},
      {TTransferKind::kXX, "xx"}};
  for (const auto& [kind, name] : transfer) EXPECT_EQ(TransferKindName(kind), name);
}

// 100,000 levels: a walk or a lookup that recursed once per level would
// overflow the stack (the more so under AddressSanitizer).
TEST(PartTreeDeep, WalksAndFindsAHundredThousandLevels) {
  constexpr std::size_t kDepth = 100000;
  TMessagePart root;
  TMessagePart* level = &root;
  for (std::size_t i = 0; i < kDepth; ++i) {
    level = level->NewChild();
    level->SetMediaType("multipart");
  }
  level->SetMediaType("text");
  level->DescriptionText = "bottom";

  std::size_t parts = 0, left = 0, deepest = 0;
  bool ones = true;
  ForEachPart(
      root,
      [&](TMessagePart&, const TPartPath& path) {
        ++parts;
        deepest = std::max(deepest, path.size());
        if (!path.empty() && path.back() != 1) ones = false;
      },
      [&](TMessagePart&) { ++left; });
  EXPECT_EQ(parts, kDepth + 1);
  EXPECT_EQ(left, kDepth + 1);
  EXPECT_EQ(deepest, kDepth);
  EXPECT_TRUE(ones);

  std::string section = "1";
  for (std::size_t i = 1; i < kDepth; ++i) section += ".1";
  const TMessagePart* found = FindPart(std::as_const(root), section);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->DescriptionText, "bottom");
  EXPECT_EQ(FindPart(root, section + ".1"), nullptr);
}

}  // namespace
}  // namespace mimesplit
