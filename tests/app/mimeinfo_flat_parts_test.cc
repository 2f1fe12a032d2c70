// The flat list of parts in mimeinfo's records and --json view, through the
// built tool: each part's place (index, section, parent, depth), its type in
// lower case, the file name --list and --save use, the attachment flag and
// the decoded size and digest, for hand-made messages whose values follow
// from the rules (RFC 2045-2046, 2183, 2231); and the README's jq example.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <mimesplit/platform/platform.h>
#include <support/json_bytes.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

namespace fs = std::filesystem;
using mimesplit::test::ParseJsonBytes;
using mimesplit::test::TJson;
using TRun = mimesplit::test::TRunResult;

// A text body, an attachment named only in Content-Disposition, one named
// only by the Content-Type name, an RFC 2231 filename* that wins over a name,
// an enclosed message with parts of its own, and a multipart without body
// parts.
constexpr const char* kMessage =
    "From: a@example.org\n"
    "Subject: flat\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=outer\n"
    "\n"
    "--outer\n"
    "Content-Type: text/plain; charset=UTF-8\n"
    "\n"
    "Hello\n"
    "--outer\n"
    "Content-Type: application/pdf\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0=\n"
    "--outer\n"
    "Content-Type: IMAGE/PNG; name=\"logo.png\"\n"
    "Content-Transfer-Encoding: Base64\n"
    "\n"
    "iVBORw==\n"
    "--outer\n"
    "Content-Type: application/octet-stream; name=\"wrong.bin\"\n"
    "Content-Disposition: attachment; filename*=UTF-8''na%C3%AFve%20plan.txt\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "YWJj\n"
    "--outer\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "Subject: inner\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=inner\n"
    "\n"
    "--inner\n"
    "Content-Type: text/plain\n"
    "\n"
    "in text\n"
    "--inner\n"
    "Content-Type: text/html; charset=ISO-8859-1\n"
    "Content-ID: <part1@example.org>\n"
    "\n"
    "<p>in</p>\n"
    "--inner--\n"
    "--outer\n"
    "Content-Type: multipart/mixed; boundary=empty\n"
    "\n"
    "--empty--\n"
    "--outer--\n";

// A part's members, one line: index section parent depth type/subtype
// charset transfer_encoding disposition filename is_attachment size sha256
// content_id, with "-" for null.
std::string Row(const TJson& part) {
  const auto text = [](const TJson& value) {
    if (value.is_null()) return std::string("-");
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
  };
  std::string row;
  for (const char* key : {"index", "section", "parent", "depth"}) row += text(part.at(key)) + " ";
  row += text(part.at("type")) + "/" + text(part.at("subtype"));
  for (const char* key : {"charset", "transfer_encoding", "disposition", "filename",
                          "is_attachment", "size", "sha256", "content_id"})
    row += " " + text(part.at(key));
  return row;
}

// SHA-256 digests from Python's hashlib of the decoded bytes (text in the
// output set, its lines ended CR LF as the tool writes text), the empty one
// that of FIPS 180-4's example.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

const std::vector<std::string> kRows = {
    "0 0 - 0 multipart/mixed - 7bit - - false 0 - -",
    "1 1 0 1 text/plain utf-8 7bit - - false 7 "
    "05ade08fcfb104f40b2536a14dfcd6e916d643f5cf8044b19028b607ae8f4908 -",  // "Hello\r\n"
    "2 2 0 1 application/pdf - base64 attachment report.pdf true 5 "
    "38523c087796e5d5dd1cf9bad1fb026781a838dd9dd2cf8af58b9f6502a46778 -",  // "%PDF-"
    "3 3 0 1 image/png - base64 - logo.png true 4 "
    "0f4636c78f65d3639ece5a064b5ae753e3408614a14fb18ab4d7540d2c248543 -",  // "\x89PNG"
    "4 4 0 1 application/octet-stream - base64 attachment na\xc3\xafve plan.txt true 3 "
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad -",  // "abc"
    // An enclosed message and a multipart are no attachments and have no
    // digest: their bytes are their children.
    "5 5 0 1 message/rfc822 - 7bit - - false 0 - -",
    "6 5.1 5 2 multipart/alternative - 7bit - - false 0 - -",
    "7 5.1.1 6 3 text/plain - 7bit - - false 9 "
    "69ad267da3cb63466afa42624c44d878e0c40a5db1044959632d9611b5489a86 -",  // "in text\r\n"
    "8 5.1.2 6 3 text/html iso-8859-1 7bit - - false 11 "
    "5be25142bbab6643a92204db46831d4118c90d50cff16e9eeec871451560d056 "  // "<p>in</p>\r\n"
    "<part1@example.org>",
    "9 6 0 1 multipart/mixed - 7bit - - false 0 - -",
    // A multipart without body parts holds one empty part of no header
    // (tests/mime/decompose_test.cc), text/plain in US-ASCII as RFC 2045
    // defaults it.
    std::string("10 6.1 9 2 text/plain us-ascii 7bit - - false 0 ") + kEmpty + " -",
};

