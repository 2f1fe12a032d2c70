// Every message of the shared corpus of real-world and test mail, run through
// the whole library: load, decode, decompose again, decode every body of the
// tree. Nothing may crash or hang, and the steps must be repeatable. A few of
// them also run through the mimesplit executable, their files checked against
// what the messages hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <mimesplit/charset/wide_convert.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/text/error.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace mimesplit {
namespace {

namespace fs = std::filesystem;

// Aborts the test program, naming the file at hand, when the walk takes
// longer than a whole run ever should: a hang shows as a failure with the
// culprit named, whatever timeout the test runner applies.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "corpus walk still busy after %lld s, at %s\n",
                         static_cast<long long>(limit.count()), current_.c_str());
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }
  void At(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = path;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::string current_;
  std::thread thread_;
};

// The parts of a tree in pre-order, without recursion (trees may be deep).
std::vector<TMessagePart*> Parts(TMessagePart& root) {
  std::vector<TMessagePart*> order;
  std::vector<TMessagePart*> stack{&root};
  while (!stack.empty()) {
    TMessagePart* part = stack.back();
    stack.pop_back();
    order.push_back(part);
    for (int32_t i = part->ChildCount() - 1; i >= 0; --i) stack.push_back(part->ChildAt(i));
  }
  return order;
}

// A compact picture of a tree's shape and typed fields.
std::string Shape(TMessagePart& root) {
  std::string shape;
  for (TMessagePart* p : Parts(root)) {
    shape += p->MediaType + "/" + p->MediaSubtype + "[" + std::to_string(p->ChildCount()) + " " +
             std::to_string(p->HeaderLines.Count()) + " " + std::to_string(p->BodyLines.Count()) +
             " " + std::to_string(p->Preamble.Count()) + " " + std::to_string(p->Epilogue.Count()) +
             " " + p->CharsetName + " " + p->TransferEncoding + " " + p->Boundary + " " +
             p->AttachmentName + "]";
  }
  return shape;
}

bool Skipped(const fs::path& relative) {
  if (*relative.begin() == "LICENSES") return true;
  const std::string ext = relative.extension().string();
  return ext == ".md" || ext == ".tsv";
}

TEST(Corpus, EveryMessageDecodesRepeatably) {
  const fs::path root = fs::path(MIMESPLIT_SOURCE_DIR "/../shared/corpus");
  std::error_code ec;
  if (!fs::is_directory(root, ec)) GTEST_SKIP() << "no corpus at " << root;

  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (Skipped(fs::relative(entry.path(), root))) continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  Watchdog watchdog(std::chrono::seconds(300));
  std::size_t date_errors = 0, parts = 0;
  for (const fs::path& path : files) {
    watchdog.At(path.string());
    SCOPED_TRACE(path.string());
    TMailMessage message;
    message.ForceOutputCharset(csWin1252);
    message.LoadFromFile(path.string());
    TMessagePart& part_root = message.RootPart();
    try {
      message.Decode();
    } catch (const TMimeError&) {
      // A Date naming a day that does not exist rejects the message; its
      // tree is still worth decoding.
      ++date_errors;
      part_root.RawLines = message.RawLines();
      part_root.Decompose();
    }
    const std::string first_shape = Shape(part_root);
    part_root.Decompose();
    EXPECT_EQ(Shape(part_root), first_shape);

    for (TMessagePart* part : Parts(part_root)) {
      ++parts;
      EXPECT_EQ(part->ChildAt(part->ChildCount()), nullptr);
      part->DecodeBody();
      const std::string once = part->DecodedContent.Bytes();
      part->DecodeBody();
      EXPECT_EQ(part->DecodedContent.Bytes(), once);
      EXPECT_EQ(part->DecodedContent.Position(), 0u);
      // Leaves are the only parts with body lines, and only they decode to
      // something.
      if (part->ChildCount() > 0) {
        EXPECT_TRUE(part->BodyLines.Empty());
      }
      if (part->BodyLines.Empty()) {
        EXPECT_EQ(part->DecodedContent.Size(), 0u);
      }
    }
  }
  std::printf("corpus: %zu files, %zu parts, %zu rejected dates\n", files.size(), parts,
              date_errors);
}

// Whether text is well-formed UTF-8 (RFC 3629: shortest forms, no
// surrogates, nothing above U+10FFFF).
bool IsUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xC2 ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF5 ? 4
                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      value = value << 6 | (c & 0x3Fu);
    }
    const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < lowest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
      return false;
    i += length;
  }
  return true;
}

