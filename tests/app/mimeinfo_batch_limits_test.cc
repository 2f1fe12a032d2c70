// mimeinfo --jsonl at the edges of what it holds: the byte limit of a
// message (files, mbox messages within a block and across many, endless
// inputs), the part limit that keeps the tree read so far, a NUL that ends a
// message's text, the folders of --save (Maildir names, names taken before,
// in input order), a descriptor limit far below what the queue could hold
// open, and more workers than the system will make.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

namespace fs = std::filesystem;

using TRun = mimesplit::test::TRunResult;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Small(const std::string& subject) {
  return "Subject: " + subject + "\nContent-Type: text/plain\n\nhello " + subject + "\n";
}

// A text message of about size bytes, in lines of 100.
std::string Large(const std::string& subject, std::size_t size) {
  std::string m = "Subject: " + subject + "\n\n";
  while (m.size() < size) m += std::string(99, 'x') + "\n";
  return m;
}

std::string Separator(const std::string& sender) {
  return "From " + sender + " Mon Jan  1 00:00:00 2024\n";
}

class MimeinfoBatchLimits : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& content) {
    const fs::path path = fs::path(dir_) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(fs::path(dir_) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  TRun Run(const std::string& args, std::vector<std::pair<int, rlim_t>> limits = {}) {
    return mimesplit::test::RunProgram(MIMEINFO_BINARY, {.args = mimesplit::test::Words(args),
                                                         .dir = scratch_.Path(),
                                                         .env = {{"TZ", "UTC"}, {"LC_ALL", "C"}},
                                                         .time_limit = 60,
                                                         .limits = std::move(limits)});
  }

  mimesplit::test::TScratchDir scratch_{"mimeinfo-batch-limits"};
  const std::string dir_ = scratch_.Path().string();
};

TEST_F(MimeinfoBatchLimits, FilePastTheByteLimitIsAnErrorAndTheOthersAreRead) {
  Write("in/a", Small("a"));
  Write("in/b", Large("b", 3000));
  Write("in/c", Small("c"));
  // A file within one piece and one read in pieces (past 64 KiB) take the
  // same rule, whether or not the read-ahead reached them first.
  Write("in/d", Large("d", 200000));
  for (const char* jobs : {"1", "4"}) {
    const TRun r = Run(std::string("--jsonl -q -j ") + jobs + " --max-message-size 2K in");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> records = Lines(r.out);
    ASSERT_EQ(records.size(), 4u) << r.out;
    EXPECT_TRUE(Has(records[0], "\"subject\": \"a\"")) << records[0];
    EXPECT_TRUE(Has(records[2], "\"subject\": \"c\"")) << records[2];
    for (int i : {1, 3}) {
      // The size is what was read when the reading stopped: past the limit,
      // by at most one 64 KiB piece.
      const std::string lead = "{\"source\": {\"path\": \"in/" + std::string(i == 1 ? "b" : "d") +
                               "\", \"index\": 1, \"offset\": 0, \"size\": ";
      const std::string tail = "}, \"error\": \"the message has more than 2048 bytes\"}";
      ASSERT_EQ(records[i].substr(0, lead.size()), lead);
      ASSERT_GT(records[i].size(), lead.size() + tail.size());
      EXPECT_EQ(records[i].substr(records[i].size() - tail.size()), tail);
      const uint64_t size = std::stoull(records[i].substr(lead.size()));
      EXPECT_GT(size, 2048u);
      EXPECT_LE(size, 2048u + 65536u);
    }
  }
}

TEST_F(MimeinfoBatchLimits, EndlessInputStopsAtTheLimitAfterTheMessagesBeforeIt) {
  Write("a", Small("a"));
  const TRun r = Run("--jsonl -q --max-message-size 1M a /dev/zero");
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(Has(records[0], "\"subject\": \"a\""));
  EXPECT_EQ(records[1],
            "{\"source\": {\"path\": \"/dev/zero\", \"index\": 1, \"offset\": 0, \"size\": "
            "1048577}, \"error\": \"the message has more than 1048576 bytes\"}");
}

// A message past the limit inside one 64 KiB block (refused by its worker)
// and one across many blocks (skipped by the reader up to the next
// separator), in the middle of the mbox and last.
TEST_F(MimeinfoBatchLimits, MboxMessagePastTheByteLimitFailsAloneWithItsStretch) {
  struct TCase {
    const char* limit;
    uint64_t bytes;
    std::size_t big;
  };
  for (const TCase& c : {TCase{"1K", 1024, 3000}, TCase{"100K", 102400, 300000}}) {
    const std::string parts[] = {
        Separator("one@example.org") + Small("one") + "\n",
        Separator("big@example.org") + Large("big", c.big) + "\n",
        Separator("three@example.org") + Small("three") + "\n",
        Separator("last@example.org") + Large("last", c.big / 2),
    };
    std::string mbox;
    for (const std::string& p : parts) mbox += p;
    Write("box", mbox);
    const TRun r = Run(std::string("--jsonl -q -j 3 --max-message-size ") + c.limit + " box");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> records = Lines(r.out);
    ASSERT_EQ(records.size(), 4u) << c.limit;
    uint64_t offset = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string sender = i == 0 ? "one" : i == 1 ? "big" : i == 2 ? "three" : "last";
      const std::string source =
          "{\"source\": {\"path\": \"box\", \"index\": " + std::to_string(i + 1) +
          ", \"offset\": " + std::to_string(offset) +
          ", \"size\": " + std::to_string(parts[i].size()) + ", \"envelope_sender\": \"" + sender +
          "@example.org\", \"envelope_date\": \"Mon Jan  1 00:00:00 2024\"}";
      if (i % 2 == 1) {
        EXPECT_EQ(records[i], source + ", \"error\": \"the message has more than " +
                                  std::to_string(c.bytes) + " bytes\"}")
            << c.limit;
      } else {
        EXPECT_EQ(records[i].substr(0, source.size()), source) << c.limit;
        EXPECT_TRUE(Has(records[i], "\"subject\": \"" + sender + "\"")) << records[i];
        EXPECT_FALSE(Has(records[i], "\"error\"")) << records[i];
      }
      offset += parts[i].size();
    }
  }
}