class MimeinfoFlatParts : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    mimesplit::platform::WriteWholeFile(dir_ + "/" + name, bytes);
  }
  std::string Read(const std::string& name) {
    return mimesplit::platform::ReadWholeFile(dir_ + "/" + name);
  }
  TRun RunArgs(const std::string& program, std::vector<std::string> args) {
    return mimesplit::test::RunProgram(
        program, {.args = std::move(args), .dir = scratch_.Path(), .env = {{"LC_ALL", "C"}}});
  }
  TRun Run(const std::string& args) {
    return RunArgs(MIMEINFO_BINARY, mimesplit::test::Words(args));
  }

  mimesplit::test::TScratchDir scratch_{"mimeinfo-flat"};
  const std::string dir_ = scratch_.Path().string();
};

std::vector<std::string> Rows(const TJson& parts) {
  std::vector<std::string> rows;
  for (const TJson& part : parts) rows.push_back(Row(part));
  return rows;
}

TEST_F(MimeinfoFlatParts, EachPartOfAHandMadeMessage) {
  Write("m.eml", kMessage);
  const TRun record = Run("--jsonl -q m.eml");
  ASSERT_EQ(record.status, 0) << record.err;
  const TJson r = ParseJsonBytes(record.out);
  EXPECT_FALSE(r.contains("root")) << "the list in place of the tree";
  EXPECT_EQ(Rows(r.at("parts")), kRows);

  // The single view: the same list after the tree and the warnings.
  const TRun single = Run("--json m.eml");
  ASSERT_EQ(single.status, 0) << single.err;
  const TJson v = ParseJsonBytes(single.out);
  EXPECT_EQ(Rows(v.at("parts")), kRows);
  EXPECT_TRUE(v.contains("root"));

  // --tree: the tree alone.
  const TJson t = ParseJsonBytes(Run("--jsonl -q --tree m.eml").out);
  EXPECT_FALSE(t.contains("parts"));
  EXPECT_EQ(t.at("root").at("children").size(), 6u);
}

// The names are those --list shows and --save starts from, section by
// section; the flag is what --attachments-only selects.
TEST_F(MimeinfoFlatParts, NamesAndFlagsAreTheOnesListAndSaveUse) {
  Write("m.eml", kMessage);
  const TJson parts = ParseJsonBytes(Run("--jsonl -q m.eml").out).at("parts");
  std::istringstream list(Run("--list --json m.eml").out);
  std::size_t listed = 0;
  for (std::string line; std::getline(list, line); ++listed) {
    const TJson entry = ParseJsonBytes(line);
    const auto part = std::find_if(parts.begin(), parts.end(), [&](const TJson& p) {
      return p.at("section") == entry.at("section");
    });
    ASSERT_NE(part, parts.end()) << line;
    EXPECT_EQ(part->at("filename"), entry.at("name")) << line;
  }
  // The four leaves of the outer message, the enclosed message, the two
  // leaves inside it (--list reaches into enclosed messages) and the empty
  // multipart's one part.
  EXPECT_EQ(listed, 8u);
  std::istringstream attachments(Run("--list --json --attachments-only m.eml").out);
  std::vector<std::string> sections, flagged;
  for (std::string line; std::getline(attachments, line);)
    sections.push_back(ParseJsonBytes(line).at("section").get<std::string>());
  for (const TJson& p : parts)
    if (p.at("is_attachment").get<bool>()) flagged.push_back(p.at("section").get<std::string>());
  EXPECT_EQ(flagged, sections);
  EXPECT_EQ(flagged, (std::vector<std::string>{"2", "3", "4"}));
}