// The charset names of the corpus that glibc's iconv does not know, as the
// parts declare them (upper-cased by the content header reading). Every other
// text part converts, by the built-in sets or by iconv.
const std::set<std::string> kUnknownToIconv = {
    "BAD-CHARSET",  // thunderbird mailnews/test/data/bad-charset.eml: bad on purpose
    "BADCHARSET",   // thunderbird base64-bug1586890.eml: the same, in another test
    "X-INVALID",    // letters test_english_plaintext_unknown_charset.txt: made up
    "X-UNKNOWN",    // ruby-mail raw_email10.eml: what a mailer writes that knows no set
};

TEST(Corpus, EveryTextPartConvertsInTheWideMode) {
  const fs::path root = fs::path(MIMESPLIT_SOURCE_DIR "/../shared/corpus");
  std::error_code ec;
  if (!fs::is_directory(root, ec)) GTEST_SKIP() << "no corpus at " << root;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && !Skipped(fs::relative(entry.path(), root)))
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  std::set<std::string> unknown;
  std::size_t texts = 0, by_iconv = 0;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    TMailMessage message;
    message.ForceOutputCharset(csUtf8);
    message.SetConversion(TConversion::kWide);
    message.LoadFromFile(path.string());
    try {
      message.Decode();
    } catch (const TMimeError&) {
      message.RootPart().RawLines = message.RawLines();
      message.RootPart().Decompose();
    }
    for (TMessagePart* part : Parts(message.RootPart())) {
      if (part->MediaKind != mkText) continue;
      ++texts;
      part->DecodeBody();
      if (part->ConvertedBy == TConvertedBy::kUnconverted) {
        unknown.insert(part->CharsetName);
        EXPECT_EQ(kUnknownToIconv.count(part->CharsetName), 1u) << part->CharsetName;
      } else if (part->ConvertedBy == TConvertedBy::kIconv) {
        ++by_iconv;
        // What iconv writes into UTF-8 is UTF-8, bad input bytes included.
        EXPECT_TRUE(IsUtf8(part->DecodedContent.Bytes())) << part->CharsetName;
      } else {
        EXPECT_EQ(part->ConvertedBy, TConvertedBy::kBuiltin);
      }
    }
  }
  // The list names only what the corpus still holds.
  EXPECT_EQ(unknown, kUnknownToIconv);
  std::printf("corpus: %zu text parts, %zu through iconv, %zu unknown sets\n", texts, by_iconv,
              unknown.size());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Messages whose multipart boundaries are one character long, the last
// parameter of their Content-Type. Expected files come from reading the
// messages: body lines lose their trailing blanks and end in CR LF; the
// base64 "Rk9P" is "FOO"; a message/partial part is no text.
TEST(Corpus, OneCharacterBoundariesThroughMimesplit) {
  const fs::path root = fs::path(MIMESPLIT_SOURCE_DIR "/../shared/corpus");
  std::error_code ec;
  if (!fs::is_directory(root, ec)) GTEST_SKIP() << "no corpus at " << root;
  struct TCase {
    const char* file;
    std::vector<std::string> texts;  // in.eml.1.txt, in.eml.2.txt, ...
  };
  const TCase cases[] = {
      // boundary=-: delimiters "---", the closing one "-----".
      {"horde-mime/test/Unnamespaced/fixtures/sample_msg_eai_3.txt",
       {"There's nothing to do about this bodypart, except not crash. The attachment\r\n"
        "has a somewhat challenging filename.\r\n",
        "FOO"}},
      // boundary=1 around a multipart/signed (boundary=2, then 3): no text child of the root.
      {"stalwart-mail-parser/resources/eml/thirdparty/006.eml", {}},
      {"stalwart-mail-parser/resources/eml/thirdparty/009.eml",
       {"Hi, this is the fancy thing I was talking about!\r\n"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const test::TScratchDir scratch("mimesplit-corpus");
    const fs::path& dir = scratch.Path();
    // Files are written next to the argument, so the tool runs on a copy.
    fs::copy_file(root / c.file, dir / "in.eml");
    const test::TRunResult run = test::RunProgram(
        MIMESPLIT_BINARY, {.args = {"in.eml"}, .dir = dir, .env = {{"LC_ALL", "C"}}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\r\nDone. " + std::to_string(c.texts.size()) +
                           " text/[something] -parts handled...\r\n\r\n");
    for (std::size_t i = 0; i < c.texts.size(); ++i)
      EXPECT_EQ(ReadFile(dir / ("in.eml." + std::to_string(i + 1) + ".txt")), c.texts[i])
          << "file " << i + 1;
    EXPECT_FALSE(fs::exists(dir / ("in.eml." + std::to_string(c.texts.size() + 1) + ".txt")));
  }
}

}  // namespace
}  // namespace mimesplit
