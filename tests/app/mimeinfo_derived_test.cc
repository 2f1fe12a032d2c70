// mimeinfo --derived through the built tool: the files inside a leaf (TNEF
// attachments, uuencode and yEnc blocks in a text, BinHex, AppleDouble) as
// parts of their own in --list, --save, --extract, the tree and the text view; their
// hostile names saved safely; the cap on files counting them; nothing of it
// without the option; and TNEF streams of many attachments and deep chains.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <mimesplit/codec/codec.h>
#include <mimesplit/codec/sha256.h>
#include <support/json_bytes.h>
#include <support/scratch_dir.h>
#include <support/tnef_stream.h>
#include <support/tool_run.h>

namespace {

using RunResult = mimesplit::test::TRunResult;
using mimesplit::test::ParseJsonBytes;
using mimesplit::test::TJson;

std::string Sample(const std::string& name) {
  return mimesplit::test::ReadFile(std::string(MIMESPLIT_SOURCE_DIR) + "/tests/derived/data/" +
                                   name);
}

// Base64 in lines of 76, as mail carries it.
std::string Base64Lines(const std::string& bytes) {
  const std::string flat = mimesplit::Base64Encode(bytes);
  std::string lines;
  for (std::size_t at = 0; at < flat.size(); at += 76) lines += flat.substr(at, 76) + "\r\n";
  return lines;
}

// A multipart/mixed message of the parts given, each its header lines, a
// blank line and its body.
std::string Mixed(const std::vector<std::string>& parts) {
  std::string message =
      "From: a@example.org\r\n"
      "Subject: derived\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"BB\"\r\n"
      "\r\n";
  for (const std::string& part : parts) message += "--BB\r\n" + part + "\r\n";
  return message + "--BB--\r\n";
}

std::string TnefPart(const std::string& stream) {
  return "Content-Type: application/ms-tnef\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n"
         "\r\n" +
         Base64Lines(stream);
}

// "Cat" uuencoded: 3 bytes ("#"), 0x43 0x61 0x74 in four sextets + 32.
const std::string kUuBlock =
    "begin 644 cat.txt\r\n"
    "#0V%T\r\n"
    "`\r\n"
    "end\r\n";
// "abc" in yEnc (each byte + 42), CRC-32 of "abc" 352441c2.
const std::string kYencBlock =
    "=ybegin line=128 size=3 name=abc.bin\r\n"
    "\x8b\x8c\x8d\r\n"
    "=yend size=3 crc32=352441c2\r\n";

const std::string kTextPart =
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "\r\n"
    "Two files follow.\r\n" +
    kUuBlock + "\r\n" + kYencBlock;

// An AppleDouble header (magic 0x00051607, version 2, 16 filler bytes, one
// entry: id 3, the real name, at offset 38, 7 bytes long) and its data part.
const std::string kAppleHeader =
    std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(16, '\0') +
    std::string("\x00\x01", 2) +
    std::string("\x00\x00\x00\x03\x00\x00\x00\x26\x00\x00\x00\x07", 12) + "Read Me";
const std::string kAppleDouble =
    "Content-Type: multipart/appledouble; boundary=\"AD\"\r\n"
    "\r\n"
    "--AD\r\n"
    "Content-Type: application/applefile\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n" +
    Base64Lines(kAppleHeader) +
    "--AD\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n" +
    Base64Lines("mac data\n") + "--AD--\r\n";

// hello.hqx's data fork, as tools/gen_binhex_samples.py writes it.
const std::string kHelloData =
    "Hello, BinHex!\r" + std::string(10, 'a') + "\x90\x90\x90" + std::string(300, '\0') + "end\r";

// The message of most cases: 1 a text with both blocks, 2 a TNEF stream of
// two files, 3 a BinHex part, 4 an AppleDouble pair, 5 a text that is
// BinHex by its first line.
const std::string kMessage = Mixed({
    kTextPart,
    TnefPart(Sample("two-files.tnef")),
    "Content-Type: application/mac-binhex40\r\n\r\n" + Sample("hello.hqx"),
    kAppleDouble,
    "Content-Type: text/plain\r\n\r\n" + Sample("plain.hqx"),
});

// What --list and --save give of the texts: decoded and converted, lines
// ending in CR LF. The first part is ISO-8859-1, its three yEnc bytes 0x8b to 0x8d
// two bytes each in UTF-8; plain.hqx has LF line ends.
const std::size_t kTextSize = 19 + kUuBlock.size() + 2 + kYencBlock.size() + 3;
std::size_t PlainHqxTextSize() {
  const std::string text = Sample("plain.hqx");
  return text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

using mimesplit::test::TnefEmbeddedAttachment;
using mimesplit::test::TnefFileAttachment;
using mimesplit::test::TnefStream;
using mimesplit::test::TnefSubject;

class MimeinfoDerived : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Write("types",
                   "text/plain txt\n"
                   "application/pdf pdf\n"
                   "application/mac-binhex40 hqx\n");
    scratch_.Write("in.eml", kMessage);
  }
  RunResult Run(const std::string& args, double time_limit = 0) {
    return mimesplit::test::RunProgram(MIMEINFO_BINARY,
                                       {.args = mimesplit::test::Words(args),
                                        .dir = scratch_.Path(),
                                        .env = {{"LC_ALL", "C"}, {"MIMEINFO_MIME_TYPES", "types"}},
                                        .time_limit = time_limit});
  }
  std::set<std::string> Entries(const std::string& name) {
    std::set<std::string> names;
    DIR* d = ::opendir((scratch_ / name).c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") names.insert(n);
    ::closedir(d);
    return names;
  }

  mimesplit::test::TScratchDir scratch_{"mimeinfo-derived"};
};

// The listing, written by hand: a derived part after the part it was found
// in, its section the part's, "~" and its number; the sixth field its
// reader. TNEF names and sizes are those the stream's own tests list
// (tests/derived/data/upstream_expected.txt).
TEST_F(MimeinfoDerived, ListShowsDerivedPartsAfterTheirCarrier) {
  const RunResult r = Run("--list --derived in.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\ttext/plain\t" + std::to_string(kTextSize) +
                       "\t\t\t\n"
                       "1~1\ttext/plain\t3\t\tcat.txt\tuuencode\n"
                       "1~2\tapplication/octet-stream\t3\t\tabc.bin\tyenc\n"
                       "2\tapplication/ms-tnef\t" +
                       std::to_string(Sample("two-files.tnef").size()) +
                       "\tattachment\twinmail.dat\t\n"
                       "2~1\tapplication/octet-stream\t244\t\tAUTHORS\ttnef\n"
                       "2~2\tapplication/octet-stream\t893\t\tREADME\ttnef\n"
                       "3\tapplication/mac-binhex40\t" +
                       std::to_string(Sample("hello.hqx").size()) +
                       "\t\t\t\n"
                       "3~1\ttext/plain\t332\t\thello.txt\tbinhex\n"
                       "4.1\tapplication/applefile\t45\t\t\t\n"
                       "4.2\tapplication/octet-stream\t9\t\t\t\n"
                       "4.2~1\tapplication/octet-stream\t9\t\tRead Me\tappledouble\n"
                       "5\ttext/plain\t" +
                       std::to_string(PlainHqxTextSize()) +
                       "\t\t\t\n"
                       "5~1\tapplication/octet-stream\t14\t\tnotes\tbinhex\n");
  EXPECT_EQ(r.err, "");
}

// Without --derived every view is what it was: no derived line, no sixth
// field, no derived file, a derived section no section.
TEST_F(MimeinfoDerived, WithoutTheOptionNothingChanges) {
  RunResult r = Run("--list in.eml");
  EXPECT_EQ(r.out, "1\ttext/plain\t" + std::to_string(kTextSize) +
                       "\t\t\n"
                       "2\tapplication/ms-tnef\t" +
                       std::to_string(Sample("two-files.tnef").size()) +
                       "\tattachment\twinmail.dat\n"
                       "3\tapplication/mac-binhex40\t" +
                       std::to_string(Sample("hello.hqx").size()) +
                       "\t\t\n"
                       "4.1\tapplication/applefile\t45\t\t\n"
                       "4.2\tapplication/octet-stream\t9\t\t\n"
                       "5\ttext/plain\t" +
                       std::to_string(PlainHqxTextSize()) + "\t\t\n");
  r = Run("in.eml");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('~'), std::string::npos) << r.out;
  r = Run("--save out -p in.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Entries("out"), (std::set<std::string>{"part-1.txt", "winmail.dat", "part-3.hqx",
                                                   "part-4.1.bin", "part-4.2.bin", "part-5.txt"}));
  r = Run("--extract 2~1 in.eml");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