// With --text and --save, a leaf's object carries its text and the path
// written after its own members; the digest is that of the file saved.
TEST_F(MimeinfoFlatParts, TextAndSavedAsFollowTheMembers) {
  Write("m.eml", kMessage);
  fs::create_directory(scratch_ / "out");
  const TRun r = Run("--jsonl -q --text --save out --attachments-only m.eml");
  ASSERT_EQ(r.status, 0) << r.err;
  const TJson parts = ParseJsonBytes(r.out).at("parts");
  ASSERT_EQ(parts.size(), kRows.size());
  EXPECT_EQ(parts[1].at("text"), "Hello\r\n");
  EXPECT_FALSE(parts[1].contains("saved_as")) << "not an attachment";
  EXPECT_FALSE(parts[2].contains("text")) << "no text";
  EXPECT_EQ(parts[2].at("saved_as"), "out/m.eml/report.pdf");
  EXPECT_EQ(Read("out/m.eml/report.pdf"), "%PDF-");
  for (const TJson& p : parts) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : p.items()) keys.push_back(key);
    EXPECT_EQ(keys[13], "content_id");
    if (keys.size() > 14) {
      EXPECT_TRUE(keys[14] == "text" || keys[14] == "saved_as") << keys[14];
    }
  }
}

// --no-sha256: every part's "sha256" null, leaves too, and every other byte
// of the record as without it; the tree, which has no digests, unchanged.
TEST_F(MimeinfoFlatParts, NoSha256NullsEveryDigestAndNothingElse) {
  Write("m.eml", kMessage);
  std::vector<std::string> expected = kRows;
  for (std::string& row : expected) {
    // The digest is the one 64-digit word of a row.
    std::istringstream words(row);
    std::string out, word;
    while (words >> word) {
      if (word.size() == 64 && word.find_first_not_of("0123456789abcdef") == std::string::npos)
        word = "-";
      out += (out.empty() ? "" : " ") + word;
    }
    row = out;
  }
  for (const char* extra : {"", " --text"}) {
    const TRun with = Run(std::string("--jsonl -q") + extra + " m.eml");
    const TRun without = Run(std::string("--jsonl -q --no-sha256") + extra + " m.eml");
    ASSERT_EQ(without.status, 0) << extra << without.err;
    EXPECT_EQ(Rows(ParseJsonBytes(without.out).at("parts")), expected) << extra;
    std::string nulled = with.out;
    for (std::size_t at = 0; (at = nulled.find("\"sha256\": \"", at)) != std::string::npos;)
      nulled.replace(at + 10, 66, "null");
    EXPECT_EQ(without.out, nulled) << extra;
  }
  EXPECT_EQ(Run("--jsonl -q --tree --no-sha256 m.eml").out, Run("--jsonl -q --tree m.eml").out);
}

// The README's query, run as it stands: one sender of four found the PDF by
// its type, the others by a file name given only in Content-Disposition,
// only as the Content-Type name, or as an RFC 2231 filename*.
TEST_F(MimeinfoFlatParts, ReadmeQueryFindsEverySenderOfAPdf) {
  std::string jq;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (access((std::string(dir) + "/jq").c_str(), X_OK) == 0) jq = std::string(dir) + "/jq";
  if (jq.empty()) GTEST_SKIP() << "jq is not installed";
  std::ifstream readme(MIMESPLIT_SOURCE_DIR "/README.md");
  std::string query;
  for (std::string line; std::getline(readme, line);) {
    if (line.find("# which senders sent PDFs") == std::string::npos) continue;
    std::getline(readme, line);
    const std::size_t open = line.find("jq -r '");
    const std::size_t close = line.find('\'', open + 7);
    ASSERT_NE(close, std::string::npos) << line;
    query = line.substr(open + 7, close - open - 7);
    break;
  }
  ASSERT_FALSE(query.empty()) << "the README's example";
  const std::string part_headers[] = {
      "Content-Type: application/pdf\n",
      "Content-Type: application/octet-stream\n"
      "Content-Disposition: attachment; filename=\"Invoice.PDF\"\n",
      "Content-Type: application/octet-stream; name=\"scan.pdf\"\n",
      "Content-Type: application/octet-stream\n"
      "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\n",
  };
  std::string mbox;
  int n = 0;
  for (const std::string& headers : part_headers) {
    mbox += "From x Mon Jan  1 00:00:00 2024\nFrom: s" + std::to_string(++n) +
            "@example.org\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
            "--b\nContent-Type: text/plain\n\nsee the file\n--b\n" +
            headers + "Content-Transfer-Encoding: base64\n\nJVBERi0=\n--b--\n\n";
  }
  // And one without a PDF, whose text merely names one.
  mbox += "From x Mon Jan  1 00:00:00 2024\nFrom: none@example.org\n\nno.pdf here\n";
  Write("inbox.mbox", mbox);
  const TRun records = Run("--jsonl -q -o records.jsonl inbox.mbox");
  ASSERT_EQ(records.status, 0) << records.err;
  const TRun r = RunArgs(jq, {"-r", query, "records.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "s1@example.org\ns2@example.org\ns3@example.org\ns4@example.org\n");
}

}  // namespace
