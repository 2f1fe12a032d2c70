// RFC 2231 extended parameters: the single escaped form, continuations
// (escaped and plain, in any order, with gaps), the charset'language' prefix,
// percent escapes, and the choice between filename* and name* of a part.
#include <gtest/gtest.h>

#include <string>

#include <mimesplit/mime/rfc2231.h>

namespace mimesplit {
namespace {

TEST(Rfc2231, FindsAndDecodesTheParameter) {
  struct Case {
    const char* what;
    std::string line;
    const char* attribute;
    bool found;
    std::string charset, language, bytes;
  };
  const Case cases[] = {
      {"single escaped form",
       "Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9.pdf", "filename", true,
       "UTF-8", "", "R\xC3\xA9sum\xC3\xA9.pdf"},
      {"language kept", "Content-Type: text/plain; name*=iso-8859-1'fr'caf%E9", "name", true,
       "iso-8859-1", "fr", "caf\xE9"},
      {"attribute in any letter case", "Content-Disposition: inline; FileName*=us-ascii''a%20b",
       "filename", true, "us-ascii", "", "a b"},
      {"lower-case hex digits", "Content-Type: x/y; name*=''%c3%a9", "name", true, "", "",
       "\xC3\xA9"},
      {"malformed escapes stay", "Content-Type: x/y; name*=''100%; q=1", "name", true, "", "",
       "100%"},
      {"short escape at the end stays", "Content-Type: x/y; name*=''a%4", "name", true, "", "",
       "a%4"},
      {"non-hex escape stays", "Content-Type: x/y; name*=''a%zzb", "name", true, "", "", "a%zzb"},
      {"no prefix: all of it is the text", "Content-Type: x/y; name*=a%41", "name", true, "", "",
       "aA"},
      {"continuations, mixed escaped and plain",
       "Content-Type: application/pdf; name*0*=UTF-8'en'R%C3%A9; name*1=sum; name*2*=%C3%A9.pdf",
       "name", true, "UTF-8", "en", "R\xC3\xA9sum\xC3\xA9.pdf"},
      {"plain quoted continuations, no charset",
       "Content-Disposition: attachment; filename*0=\"long name \"; filename*1=\"part.txt\"",
       "filename", true, "", "", "long name part.txt"},
      {"a plain segment is not percent-decoded",
       "Content-Disposition: attachment; filename*0*=''a%41; filename*1=%41", "filename", true, "",
       "", "aA%41"},
      {"a later escaped segment has no prefix",
       "Content-Disposition: attachment; filename*0*=utf-8''a; filename*1*=x'y'%41", "filename",
       true, "utf-8", "", "ax'y'A"},
      {"segments out of order", "Content-Type: x/y; name*2=c; name*0=a; name*1=b", "name", true, "",
       "", "abc"},
      {"a gap ends the value", "Content-Type: x/y; name*0=a; name*1=b; name*3=d", "name", true, "",
       "", "ab"},
      {"no segment 0: nothing", "Content-Type: x/y; name*1=b; name*2=c", "name", false, "", "", ""},
      {"a repeated number: the first wins", "Content-Type: x/y; name*0=a; name*0=z; name*1=b",
       "name", true, "", "", "ab"},
      {"single form wins over continuations", "Content-Type: x/y; name*0=seg; name*=''single",
       "name", true, "", "", "single"},
      {"quoted value holding ; and an escaped quote",
       "Content-Type: x/y; name*0=\"a;\\\"b\"; name*1=c", "name", true, "", "", "a;\"bc"},
      {"other attributes are not mistaken for it",
       "Content-Type: x/y; filename*=''no; names*=''no; name*x=no; name*0x=no", "name", false, "",
       "", ""},
      {"plain parameter is not extended", "Content-Type: x/y; name=plain.txt", "name", false, "",
       "", ""},
      {"a type without parameters", "Content-Type: name*=''x", "name", false, "", "", ""},
      {"no colon", "garbage; name*=''x", "name", false, "", "", ""},
      {"blanks around the parts", "Content-Type: x/y ;  name*0 = \"a\" ; name*1 = b ", "name", true,
       "", "", "ab"},
      {"stretches without = are skipped", "Content-Type: x/y;;; a ;b;name*=''x;;", "name", true, "",
       "", "x"},
      {"an = inside a quoted value is no parameter",
       "Content-Type: x/y; q=\"; name*=''no\"; name*=''yes", "name", true, "", "", "yes"},
      {"an unclosed quote runs to the end", "Content-Type: x/y; name*0=\"a; name*1=b", "name", true,
       "", "", "a; name*1=b"},
      {"a backslash at the very end stays", "Content-Type: x/y; name*0=\"a\\", "name", true, "", "",
       "a\\"},
      {"of two single forms the first", "Content-Type: x/y; name*=''one; name*=''two", "name", true,
       "", "", "one"},
      {"a large number far past the count", "Content-Type: x/y; name*999999999=z; name*0=a", "name",
       true, "", "", "a"},
      {"ten digits are no number", "Content-Type: x/y; name*0=a; name*0000000001=b", "name", true,
       "", "", "a"},
      {"leading zeros in nine digits", "Content-Type: x/y; name*000000001=b; name*00=a", "name",
       true, "", "", "ab"},
      {"the first segment 0 decides the prefix",
       "Content-Type: x/y; name*0=x'y'a; name*0*=utf-8''b", "name", true, "", "", "x'y'a"},
  };
  for (const Case& c : cases) {
    TExtendedParameter p = FindExtendedParameter(c.line, c.attribute);
    EXPECT_EQ(p.Found, c.found) << c.what;
    EXPECT_EQ(p.Charset, c.charset) << c.what;
    EXPECT_EQ(p.Language, c.language) << c.what;
    EXPECT_EQ(p.Bytes, c.bytes) << c.what;
  }
}

TEST(Rfc2231, ConvertsFromTheNamedCharset) {
  struct Case {
    const char* what;
    std::string line;
    TCharsetId target;
    std::string expected;
  };
  const Case cases[] = {
      {"UTF-8 to Latin-1", "Content-Type: x/y; name*=UTF-8''R%C3%A9sum%C3%A9.pdf",
       TCharsetId::kIso1, "R\xE9sum\xE9.pdf"},
      {"Latin-1 to UTF-8", "Content-Type: x/y; name*=ISO-8859-1''caf%E9", TCharsetId::kUtf8,
       "caf\xC3\xA9"},
      // KOI8-R 0xF0 0xF2 0xE9 are U+041F U+0420 U+0418.
      {"KOI8-R to UTF-8", "Content-Type: x/y; name*=koi8-r''%F0%F2%E9", TCharsetId::kUtf8,
       "\xD0\x9F\xD0\xA0\xD0\x98"},
      {"continuations converted as one value", "Content-Type: x/y; name*0*=UTF-8''%C3; name*1*=%A9",
       TCharsetId::kIso1, "\xE9"},
      {"no charset: bytes as they stand", "Content-Type: x/y; name*0=\"caf\xE9\"",
       TCharsetId::kUtf8, "caf\xE9"},
      {"absent", "Content-Type: x/y; name=a", TCharsetId::kUtf8, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExtendedParameterValue(c.line, "name", c.target), c.expected) << c.what;
}

TEST(Rfc2231, AttachmentNameOfAPart) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string expected;
  };
  const Case cases[] = {
      {"filename* of the disposition wins over name* of the type",
       {"Content-Type: application/pdf; name*=''type.pdf",
        "Content-Disposition: attachment; filename*=''disp.pdf"},
       "disp.pdf"},
      {"name* of the type when the disposition has none",
       {"Content-Disposition: attachment; filename=plain.pdf",
        "content-type: application/pdf; name*=''type.pdf"},
       "type.pdf"},
      {"the last line that gives one",
       {"Content-Disposition: attachment; filename*=''first", "Content-Disposition: inline",
        "CONTENT-DISPOSITION: attachment; filename*=''second", "Content-Disposition: inline"},
       "second"},
      {"other headers are not read",
       {"X-Content-Type: x/y; name*=''no", "Subject: a; name*=''no",
        "Content-Description: a; filename*=''no"},
       ""},
      {"no header lines", {}, ""},
  };
  for (const Case& c : cases) {
    TStringList lines;
    for (const std::string& line : c.lines) lines.Append(line);
    EXPECT_EQ(ExtendedAttachmentName(lines, TCharsetId::kUtf8), c.expected) << c.what;
  }
}

TEST(Rfc2231, PlainParameterByItsWholeName) {
  struct Case {
    const char* line;
    const char* attribute;
    const char* expected;
  };
  const Case cases[] = {
      {"Content-Type: text/plain; name=a.txt", "name", "a.txt"},
      {"Content-Type: text/plain; NAME = \"a b.txt\" ; charset=x", "name", "a b.txt"},
      {"Content-Type: text/plain; filename=a.txt", "name", ""},
      {"Content-Type: text/plain; x-name=a.txt; name=b.txt", "name", "b.txt"},
      {"Content-Type: text/plain; name*=UTF-8''a.txt", "name", ""},
      {"Content-Type: text/plain; name=first; name=second", "name", "first"},
      {"Content-Type: text/plain; name=\"a\\\"b\\\\c\"", "name", "a\"b\\c"},
      {"Content-Type: text/plain; name=\"a;b\"; charset=x", "name", "a;b"},
      {"Content-Type: text/plain; flag; name=a", "name", "a"},
      {"Content-Type: name=a", "name", ""},  // the type, not a parameter
      {"no colon; name=a", "name", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlainParameterValue(c.line, c.attribute), c.expected) << c.line;
}

}  // namespace
}  // namespace mimesplit