TEST_F(MimeinfoBatchLimits, MessageSizeOptionTakesBinarySuffixesAndZero) {
  const std::string m = Large("m", 5000);
  Write("m", m);
  const std::string size = std::to_string(m.size());
  const std::string less = std::to_string(m.size() - 1);
  struct TCase {
    std::string value;
    int status;
  };
  for (const TCase& c :
       {TCase{"4K", 1}, TCase{"4k", 1}, TCase{"5K", 0}, TCase{size, 0}, TCase{less, 1},
        TCase{"1M", 0}, TCase{"1g", 0}, TCase{"0", 0}, TCase{"x", 2}, TCase{"K", 2}, TCase{"-1", 2},
        TCase{"4T", 2}, TCase{"99999999999999999999", 2}, TCase{"17179869184G", 2}}) {
    const TRun r = Run(std::string("--jsonl -q --max-message-size ") + c.value + " m");
    EXPECT_EQ(r.status, c.status) << c.value << ": " << r.err;
  }
}

TEST_F(MimeinfoBatchLimits, PartLimitKeepsTheTreeReadSoFarMarkedCutAndSavesIt) {
  // Ten parts and a nested multipart whose children the limit cuts.
  std::string many = "Subject: many\nContent-Type: multipart/mixed; boundary=b\n\n";
  many += "--b\nContent-Type: text/plain\n\nfirst\n";
  many += "--b\nContent-Type: multipart/alternative; boundary=c\n\n";
  for (int i = 0; i < 5; ++i) many += "--c\n\ninner " + std::to_string(i) + "\n";
  many += "--c--\n";
  for (int i = 0; i < 10; ++i) many += "--b\n\npart\n";
  many += "--b--\n";
  Write("many", many);
  Write("few", Small("few"));
  fs::create_directory(fs::path(dir_) / "out");
  const TRun r = Run("--jsonl -q --max-parts 5 --save out many few");
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 2u);
  // Root, the text, the alternative and two of its children: five parts.
  EXPECT_TRUE(Has(records[0], "\"subject\": \"many\""));
  EXPECT_EQ(Count(records[0], "{\"index\": "), 5u) << records[0];
  const std::string tail = ", \"cut\": true, \"error\": \"the message has more than 5 parts\"}";
  ASSERT_GT(records[0].size(), tail.size());
  EXPECT_EQ(records[0].substr(records[0].size() - tail.size()), tail);
  // What was read is saved.
  for (const char* name : {"part-1.txt", "part-2.1.txt", "part-2.2.txt"})
    EXPECT_TRUE(Has(records[0], std::string("\"saved_as\": \"out/many/") + name + "\"")) << name;
  EXPECT_EQ(Read("out/many/part-1.txt"), "first\r\n");
  EXPECT_EQ(Read("out/many/part-2.2.txt"), "inner 1\r\n");
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "out/many/part-2.3.txt"));
  EXPECT_FALSE(Has(records[1], "\"cut\"")) << records[1];
  EXPECT_FALSE(Has(records[1], "\"error\"")) << records[1];
}