// --extract of a derived section writes the reader's bytes, and nothing
// for a section no reader gave.
TEST_F(MimeinfoDerived, ExtractWritesTheDecodedFile) {
  const struct {
    const char* section;
    std::string bytes;
  } cases[] = {
      {"1~1", "Cat"},
      {"1~2", "abc"},
      {"2~1", Sample("baselines/AUTHORS.baseline")},
      {"2~2", Sample("baselines/README.baseline")},
      {"3~1", kHelloData},
      {"4.2~1", "mac data\n"},
      {"5~1", "one\rtwo\rthree\r"},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(std::string("--extract ") + c.section + " --derived in.eml");
    EXPECT_EQ(r.status, 0) << c.section << ": " << r.err;
    EXPECT_EQ(r.out, c.bytes) << c.section;
  }
  for (const char* section : {"1~3", "2~0", "2~1~1", "6~1", "1~", "~1"}) {
    const RunResult r = Run(std::string("--extract ") + section + " --derived in.eml");
    EXPECT_EQ(r.status, 1) << section;
    EXPECT_EQ(r.out, "") << section;
    EXPECT_NE(r.err.find("no such section"), std::string::npos) << section << ": " << r.err;
  }
}

// --save writes each derived file after its carrier, the filters and the
// cap apply to them as to parts.
TEST_F(MimeinfoDerived, SaveFiltersAndCapCountDerivedParts) {
  RunResult r = Run("--save out -p --derived in.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "out/part-1.txt\nout/cat.txt\nout/abc.bin\nout/winmail.dat\nout/AUTHORS\nout/README\n"
            "out/part-3.hqx\nout/hello.txt\nout/part-4.1.bin\nout/part-4.2.bin\nout/Read Me\n"
            "out/part-5.txt\nout/notes\n");
  EXPECT_EQ(scratch_.Read("out/README"), Sample("baselines/README.baseline"));
  EXPECT_EQ(scratch_.Read("out/Read Me"), "mac data\n");

  r = Run("--list --derived --name *.txt in.eml");
  EXPECT_EQ(r.out,
            "1~1\ttext/plain\t3\t\tcat.txt\tuuencode\n"
            "3~1\ttext/plain\t332\t\thello.txt\tbinhex\n");
  r = Run("--list --derived --type text/plain --attachments-only in.eml");
  EXPECT_EQ(r.out,
            "1~1\ttext/plain\t3\t\tcat.txt\tuuencode\n"
            "3~1\ttext/plain\t332\t\thello.txt\tbinhex\n");

  // Thirteen files selected, four saved: the nine others are counted.
  r = Run("--save capped -p --derived --max-files 4 in.eml");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "capped/part-1.txt\ncapped/cat.txt\ncapped/abc.bin\ncapped/winmail.dat\n");
  EXPECT_NE(r.err.find("9 parts not saved: at most 4 files are saved"), std::string::npos) << r.err;
  EXPECT_EQ(Entries("capped").size(), 4u);
}

