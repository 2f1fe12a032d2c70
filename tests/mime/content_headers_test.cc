// Content headers: Content-* lines read into a part's typed fields. Each case
// compares one compact dump of every field the reading sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mimesplit/charset/charset.h>
#include <mimesplit/mime/message_part.h>

namespace mimesplit {
namespace {

std::string Dump(const TMessagePart& p) {
  static const char* const kKinds[] = {"text", "multipart", "message", "binary"};
  static const char* const kTransfers[] = {"7bit", "8bit", "qp", "base64", "uu", "xx"};
  return p.MediaType + "/" + p.MediaSubtype + " kind=" + kKinds[int(p.MediaKind)] +
         " charset=" + p.CharsetName + "(" + std::string(CharsetName(p.SourceCharset)) + ")" +
         " te=" + p.TransferEncoding + "(" + kTransfers[int(p.TransferKind)] + ")" +
         " desc=" + p.DescriptionText + " disp=" + p.DispositionType + " id=" + p.ContentId +
         " boundary=" + p.Boundary + " name=" + p.AttachmentName;
}

std::string Parsed(const std::vector<std::string>& lines,
                   const std::string& fallback = "US-ASCII") {
  TMessagePart part;
  part.ForceOutputCharset(TCharsetId::kWin1252);
  part.FallbackCharset = fallback;
  for (const std::string& line : lines) part.HeaderLines.Append(line);
  part.ParseContentHeaders();
  return Dump(part);
}

const std::string kDefaults =
    "text/plain kind=text charset=US-ASCII(ISO-8859-1) te=7BIT(7bit) desc= disp= id= boundary= "
    "name=";

TEST(ContentHeaders, WithoutContentLinesTheDefaultsHold) {
  EXPECT_EQ(Parsed({}), kDefaults);
  EXPECT_EQ(Parsed({"Subject: hello", "", "From: a@b"}), kDefaults);
  EXPECT_EQ(Parsed({}, "KOI8-R"),
            "text/plain kind=text charset=KOI8-R(KOI8-R) te=7BIT(7bit) desc= disp= id= boundary= "
            "name=");
}

TEST(ContentHeaders, SingleLines) {
  struct Case {
    std::string line;
    std::string dump;
  };
  const std::string rest = " te=7BIT(7bit) desc= disp= id= boundary= name=";
  const std::string ascii = " charset=US-ASCII(ISO-8859-1)";
  const std::string plain = "text/plain kind=text" + ascii;
  const Case cases[] = {
      {"Content-Type: text/html; charset=iso-8859-2",
       "TEXT/HTML kind=text charset=ISO-8859-2(ISO-8859-2)" + rest},
      // A text line without charset names none; the fallback is not used.
      {"Content-Type: text/plain", "TEXT/PLAIN kind=text charset=(ISO-8859-1)" + rest},
      {"Content-Type: TEXT/X-Html; Charset=\"Windows-1251\"",
       "TEXT/X-HTML kind=text charset=WINDOWS-1251(WINDOWS-1251)" + rest},
      {"content-type: Multipart/Mixed; boundary=AbC",
       "MULTIPART/MIXED kind=multipart" + ascii +
           " te=7BIT(7bit) desc= disp= id= boundary=AbC name="},
      {"content-type: Multipart/Mixed; boundary=\"AbC\"",
       "MULTIPART/MIXED kind=multipart" + ascii +
           " te=7BIT(7bit) desc= disp= id= boundary=AbC name="},
      {"Content-Type: text", "TEXT/ kind=text charset=(ISO-8859-1)" + rest},
      {"Content-Type: text/text", "TEXT/TEXT kind=text charset=(ISO-8859-1)" + rest},
      {"Content-Type: message/rfc822; name=x.eml; charset=utf-8; boundary=b",
       "MESSAGE/RFC822 kind=message" + ascii + rest},
      {"Content-Type: application/pdf; name=a.pdf; charset=utf-8",
       "APPLICATION/PDF kind=binary" + ascii +
           " te=7BIT(7bit) desc= disp= id= boundary= name=a.pdf"},
      {"Content-Type: ; charset=x", "/ kind=binary" + ascii + rest},
      // Kinds are told by how the type begins.
      {"Content-Type: textual/x", "TEXTUAL/X kind=text charset=(ISO-8859-1)" + rest},
      {"Content-Type: multipartial", "MULTIPARTIAL/ kind=multipart" + ascii + rest},
      {"Content-Transfer-Encoding: x-uuencode",
       plain + " te=X-UUENCODE(uu) desc= disp= id= boundary= name="},
      {"Content-Transfer-Encoding: X-XXEncode",
       plain + " te=X-XXENCODE(xx) desc= disp= id= boundary= name="},
      {"Content-Transfer-Encoding: 7bit", plain + rest},
      {"Content-Transfer-Encoding: 8Bit", plain + " te=8BIT(8bit) desc= disp= id= boundary= name="},
      {"Content-Transfer-Encoding: Base64",
       plain + " te=BASE64(base64) desc= disp= id= boundary= name="},
      {"Content-Transfer-Encoding:  quoted-printable ",
       plain + " te=QUOTED-PRINTABLE(qp) desc= disp= id= boundary= name="},
      {"Content-Transfer-Encoding: binary",
       plain + " te=BINARY(7bit) desc= disp= id= boundary= name="},
      {"Content-Transfer-Encoding:", plain + " te=(7bit) desc= disp= id= boundary= name="},
      {"Content-Disposition: inline; filename=x.txt",
       plain + " te=7BIT(7bit) desc= disp=INLINE id= boundary= name=x.txt"},
      {"Content-Disposition: Attachment; FILENAME=\"Report 1.pdf\"",
       plain + " te=7BIT(7bit) desc= disp=ATTACHMENT id= boundary= name=Report 1.pdf"},
      {"Content-Description:  My Picture ",
       plain + " te=7BIT(7bit) desc=My Picture disp= id= boundary= name="},
      {"Content-ID: <Part.1@Example.ORG>",
       plain + " te=7BIT(7bit) desc= disp= id=<Part.1@Example.ORG> boundary= name="},
      // The name must start the line and be followed by its colon at once.
      {"Content-Type : text/html", kDefaults},
      {" Content-Type: text/html", kDefaults},
      {"X-Content-Type: text/html", kDefaults},
      {"Content-Typo: text/html", kDefaults},
      // The whole name between "Content-" and the first colon counts, in
      // any letter case: no name is matched by its beginning or its length.
      {"CONTENT-TRANSFER-ENCODING:base64",
       plain + " te=BASE64(base64) desc= disp= id= boundary= name="},
      {"content-id:<a:b>", plain + " te=7BIT(7bit) desc= disp= id=<a:b> boundary= name="},
      {"Content-IDs: <a>", kDefaults},
      {"Content-I: <a>", kDefaults},
      {"Content-Dispositiom: inline", kDefaults},
      {"Content-Descriptiom: x", kDefaults},
      {"Content-Transfer-Encodinx: base64", kDefaults},
      {"Content-: text/html", kDefaults},
      {"Content-Type text/html; a=b: c", kDefaults},
      {"Content-", kDefaults},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed({c.line}), c.dump) << c.line;
}

TEST(ContentHeaders, AttachmentNames) {
  struct Case {
    std::vector<std::string> lines;
    std::string name;
  };
  const Case cases[] = {
      {{"Content-Type: application/octet-stream; name=a.bin",
        "Content-Disposition: attachment; filename=b.bin"},
       "a.bin"},
      {{"Content-Disposition: attachment; filename=b.bin",
        "Content-Type: application/octet-stream; name=a.bin"},
       "a.bin"},
      {{"Content-Type: text/plain; name=notes.txt"}, "notes.txt"},
      {{"Content-Type: image/gif; name=C:\\dir\\pic.gif"}, "pic.gif"},
      {{"Content-Type: image/gif; name=\"C:pic.gif\""}, "pic.gif"},
      {{"Content-Type: image/gif; name=dir/pic.gif"}, "dir/pic.gif"},
      {{"Content-Disposition: attachment; filename=\"a\\b/c.gif\""}, "b/c.gif"},
      // Encoded words are decoded into the output charset before the cut.
      {{"Content-Type: image/gif; name=\"=?ISO-8859-1?Q?Gr=FC=DFe.gif?=\""},
       "Gr\xFC\xDF"
       "e.gif"},
      {{"Content-Type: image/gif; name=\"=?ISO-8859-1?Q?a=5Cb.gif?=\""}, "b.gif"},
      {{"Content-Disposition: attachment; filename==?UTF-8?B?w6QuZ2lm?="}, "\xE4.gif"},
      // "name=" is found inside "filename=" too, and a message part reads no
      // parameter at all.
      {{"Content-Type: application/x; filename=f.bin"}, "f.bin"},
      {{"Content-Type: message/rfc822; name=m.eml"}, ""},
  };
  for (const Case& c : cases) {
    TMessagePart part;
    part.ForceOutputCharset(TCharsetId::kWin1252);
    for (const std::string& line : c.lines) part.HeaderLines.Append(line);
    part.ParseContentHeaders();
    EXPECT_EQ(part.AttachmentName, c.name) << c.lines[0];
  }
}

TEST(ContentHeaders, LaterLinesOverwriteAndFieldsNotSetAgainSurvive) {
  TMessagePart part;
  part.ForceOutputCharset(TCharsetId::kWin1252);
  for (const char* line : {
           "Content-Type: multipart/mixed; boundary=\"Outer-B\"",
           "Content-Transfer-Encoding: base64",
           "Content-Type: text/plain; charset=utf-8",
           "Content-Transfer-Encoding: quoted-printable",
           "Content-Description: first",
           "Content-Description: second",
       }) {
    part.HeaderLines.Append(line);
  }
  part.ParseContentHeaders();
  EXPECT_EQ(Dump(part),
            "TEXT/PLAIN kind=text charset=UTF-8(UTF-8) te=QUOTED-PRINTABLE(qp) desc=second disp= "
            "id= boundary=Outer-B name=");

  // The other way round, the text line's charset stays under the multipart.
  TMessagePart other;
  other.HeaderLines.Append("Content-Type: text/plain; charset=koi8-r");
  other.HeaderLines.Append("Content-Type: multipart/alternative; boundary=x1");
  other.ParseContentHeaders();
  EXPECT_EQ(other.MediaKind, TMediaKind::kMultipart);
  EXPECT_EQ(other.CharsetName, "KOI8-R");
  EXPECT_EQ(other.SourceCharset, TCharsetId::kKoi8R);
  EXPECT_EQ(other.Boundary, "x1");
}

TEST(ContentHeaders, ReadingAgainStartsFromTheDefaults) {
  TMessagePart part;
  part.FallbackCharset = "ISO-8859-5";
  part.ForceOutputCharset(TCharsetId::kWin1251);
  part.HeaderLines.Append("Content-Type: image/png; name=a.png");
  part.HeaderLines.Append("Content-Disposition: inline");
  part.HeaderLines.Append("Content-ID: <x>");
  part.ParseContentHeaders();
  part.HeaderLines.Clear();
  part.ParseContentHeaders();
  EXPECT_EQ(Dump(part),
            "text/plain kind=text charset=ISO-8859-5(ISO-8859-5) te=7BIT(7bit) desc= disp= id= "
            "boundary= name=");
  // Read, never changed.
  EXPECT_EQ(part.FallbackCharset, "ISO-8859-5");
  EXPECT_EQ(part.OutputCharset, TCharsetId::kWin1251);
}

TEST(ContentHeaders, Setters) {
  struct Case {
    std::string text;
    TMediaKind kind;
  };
  const Case media[] = {{"text", TMediaKind::kText},           {"Text", TMediaKind::kText},
                        {"multipart", TMediaKind::kMultipart}, {"MESSAGE", TMediaKind::kMessage},
                        {"image", TMediaKind::kBinary},        {"", TMediaKind::kBinary},
                        {" text", TMediaKind::kBinary}};
  for (const Case& c : media) {
    TMessagePart part;
    part.SetMediaType(c.text);
    EXPECT_EQ(part.MediaType, c.text);
    EXPECT_EQ(part.MediaKind, c.kind) << "'" << c.text << "'";
  }
  TMessagePart part;
  part.SetTransferEncoding("base64x");
  EXPECT_EQ(part.TransferEncoding, "base64x");
  EXPECT_EQ(part.TransferKind, TTransferKind::kBase64);
  part.SetTransferEncoding("");
  EXPECT_EQ(part.TransferKind, TTransferKind::k7Bit);
  part.SetCharsetName("utf-8");
  EXPECT_EQ(part.CharsetName, "utf-8");
  EXPECT_EQ(part.SourceCharset, TCharsetId::kUtf8);
}

// A header line of many megabytes is read whole.
TEST(ContentHeaders, HugeLines) {
  const std::string big(8 << 20, 'x');
  TMessagePart part;
  part.HeaderLines.Append("Subject: " + big);
  part.HeaderLines.Append("Content-Type: multipart/mixed; boundary=\"" + big + "\"");
  part.HeaderLines.Append("Content-Description: " + big);
  part.ParseContentHeaders();
  EXPECT_EQ(part.Boundary, big);
  EXPECT_EQ(part.DescriptionText, big);
}

}  // namespace
}  // namespace mimesplit