// A tree cut at the limit still warns of its Date, which was read before.
TEST_F(MimeinfoBatchLimits, CutTreeKeepsTheWarningOfItsDate) {
  Write("cut",
        "Date: 31 Feb 2000 10:00:00 +0000\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\n\none\n--b\n\ntwo\n--b--\n");
  const TRun r = Run("--jsonl -q --max-parts 2 cut");
  EXPECT_EQ(r.status, 1);
  const std::string tail =
      ", \"warnings\": [\"the Date names a day that does not exist (no such date: year 2000, "
      "month 2, day 31); everything else is shown\"], \"cut\": true, \"error\": \"the message "
      "has more than 2 parts\"}\n";
  ASSERT_GT(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST_F(MimeinfoBatchLimits, NulThatEndsTheTextIsAWarningAsInTheSingleView) {
  Write("nul", std::string("Subject: nul\n\nabc\0def\n", 22));
  Write("box", Separator("a@example.org") + std::string("Subject: m\n\nx\0y\n", 16));
  Write("plain", Small("plain"));
  const TRun r = Run("--jsonl -q nul box plain");
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 3u);
  // The offsets are in the message's text (after an mbox's separator line).
  const std::string warning = ", \"warnings\": [\"a NUL byte at offset ";
  const std::string rest = " ends the text; nothing after it is read\"]}";
  EXPECT_TRUE(Has(records[0], "null}]" + warning + "17" + rest)) << records[0];
  EXPECT_TRUE(Has(records[1], "null}]" + warning + "13" + rest)) << records[1];
  EXPECT_FALSE(Has(records[0], "def"));
  EXPECT_FALSE(Has(records[2], "\"warnings\"")) << records[2];
  // The single view says the same of the file.
  const TRun single = Run("--json nul");
  EXPECT_TRUE(Has(single.out, "\"warnings\": [\"a NUL byte at offset 17" +
                                  rest.substr(0, rest.size() - 1) + ", \"parts\": ["))
      << single.out;
}

TEST_F(MimeinfoBatchLimits, SaveNamesMaildirFoldersByTheirUniquePartAndSkipsTakenNames) {
  Write("md/cur/1700.A.host:2,S", Small("a"));
  Write("md/cur/1700.B.host:2,RS", Small("b"));
  Write("md/new/1700.C.host", Small("c"));
  Write("md/tmp/ignored", Small("tmp"));
  // Three files of one name, and names an earlier run has left.
  for (const char* d : {"w/a", "w/b", "w/c", "w/d"}) Write(std::string(d) + "/m", Small(d));
  fs::create_directories(fs::path(dir_) / "out/1700.A.host");
  fs::create_directories(fs::path(dir_) / "out/m-1");
  Write("out/m-3", "a file, not a folder");
  Write("out/1700.A.host/kept", "earlier");
  const TRun r = Run("--jsonl -q -j 4 --save out md w");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 7u);
  const char* folders[] = {"1700.A-1.host", "1700.B.host", "1700.C.host", "m", "m-2", "m-4", "m-5"};
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_TRUE(Has(records[i], std::string("\"saved_as\": \"out/") + folders[i] + "/part-0.txt\""))
        << records[i];
  EXPECT_EQ(Read("out/1700.A.host/kept"), "earlier");
  EXPECT_EQ(Read("out/m-3"), "a file, not a folder");
  EXPECT_EQ(Read("out/m-5/part-0.txt"), "hello w/d\r\n");
}

// Every queued message held its folder open, so 32 workers ran out of
// descriptors under the usual limits whenever the reader got ahead of them
// (messages quick to split, slow to save: many parts each); now only the
// messages being worked on hold one.
TEST_F(MimeinfoBatchLimits, SaveWithManyWorkersFitsALowDescriptorLimit) {
  std::string parts;
  for (int k = 0; k < 40; ++k) parts += "--b\nContent-Type: text/plain\n\nx\n";
  std::string mbox;
  for (int i = 0; i < 400; ++i)
    mbox += Separator("x@example.org") + "Subject: " + std::to_string(i) +
            "\nContent-Type: multipart/mixed; boundary=b\n\n" + parts + "--b--\n\n";
  Write("box", mbox);
  for (int i = 0; i < 100; ++i) Write("in/" + std::to_string(1000 + i), Small(std::to_string(i)));
  fs::create_directory(fs::path(dir_) / "out");
  const TRun r = Run("--jsonl -q -j 32 --save out box in", {{RLIMIT_NOFILE, 160}});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 500u);
  std::size_t failed = 0;
  for (const std::string& record : records) failed += Has(record, "\"error\"");
  EXPECT_EQ(failed, 0u) << r.out.substr(0, 2000);
  EXPECT_EQ(Read("out/box-400/part-40.txt"), "x\r\n");
}

// A worker's stack is address space: under a small limit only some of 1024
// can be made, and the run goes on with those; with room for no thread at
// all it ends with a sentence.
TEST_F(MimeinfoBatchLimits, RunsWithTheWorkersThatCouldBeMade) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
  std::string mbox;
  for (int i = 0; i < 200; ++i)
    mbox += Separator("x@example.org") + Small(std::to_string(i)) + "\n";
  Write("box", mbox);
  for (const rlim_t mib : {256, 768}) {
    const TRun r = Run("--jsonl -q -j 1024 box", {{RLIMIT_AS, mib << 20}});
    EXPECT_EQ(r.signal, 0) << mib << ": " << r.err;
    EXPECT_EQ(r.status, 0) << mib << ": " << r.err;
    EXPECT_EQ(Lines(r.out).size(), 200u) << mib;
  }
  // A few MiB above what the program needs to start: no room for a stack.
  const rlim_t start = mimesplit::test::StartupAddressSpaceMiB(MIMEINFO_BINARY, {"--version"});
  ASSERT_GT(start, 0u);
  const TRun none = Run("--jsonl -q -j 4 box", {{RLIMIT_AS, (start + 4) << 20}});
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(Has(none.err, "mimeinfo: cannot start the worker threads: ")) << none.err;
}

}  // namespace