// Names from begin lines are the sender's: a path, control characters and
// 300 bytes are saved as SafeFileName makes them, inside the directory,
// and listed with "_" for what must not reach a terminal.
TEST_F(MimeinfoDerived, HostileNamesAreSavedSafely) {
  const std::string long_name = std::string(300, 'n') + ".txt";
  std::string body = "Content-Type: text/plain\r\n\r\n";
  for (const std::string& name : {std::string("../../etc/passwd"),
                                  std::string("a\x01"
                                              "b\x1b[31m.txt"),
                                  long_name, std::string("/abs/..")})
    body += "begin 644 " + name + "\r\n#0V%T\r\n`\r\nend\r\n";
  scratch_.Write("hostile.eml", Mixed({body}));

  RunResult r = Run("--list --derived hostile.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string lines[] = {
      "1~1\tapplication/octet-stream\t3\t\t../../etc/passwd\tuuencode\n",
      "1~2\ttext/plain\t3\t\ta_b_[31m.txt\tuuencode\n",
      "1~3\ttext/plain\t3\t\t" + long_name + "\tuuencode\n",
      "1~4\tapplication/octet-stream\t3\t\t/abs/..\tuuencode\n",
  };
  for (const std::string& line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line;

  r = Run("--save out -p --derived hostile.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string cut = std::string(196, 'n') + ".txt";  // 200 bytes, the extension kept
  EXPECT_EQ(Entries("out"),
            (std::set<std::string>{"part-1.txt", "passwd", "ab[31m.txt", cut, "part-1~4.bin"}));
  EXPECT_EQ(scratch_.Read("out/passwd"), "Cat");
  EXPECT_EQ(Entries(""), (std::set<std::string>{"types", "in.eml", "hostile.eml", "out"}));
}

// A part without a name is saved under its section, which nesting makes
// long: past 100 bytes its middle is left out, so the name stays one a
// directory holds.
TEST_F(MimeinfoDerived, NamelessDeepPartsGetNamesOfBoundedLength) {
  std::string nested = "%PDF";
  for (int level = 0; level < 60; ++level)
    nested = TnefStream(
        TnefFileAttachment("", nested, level == 0 ? "application/pdf" : "application/ms-tnef"));
  scratch_.Write("deep.eml", Mixed({TnefPart(nested)}));
  const RunResult r = Run("--save out -p --derived deep.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::set<std::string> names = Entries("out");
  EXPECT_EQ(names.size(), 61u);
  std::string section = "1";
  for (int level = 0; level < 60; ++level) section += "~1";  // 121 bytes
  // The first 50 bytes, "x", the last 50.
  const std::string deepest = "part-" + section.substr(0, 50) + "x" + section.substr(71) + ".pdf";
  EXPECT_TRUE(names.count(deepest)) << deepest;
  EXPECT_TRUE(names.count("part-1~1.bin"));
  EXPECT_EQ(scratch_.Read("out/" + deepest), "%PDF");
}

// The tree view shows a derived part as a part, indented below its carrier;
// an embedded TNEF message as a container of the parts below it.
TEST_F(MimeinfoDerived, TreeViewShowsDerivedPartsAndEmbeddedMessages) {
  const std::string inner =
      TnefStream(TnefSubject("Inner") + TnefFileAttachment("deep.pdf", "%PDF"));
  const std::string outer =
      TnefStream(TnefEmbeddedAttachment(inner) + TnefFileAttachment("after.txt", "after"));
  scratch_.Write("tnef.eml", Mixed({TnefPart(outer)}));
  const RunResult r = Run("--derived tnef.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "From: a@example.org\n"
            "Subject: derived\n"
            "\n"
            "Parts:\n"
            "0  multipart/mixed  7BIT  1 part\n"
            "  1  application/ms-tnef  BASE64  name=\"winmail.dat\"  ATTACHMENT  " +
                std::to_string(outer.size()) +
                " B\n"
                "    1~1  application/ms-tnef  name=\"Inner\"  derived_from=tnef  1 part\n"
                "      1~1~1  application/pdf  name=\"deep.pdf\"  derived_from=tnef  4 B\n"
                "    1~2  text/plain  name=\"after.txt\"  derived_from=tnef  5 B\n");
  EXPECT_EQ(Run("--extract 1~1~1 --derived tnef.eml").out, "%PDF");
  EXPECT_EQ(Run("--extract 1~1 --derived tnef.eml").status, 1);
}

// S/MIME and PGP/MIME through the tree view, on messages the openssl tool
// signed and encrypted (tests/derived/data/SOURCES): the signed entity's
// parts below the leaf under the entity's own numbers, its signer; the
// encrypted named, not opened; a multipart/signed its signature's kind.
TEST_F(MimeinfoDerived, TreeViewShowsProtection) {
  const std::string dir = std::string(MIMESPLIT_SOURCE_DIR) + "/tests/derived/data/smime/";
  const std::string signer = "signer=\"CN=Alice Signer,O=Example,C=DE\"";
  struct TCase {
    std::string File;
    std::vector<std::string> Lines;
  };
  const std::vector<TCase> cases = {
      {"opaque-signed.eml",
       {"0  application/x-pkcs7-mime  BASE64  name=\"smime.p7m\"  ATTACHMENT  1.8 KiB  signed, "
        "not verified\n",
        "  0~1  multipart/mixed  derived_from=smime-signed  " + signer + "  3 parts\n",
        "    0~1.1  text/plain  derived_from=smime-signed  16 B\n",
        "    0~1.2  application/octet-stream  name=\"report.bin\"  derived_from=smime-signed  6 "
        "B\n",
        "    0~1.3  text/plain  name=\"cat.txt\"  derived_from=smime-signed  32 B\n",
        "      0~1.3~1  text/plain  name=\"cat.txt\"  derived_from=uuencode  3 B\n"}},
      {"bare-base64.p7m.eml",
       {"ATTACHMENT  2.5 KiB  signed, not verified\n",
        "    2~1  multipart/mixed  derived_from=smime-signed  " + signer + "  3 parts\n",
        "      2~1.2  application/octet-stream  name=\"report.bin\"  derived_from=smime-signed  "
        "6 B\n"}},
      {"enveloped.eml", {"ATTACHMENT  810 B  encrypted, not opened\n"}},
      {"pgp-encrypted.eml",
       {"0  multipart/encrypted  7BIT  2 parts  encrypted, not opened\n",
        "  1  application/pgp-encrypted  7BIT  12 B  encrypted, not opened\n"}},
      {"clear-signed.eml", {"0  multipart/signed  7BIT  2 parts  signature S/MIME\n"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const RunResult r = Run("--derived " + dir + c.File);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line : c.Lines)
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin\n" << r.out;
    // Without the option the view is what it was.
    const RunResult plain = Run(dir + c.File);
    EXPECT_EQ(plain.out.find("not opened"), std::string::npos);
    EXPECT_EQ(plain.out.find("signed, not verified"), std::string::npos);
    EXPECT_EQ(plain.out.find("signature S/MIME"), std::string::npos);
  }
  const RunResult r = Run("--list --derived " + dir + "opaque-signed.eml");
  EXPECT_EQ(r.out,
            "0\tapplication/x-pkcs7-mime\t1892\tattachment\tsmime.p7m\t\n"
            "0~1.1\ttext/plain\t16\t\t\tsmime-signed\n"
            "0~1.2\tapplication/octet-stream\t6\t\treport.bin\tsmime-signed\n"
            "0~1.3\ttext/plain\t32\t\tcat.txt\tsmime-signed\n"
            "0~1.3~1\ttext/plain\t3\t\tcat.txt\tuuencode\n");
  EXPECT_NE(r.err.find("warning: section 0: signed, not verified (signer CN=Alice Signer,"
                       "O=Example,C=DE)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Run("--extract 0~1.2 --derived " + dir + "opaque-signed.eml").out, "REPORT");

  // A multipart/signed by its signature part's type (RFC 3156 5), else by
  // its protocol parameter.
  const auto is_signed = [](const std::string& protocol, const std::string& signature_type) {
    return "From: a@example.org\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n protocol=\"" +
           protocol +
           "\"; boundary=s\r\n\r\n--s\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
           "--s\r\nContent-Type: " +
           signature_type + "\r\n\r\nsig\r\n--s--\r\n";
  };
  scratch_.Write("pgp.eml", is_signed("application/pgp-signature", "application/pgp-signature"));
  scratch_.Write("proto.eml", is_signed("application/pkcs7-signature", "application/octet-stream"));
  EXPECT_NE(
      Run("--derived pgp.eml").out.find("0  multipart/signed  7BIT  2 parts  signature OpenPGP\n"),
      std::string::npos);
  EXPECT_NE(
      Run("--derived proto.eml").out.find("0  multipart/signed  7BIT  2 parts  signature S/MIME\n"),
      std::string::npos);
}

// A message/partial part's line names its set, each value made safe.
TEST_F(MimeinfoDerived, TreeViewShowsPartialPieces) {
  scratch_.Write("piece.eml",
                 "From: a@example.org\r\n"
                 "Subject: piece\r\n"
                 "MIME-Version: 1.0\r\n"
                 "Content-Type: message/partial; id=\"set\x1b[2J@example.org\";\r\n"
                 " number=2; total=\"3 x\"\r\n"
                 "\r\n"
                 "the second piece\r\n");
  const RunResult r = Run("--derived piece.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("0  message/partial  7BIT  id=\"set?[2J@example.org\"  number=2  total=\"3 "
                       "x\"  1 part\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Run("piece.eml").out.find("number=2"), std::string::npos);
}

// What a reader met is a warning naming the section; the bytes stay.
TEST_F(MimeinfoDerived, ReaderProblemsAreWarnings) {
  scratch_.Write("bad.eml",
                 Mixed({"Content-Type: application/mac-binhex40\r\n\r\n" + Sample("badcrc.hqx"),
                        "Content-Type: text/plain\r\n\r\nbegin 644 cut.bin\r\n#0V%T\r\n"}));
  const RunResult r = Run("--list --derived bad.eml");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("1~1\tapplication/octet-stream\t26\t\tbad.bin\tbinhex\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("2~1\tapplication/octet-stream\t3\t\tcut.bin\tuuencode\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("bad.eml: warning: section 1~1: checksum mismatch"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("bad.eml: warning: section 2~1: missing end"), std::string::npos) << r.err;
}

// Survival: a text body that is one uuencode line of 24 MiB (a scaled-down
// 100 MB line) is read once and gives no file, the message's own line stays.
TEST_F(MimeinfoDerived, OneHugeUuencodeLineSurvives) {
  std::string body = "begin 644 big.bin\r\nM";
  body.append(std::size_t{24} << 20, '!');
  body += "\r\nend\r\n";
  scratch_.Write("huge.eml", Mixed({"Content-Type: text/plain\r\n\r\n" + body}));
  const RunResult r = Run("--list --derived huge.eml", 120);
  EXPECT_EQ(r.status, 0) << r.err;
  // Its size the text as converted, every line ending in CR LF.
  EXPECT_EQ(r.out, "1\ttext/plain\t" + std::to_string(body.size()) + "\t\t\t\n");
}

// The attachment lines of a text view, in order.
std::vector<std::string> AttachmentLines(const std::string& view) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < view.size();) {
    std::size_t end = view.find('\n', at);
    if (end == std::string::npos) end = view.size();
    if (view.compare(at, 13, "[attachment: ") == 0) lines.push_back(view.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The other lines of a text view, blank lines left out.
std::vector<std::string> TextLines(const std::string& view) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < view.size();) {
    std::size_t end = view.find('\n', at);
    if (end == std::string::npos) end = view.size();
    if (end > at && view.compare(at, 13, "[attachment: ") != 0)
      lines.push_back(view.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The text view with --derived, on the fixtures: each file found inside a
// part an attachment line right after that part's line or text, with the
// name, type and size the fixture holds (TNEF: upstream_expected.txt;
// S/MIME: the entity of tests/derived/data/SOURCES, "The signed text."
// 16 bytes, "REPORT" 6, the uuencoded text 32 and its "Cat" 3); a
// container (the signed multipart) has no line. Without --derived the
// lines are the MIME parts' alone.
TEST_F(MimeinfoDerived, TextViewListsFilesAfterTheirPart) {
  const std::string smime = std::string(MIMESPLIT_SOURCE_DIR) + "/tests/derived/data/smime/";
  const std::vector<std::string> kSignedEntity = {
      "[attachment: text/plain, 16 B]",
      "[attachment: report.bin, application/octet-stream, 6 B]",
      "[attachment: cat.txt, text/plain, 32 B]",
      "[attachment: cat.txt, text/plain, 3 B]",
  };
  struct TCase {
    std::string Args;
    std::vector<std::string> Mime;     // the lines without --derived
    std::vector<std::string> Derived;  // with it: the indices below are inserted after
    std::vector<std::size_t> After;    // ...the MIME line of that index (SIZE_MAX: first)
  };
  const TCase cases[] = {
      // in.eml: 1 a text with a uuencoded and a yEnc file, 2 TNEF (3481 bytes),
      // 3 BinHex (548 bytes), 4 AppleDouble, 5 a BinHex text.
      {"in.eml",
       {"[attachment: winmail.dat, application/ms-tnef, 3.4 KiB]",
        "[attachment: application/mac-binhex40, 548 B]",
        "[attachment: application/applefile, 45 B]", "[attachment: application/octet-stream, 9 B]"},
       {"[attachment: cat.txt, text/plain, 3 B]",
        "[attachment: abc.bin, application/octet-stream, 3 B]",
        "[attachment: AUTHORS, application/octet-stream, 244 B]",
        "[attachment: README, application/octet-stream, 893 B]",
        "[attachment: hello.txt, text/plain, 332 B]",
        "[attachment: Read Me, application/octet-stream, 9 B]",
        "[attachment: notes, application/octet-stream, 14 B]"},
       {SIZE_MAX, SIZE_MAX, 0, 0, 1, 3, 3}},
      // A part asked for by its section: its line, then its files.
      {"--section 2 in.eml",
       {"[attachment: winmail.dat, application/ms-tnef, 3.4 KiB]"},
       {"[attachment: AUTHORS, application/octet-stream, 244 B]",
        "[attachment: README, application/octet-stream, 893 B]"},
       {0, 0}},
      {smime + "opaque-signed.eml",
       {"[attachment: smime.p7m, application/x-pkcs7-mime, 1.8 KiB]"},
       kSignedEntity,
       {0, 0, 0, 0}},
      {smime + "bare-base64.p7m.eml",
       {"[attachment: forward.p7m, application/octet-stream, 2.5 KiB]"},
       kSignedEntity,
       {0, 0, 0, 0}},
      // multipart/signed: no entity found, the uuencoded file of its text.
      {smime + "clear-signed.eml",
       {"[attachment: report.bin, application/octet-stream, 6 B]",
        "[attachment: smime.p7s, application/x-pkcs7-signature, 1.5 KiB]"},
       {"[attachment: cat.txt, text/plain, 3 B]"},
       {0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    const RunResult plain = Run("--text " + c.Args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(AttachmentLines(plain.out), c.Mime);
    const RunResult derived = Run("--text --derived " + c.Args);
    ASSERT_EQ(derived.status, 0) << derived.err;
    std::vector<std::string> expected;
    std::size_t next = 0;
    auto insert = [&](std::size_t after) {
      for (; next < c.Derived.size() && c.After[next] == after; ++next)
        expected.push_back(c.Derived[next]);
    };
    insert(SIZE_MAX);
    for (std::size_t i = 0; i < c.Mime.size(); ++i) {
      expected.push_back(c.Mime[i]);
      insert(i);
    }
    EXPECT_EQ(AttachmentLines(derived.out), expected);
    // The body is the message's own: the same texts, in the same order.
    EXPECT_EQ(TextLines(derived.out), TextLines(plain.out));
  }
}

// The whole view: a file's line stands with the line of its part, a text's
// files after the text and a blank line; an embedded TNEF message has no
// line, its attachment follows in its place; the signed entity's text is no
// body text. Only the parts shown are read: the text/plain alternative not
// shown keeps its uuencoded file to itself.
TEST_F(MimeinfoDerived, TextViewPlacesFileLinesAsAttachmentLines) {
  const std::string inner =
      TnefStream(TnefSubject("Inner") + TnefFileAttachment("deep.pdf", "%PDF"));
  const std::string outer =
      TnefStream(TnefEmbeddedAttachment(inner) + TnefFileAttachment("after.txt", "after"));
  scratch_.Write("tnef.eml", Mixed({"Content-Type: text/plain\r\n\r\nSee below.\r\n" + kUuBlock,
                                    TnefPart(outer), "Content-Type: text/plain\r\n\r\nBye.\r\n"}));
  RunResult r = Run("--text --derived tnef.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "From: a@example.org\n"
            "Subject: derived\n"
            "\n"
            "See below.\n"
            "begin 644 cat.txt\n"
            "#0V%T\n"
            "`\n"
            "end\n"
            "\n"
            "[attachment: cat.txt, text/plain, 3 B]\n"
            "[attachment: winmail.dat, application/ms-tnef, " +
                std::to_string(outer.size()) +
                " B]\n"
                "[attachment: deep.pdf, application/pdf, 4 B]\n"
                "[attachment: after.txt, text/plain, 5 B]\n"
                "\n"
                "Bye.\n");
  EXPECT_EQ(r.err, "");

  r = Run("--text --derived " + std::string(MIMESPLIT_SOURCE_DIR) +
          "/tests/derived/data/smime/opaque-signed.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("The signed text"), std::string::npos) << r.out;

  scratch_.Write("alt.eml",
                 "From: a@example.org\r\n"
                 "Content-Type: multipart/alternative; boundary=\"AA\"\r\n"
                 "\r\n"
                 "--AA\r\n"
                 "Content-Type: text/plain\r\n\r\n" +
                     kUuBlock +
                     "--AA\r\n"
                     "Content-Type: text/plain\r\n\r\nShown.\r\n"
                     "--AA--\r\n");
  r = Run("--text --derived alt.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "From: a@example.org\n\nShown.\n");
}

// Names are hostile: control bytes, escape sequences, C1 controls and
// bidirectional overrides in a TNEF name and a begin line show as "?", as
// in every other name of the view; a reader's problem with a part shown is
// a warning naming its section.
TEST_F(MimeinfoDerived, TextViewMakesFileNamesSafe) {
  const std::string rlo = "\xe2\x80\xae";  // U+202E, right-to-left override
  const std::string csi = "\xc2\x9b";      // U+009B, a C1 control
  const std::string stream = TnefStream(TnefFileAttachment("\x1b[31mred\x07.txt", "x") +
                                        TnefFileAttachment("gpj" + rlo + "exe.txt", "y"));
  scratch_.Write("names.eml", Mixed({TnefPart(stream),
                                     "Content-Type: text/plain\r\n\r\n"
                                     "begin 644 a\x1b]0;title\x07" +
                                         csi +
                                         "1m.bin\r\n#0V%T\r\n`\r\nend\r\n"
                                         "begin 644 cut.bin\r\n#0V%T\r\n"}));
  const RunResult r = Run("--text --derived names.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      AttachmentLines(r.out),
      (std::vector<std::string>{
          "[attachment: winmail.dat, application/ms-tnef, " + std::to_string(stream.size()) + " B]",
          "[attachment: ?[31mred?.txt, text/plain, 1 B]",
          "[attachment: gpj?exe.txt, text/plain, 1 B]",
          "[attachment: a?]0;title??1m.bin, application/octet-stream, 3 B]",
          "[attachment: cut.bin, application/octet-stream, 3 B]",
      }));
  for (const char c : r.out)
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << r.out;
  EXPECT_EQ(r.out.find(csi), std::string::npos);
  EXPECT_EQ(r.out.find(rlo), std::string::npos);
  EXPECT_NE(r.err.find("names.eml: warning: section 2~2: missing end"), std::string::npos) << r.err;

  // Read in the view's own set, as its other names are: a raw 0x9B is CSI
  // to a Latin-1 terminal, "\u203a" in Windows-1252, a stray byte in UTF-8.
  scratch_.Write("raw.eml",
                 "Content-Type: text/plain\r\n"
                 "Content-Disposition: attachment; filename=\"a\x9b.txt\"\r\n\r\n"
                 "begin 644 a\x9b.bin\r\n#0V%T\r\n`\r\nend\r\n");
  for (const auto& [charset, name] : {std::pair<std::string, std::string>{"UTF-8", "a?"},
                                      {"ISO-8859-1", "a?"},
                                      {"WINDOWS-1252", "a\x9b"}}) {
    const RunResult raw = Run("--text --derived --charset " + charset + " raw.eml");
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(AttachmentLines(raw.out).back(),
              "[attachment: " + name + ".bin, application/octet-stream, 3 B]")
        << charset;
  }
}

// A carrier's name is checked in the view's set too: U+06DB is the bytes
// D9 9B in UTF-8, and 0x9B is CSI to a Latin-1 terminal; in UTF-8 the name
// is shown as it is.
TEST_F(MimeinfoDerived, ListAndTreeShowCarriedNamesSafeInTheirSet) {
  scratch_.Write("u.eml",
                 "Content-Type: text/plain\r\n\r\n"
                 "begin 644 a\xd9\x9b.bin\r\n#0V%T\r\n`\r\nend\r\n");
  struct Case {
    const char* args;
    std::string expected;
  };
  for (const Case& c :
       {Case{"--list --derived --charset UTF-8 u.eml", "\ta\xd9\x9b.bin\tuuencode\n"},
        Case{"--list --derived --charset ISO-8859-1 u.eml", "\ta\xd9_.bin\tuuencode\n"},
        Case{"--derived --charset UTF-8 u.eml", "name=\"a\xd9\x9b.bin\""},
        Case{"--derived --charset ISO-8859-1 u.eml", "name=\"a\xd9?.bin\""}}) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args << ": " << r.out;
  }
}

// Survival: 10,000 attachments in one stream are 10,000 lines; a chain of
// 40 embedded messages is read to the reader's depth, the rest kept as the
// bytes of the deepest attachment; a winmail.dat inside a winmail.dat inside
// ... 80 times stops at the derived depth with a warning. The time limit
// only stops a hang.
TEST_F(MimeinfoDerived, ManyAttachmentsAndDeepChainsSurvive) {
  std::string many;
  std::string expected = "1\tapplication/ms-tnef\t";
  for (int i = 1; i <= 10000; ++i)
    many += TnefFileAttachment("f" + std::to_string(i) + ".txt", "x");
  const std::string stream = TnefStream(many);
  expected += std::to_string(stream.size()) + "\tattachment\twinmail.dat\t\n";
  for (int i = 1; i <= 10000; ++i)
    expected +=
        "1~" + std::to_string(i) + "\ttext/plain\t1\t\tf" + std::to_string(i) + ".txt\ttnef\n";
  scratch_.Write("many.eml", Mixed({TnefPart(stream)}));
  RunResult r = Run("--list --derived many.eml", 120);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == expected) << r.out.substr(0, 400);

  std::string chain = TnefStream(TnefFileAttachment("bottom.pdf", "%PDF"));
  for (int level = 0; level < 40; ++level) chain = TnefStream(TnefEmbeddedAttachment(chain));
  scratch_.Write("chain.eml", Mixed({TnefPart(chain)}));
  r = Run("--derived chain.eml", 120);
  EXPECT_EQ(r.status, 0) << r.err;
  // 32 embedded messages, then the attachment that holds the 33rd.
  std::string section = "1";
  for (int level = 0; level < 33; ++level) section += "~1";
  EXPECT_NE(r.out.find("  " + section + "  application/octet-stream  derived_from=tnef  "),
            std::string::npos)
      << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_EQ(r.out.find(section + "~1"), std::string::npos);
  EXPECT_NE(r.err.find("embedded message too deep"), std::string::npos) << r.err;

  std::string nested = "%PDF";
  for (int level = 0; level < 80; ++level)
    nested = TnefStream(TnefFileAttachment(level == 0 ? "bottom.pdf" : "winmail.dat", nested));
  scratch_.Write("nested.eml", Mixed({TnefPart(nested)}));
  r = Run("--list --derived nested.eml", 120);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string deepest = "1";
  for (int level = 0; level < 68; ++level) deepest += "~1";
  EXPECT_NE(r.out.find(deepest + "\tapplication/octet-stream\t"), std::string::npos);
  EXPECT_EQ(r.out.find(deepest + "~1"), std::string::npos);
  EXPECT_NE(r.err.find("section " + deepest + ": deeper than 68 levels"), std::string::npos)
      << r.err.substr(0, 400);
}

}  // namespace

// What the flat list holds of each part with --derived, in order: a
// derived part right after the part it was found in. The files and their
// names are those the other cases extract and list; types from the name as
// the "types" table has it, else application/octet-stream.
struct TFlatPart {
  const char* Section;
  const char* Parent;  // section, or nullptr for the root
  int Depth;
  const char* Type;
  const char* Subtype;
  const char* Filename;  // nullptr: null
  bool IsAttachment;
  std::string Bytes;        // of a derived file; for a MIME part unused
  const char* DerivedFrom;  // nullptr: null
};

std::vector<TFlatPart> ExpectedFlatParts() {
  return {
      {"0", nullptr, 0, "multipart", "mixed", nullptr, false, "", nullptr},
      {"1", "0", 1, "text", "plain", nullptr, false, "", nullptr},
      {"1~1", "1", 2, "text", "plain", "cat.txt", true, "Cat", "uuencode"},
      {"1~2", "1", 2, "application", "octet-stream", "abc.bin", true, "abc", "yenc"},
      {"2", "0", 1, "application", "ms-tnef", "winmail.dat", true, "", nullptr},
      {"2~1", "2", 2, "application", "octet-stream", "AUTHORS", true,
       Sample("baselines/AUTHORS.baseline"), "tnef"},
      {"2~2", "2", 2, "application", "octet-stream", "README", true,
       Sample("baselines/README.baseline"), "tnef"},
      {"3", "0", 1, "application", "mac-binhex40", nullptr, true, "", nullptr},
      {"3~1", "3", 2, "text", "plain", "hello.txt", true, kHelloData, "binhex"},
      {"4", "0", 1, "multipart", "appledouble", nullptr, false, "", nullptr},
      {"4.1", "4", 2, "application", "applefile", nullptr, true, "", nullptr},
      {"4.2", "4", 2, "application", "octet-stream", nullptr, true, "", nullptr},
      {"4.2~1", "4.2", 3, "application", "octet-stream", "Read Me", true, "mac data\n",
       "appledouble"},
      {"5", "0", 1, "text", "plain", nullptr, false, "", nullptr},
      {"5~1", "5", 2, "application", "octet-stream", "notes", true, "one\rtwo\rthree\r", "binhex"},
  };
}

TJson NullOr(const char* text) { return text == nullptr ? TJson() : TJson(text); }

// The flat list of --jsonl --derived and of --json --derived: every part in
// document order with its derived parts after it, the keys of a MIME part's
// object on each (derived_from last, null for a MIME part), what a file has
// not null, parent the index of the part it was found in.
TEST_F(MimeinfoDerived, FlatPartsHoldDerivedPartsAfterTheirCarrier) {
  const RunResult batch = Run("--jsonl -q --derived in.eml");
  ASSERT_EQ(batch.status, 0) << batch.err;
  const RunResult single = Run("--json --derived in.eml");
  ASSERT_EQ(single.status, 0) << single.err;
  const TJson record = ParseJsonBytes(batch.out);
  const TJson& parts = record["parts"];
  EXPECT_EQ(ParseJsonBytes(single.out)["parts"], parts);
  EXPECT_FALSE(record.contains("warnings")) << batch.out;

  const std::vector<TFlatPart> expected = ExpectedFlatParts();
  ASSERT_EQ(parts.size(), expected.size()) << batch.out;
  std::vector<std::string> sections;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TFlatPart& want = expected[i];
    const TJson& got = parts[i];
    SCOPED_TRACE(want.Section);
    sections.push_back(want.Section);
    EXPECT_EQ(got["index"], i);
    EXPECT_EQ(got["section"], want.Section);
    if (want.Parent == nullptr) {
      EXPECT_TRUE(got["parent"].is_null());
    } else {
      const auto at = std::find(sections.begin(), sections.end(), want.Parent);
      ASSERT_NE(at, sections.end());
      EXPECT_EQ(got["parent"], at - sections.begin());
    }
    EXPECT_EQ(got["depth"], want.Depth);
    EXPECT_EQ(got["type"], want.Type);
    EXPECT_EQ(got["subtype"], want.Subtype);
    EXPECT_EQ(got["filename"], NullOr(want.Filename));
    EXPECT_EQ(got["is_attachment"], want.IsAttachment);
    EXPECT_EQ(got["derived_from"], NullOr(want.DerivedFrom));
    // The same keys, in the same order, on every object.
    std::vector<std::string> keys;
    for (const auto& [key, value] : got.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"index", "section", "parent", "depth", "type",
                                              "subtype", "charset", "transfer_encoding",
                                              "disposition", "filename", "is_attachment", "size",
                                              "sha256", "content_id", "derived_from"}));
    if (want.DerivedFrom == nullptr) continue;
    EXPECT_EQ(got["size"], want.Bytes.size());
    EXPECT_EQ(got["sha256"], mimesplit::Sha256Hex(want.Bytes));
    for (const char* key : {"charset", "transfer_encoding", "disposition", "content_id"})
      EXPECT_TRUE(got[key].is_null()) << key;
  }
}

// With --tree the derived parts are children of their carrier (a part found
// in a derived part, a child of that), with the flat object's keys but the
// index and parent the nesting tells, and derived_from null on every MIME
// part; the --json view's tree is the same.
TEST_F(MimeinfoDerived, TreeRecordsNestDerivedPartsBelowTheirCarrier) {
  const std::string inner =
      TnefStream(TnefSubject("Inner") + TnefFileAttachment("deep.pdf", "%PDF"));
  const std::string outer =
      TnefStream(TnefEmbeddedAttachment(inner) + TnefFileAttachment("after.txt", "after"));
  scratch_.Write("tnef.eml", Mixed({TnefPart(outer), kTextPart}));
  const RunResult r = Run("--jsonl -q --derived --tree tnef.eml");
  ASSERT_EQ(r.status, 0) << r.err;
  const TJson root = ParseJsonBytes(r.out)["root"];
  EXPECT_TRUE(root["derived_from"].is_null());
  const TJson& tnef = root["children"][0];
  EXPECT_TRUE(tnef["derived_from"].is_null());
  ASSERT_EQ(tnef["children"].size(), 2u) << r.out;
  const TJson& embedded = tnef["children"][0];
  EXPECT_EQ(embedded["section"], "1~1");
  EXPECT_EQ(embedded["depth"], 2);
  EXPECT_EQ(embedded["type"], "application");
  EXPECT_EQ(embedded["subtype"], "ms-tnef");
  EXPECT_EQ(embedded["filename"], "Inner");
  EXPECT_EQ(embedded["is_attachment"], false);
  EXPECT_TRUE(embedded["sha256"].is_null());
  EXPECT_EQ(embedded["derived_from"], "tnef");
  ASSERT_EQ(embedded["children"].size(), 1u);
  const TJson& deep = embedded["children"][0];
  EXPECT_EQ(deep["section"], "1~1~1");
  EXPECT_EQ(deep["depth"], 3);
  EXPECT_EQ(deep["subtype"], "pdf");
  EXPECT_EQ(deep["size"], 4);
  EXPECT_EQ(deep["sha256"], mimesplit::Sha256Hex("%PDF"));
  EXPECT_EQ(deep["children"], TJson::array());
  EXPECT_EQ(tnef["children"][1]["section"], "1~2");
  EXPECT_EQ(tnef["children"][1]["filename"], "after.txt");
  const TJson& text = root["children"][1];
  ASSERT_EQ(text["children"].size(), 2u);
  EXPECT_EQ(text["children"][0]["derived_from"], "uuencode");
  EXPECT_EQ(text["children"][1]["derived_from"], "yenc");
  std::vector<std::string> keys;
  for (const auto& [key, value] : deep.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"section", "depth", "type", "subtype", "charset",
                                            "transfer_encoding", "disposition", "filename",
                                            "is_attachment", "size", "sha256", "content_id",
                                            "derived_from", "children"}));
  EXPECT_EQ(ParseJsonBytes(Run("--json --derived tnef.eml").out)["root"]["children"][0]["children"],
            tnef["children"]);

  // Flat, a part found in a derived part points at it, the next one at the
  // carrier again.
  const TJson flat = ParseJsonBytes(Run("--jsonl -q --derived tnef.eml").out)["parts"];
  std::vector<std::pair<std::string, int>> parents;
  for (const TJson& part : flat)
    parents.emplace_back(part["section"],
                         part["parent"].is_null() ? -1 : part["parent"].get<int>());
  EXPECT_EQ(parents, (std::vector<std::pair<std::string, int>>{{"0", -1},
                                                               {"1", 0},
                                                               {"1~1", 1},
                                                               {"1~1~1", 2},
                                                               {"1~2", 1},
                                                               {"2", 0},
                                                               {"2~1", 5},
                                                               {"2~2", 5}}));
}

// The records with --derived are those without it plus the derived parts
// and the derived_from keys: nothing else of a MIME part moves, and without
// the option no key and no derived section is written.
TEST_F(MimeinfoDerived, RecordsWithoutTheOptionStayAsTheyWere) {
  for (const char* tree : {"", " --tree"}) {
    const RunResult plain = Run(std::string("--jsonl -q in.eml") + tree);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("derived_from"), std::string::npos) << tree;
    EXPECT_EQ(plain.out.find('~'), std::string::npos) << tree;
    std::string derived = Run(std::string("--jsonl -q --derived in.eml") + tree).out;
    // Taken out by text, so the bytes around them must be the same.
    for (std::size_t at; (at = derived.find(", \"derived_from\": null")) != std::string::npos;)
      derived.erase(at, 22);
    TJson without = ParseJsonBytes(derived);
    const TJson want = ParseJsonBytes(plain.out);
    if (*tree == '\0') {
      // Indices move by the derived parts before a part: compare the
      // sections an index and a parent name instead.
      const auto by_section = [](const TJson& parts) {
        std::vector<TJson> kept;
        for (const TJson& part : parts) {
          if (part["section"].get<std::string>().find('~') != std::string::npos) continue;
          TJson copy = part;
          copy["index"] = copy["section"];
          if (!copy["parent"].is_null())
            copy["parent"] = parts[part["parent"].get<std::size_t>()]["section"];
          kept.push_back(std::move(copy));
        }
        return kept;
      };
      EXPECT_EQ(by_section(without["parts"]), by_section(want["parts"]));
      TJson rest = want;
      rest.erase("parts");
      without.erase("parts");
      EXPECT_EQ(without, rest);
    } else {
      // A leaf's children are its derived parts alone, which go.
      std::vector<TJson*> stack = {&without["root"]};
      while (!stack.empty()) {
        TJson* part = stack.back();
        stack.pop_back();
        TJson& children = (*part)["children"];
        if ((*part)["media_kind"] != "multipart" && (*part)["media_kind"] != "message")
          children = TJson::array();
        for (TJson& child : children) stack.push_back(&child);
      }
      EXPECT_EQ(without, want);
    }
  }
}

// Many copies of the message in an mbox give the same bytes on one worker
// and on four, saving included, and the folder of each message holds the
// files the single-message --save --derived writes, each path its
// saved_as.
TEST_F(MimeinfoDerived, BatchSavesDerivedFilesOnAnyNumberOfWorkers) {
  std::string mbox;
  for (int i = 0; i < 12; ++i)
    mbox += "From a@example.org Mon Jan  1 00:00:00 2024\n" + kMessage + "\n";
  scratch_.Write("a.mbox", mbox);
  const RunResult one = Run("--jsonl -q -j 1 --derived --save s1 -p a.mbox");
  ASSERT_EQ(one.status, 0) << one.err;
  const RunResult four = Run("--jsonl -q -j 4 --derived --save s4 -p a.mbox");
  ASSERT_EQ(four.status, 0) << four.err;
  std::string renamed = four.out;
  for (std::size_t at; (at = renamed.find("\"s4/")) != std::string::npos;) renamed[at + 2] = '1';
  EXPECT_EQ(renamed, one.out);

  const RunResult single = Run("--save single -p --derived in.eml");
  ASSERT_EQ(single.status, 0) << single.err;
  std::set<std::string> single_names;
  for (std::size_t at = 0, end; (end = single.out.find('\n', at)) != std::string::npos;
       at = end + 1)
    single_names.insert(single.out.substr(at + 7, end - at - 7));  // past "single/"
  const TJson first = ParseJsonBytes(one.out.substr(0, one.out.find('\n')));
  std::set<std::string> saved;
  for (const TJson& part : first["parts"]) {
    if (!part.contains("saved_as")) continue;
    const std::string where = part["saved_as"];
    ASSERT_EQ(where.rfind("s1/a.mbox-1/", 0), 0u) << where;
    const std::string name = where.substr(12);
    saved.insert(name);
    if (!part["derived_from"].is_null()) {
      EXPECT_EQ(scratch_.Read(where), scratch_.Read("single/" + name)) << name;
    }
  }
  EXPECT_EQ(saved, single_names);
  EXPECT_EQ(Entries("s1/a.mbox-1"), single_names);
  EXPECT_EQ(scratch_.Read("s1/a.mbox-1/README"), Sample("baselines/README.baseline"));

  // The filters pick derived files as the single-message --save does.
  const RunResult named = Run("--jsonl -q --derived --save f -p --name *.txt in.eml");
  ASSERT_EQ(named.status, 0) << named.err;
  const TJson record = ParseJsonBytes(named.out);
  std::vector<std::string> picked;
  for (const TJson& part : record["parts"])
    if (part.contains("saved_as")) picked.push_back(part["section"]);
  EXPECT_EQ(picked, (std::vector<std::string>{"1~1", "3~1"}));
  EXPECT_EQ(Entries("f/in.eml"), (std::set<std::string>{"cat.txt", "hello.txt"}));
}

// A reader's problem is a warning of the record naming the section, the
// bytes it read given all the same; a hostile name is escaped as any name.
TEST_F(MimeinfoDerived, RecordsWarnOfReaderProblemsAndEscapeNames) {
  scratch_.Write("bad.eml",
                 Mixed({"Content-Type: application/mac-binhex40\r\n\r\n" + Sample("badcrc.hqx"),
                        "Content-Type: text/plain\r\n\r\nbegin 644 \"a\x01\x1b[31m\\.txt\r\n"
                        "#0V%T\r\n"}));
  for (const char* args : {"--jsonl -q --derived bad.eml", "--json --derived bad.eml"}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << args;
    const TJson record = ParseJsonBytes(r.out);
    const TJson& warnings = record["warnings"];
    ASSERT_EQ(warnings.size(), 2u) << r.out;
    EXPECT_EQ(warnings[0].get<std::string>().rfind("section 1~1: checksum mismatch", 0), 0u)
        << warnings;
    EXPECT_EQ(warnings[1].get<std::string>().rfind("section 2~1: missing end", 0), 0u) << warnings;
    const TJson& parts = record["parts"];
    EXPECT_EQ(parts[2]["section"], "1~1");
    EXPECT_EQ(parts[2]["size"], 26);
    EXPECT_EQ(parts[4]["filename"], "\"a\x01\x1b[31m\\.txt");
    EXPECT_EQ(parts[4]["size"], 3);
  }
  // The single view tells them on standard error too, as the other views do.
  EXPECT_NE(Run("--json --derived bad.eml").err.find("warning: section 2~1: missing end"),
            std::string::npos);
}

// --list --json gives derived parts their lines too, with derived_from.
TEST_F(MimeinfoDerived, JsonListNamesTheReader) {
  const RunResult r = Run("--list --json --derived --name *.txt in.eml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"section\":\"1~1\",\"type\":\"text/plain\",\"size\":3,\"disposition\":null,"
            "\"name\":\"cat.txt\",\"derived_from\":\"uuencode\"}\n"
            "{\"section\":\"3~1\",\"type\":\"text/plain\",\"size\":332,\"disposition\":null,"
            "\"name\":\"hello.txt\",\"derived_from\":\"binhex\"}\n");
  const RunResult all = Run("--list --json --derived in.eml");
  EXPECT_NE(all.out.find(
                "{\"section\":\"1\",\"type\":\"text/plain\",\"size\":" + std::to_string(kTextSize) +
                ",\"disposition\":null,\"name\":null,\"derived_from\":null}\n"),
            std::string::npos)
      << all.out;
}
