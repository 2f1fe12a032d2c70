// The batch mode of mimeinfo at scale, with time and memory bounds set from
// measurement: a 100,000-message mbox (and a tenth of it, to show the peak
// does not grow with the mbox), a folder of ten 500,000-level nesting
// bombs on every core, which the part limit cuts one by one, a message a
// million levels deep whose record jq and Python read, and endless inputs,
// which the message limit stops.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "survival/tool_run.h"

namespace mimesplit::survival {
namespace {

// AddressSanitizer holds freed memory back (its quarantine), so a peak under
// it says nothing of what the tool keeps; its time bounds are wider.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSlower = 6, kLarger = 4;
constexpr bool kSanitized = true;
#else
constexpr double kSlower = 1, kLarger = 1;
constexpr bool kSanitized = false;
#endif

struct TBatchRun {
  int status = -1;
  double seconds = 0;
  double peak_mib = 0;
};

// mimeinfo with these arguments in dir, records to out.jsonl there. The
// test holds no large string while it forks: the child's peak would count it.
TBatchRun RunBatch(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--jsonl", "-q", "-o", "out.jsonl"});
  const test::TRunResult result = test::RunProgram(
      MIMEINFO_BINARY, {.args = args, .dir = dir, .env = {{"LC_ALL", "C"}, {"TZ", "UTC"}}});
  TBatchRun run;
  run.seconds = result.seconds;
  run.status = result.status;
  run.peak_mib = result.peak_mib;
  std::printf("%s: %.2f s, %.1f MiB peak\n", args.back().c_str(), run.seconds, run.peak_mib);
  return run;
}

std::size_t CountLines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

void WriteMbox(const fs::path& path, int messages) {
  TFileWriter w(path);
  for (int i = 0; i < messages; ++i) {
    w << "From sender@example.org Mon Jan  1 00:00:00 2024\n"
      << "From: Sender <sender@example.org>\nTo: a@example.org\nSubject: message "
      << std::to_string(i) << "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\nMIME-Version: 1.0\n"
      << "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
      << "Hello.\n>From the body\n--b\nContent-Type: application/octet-stream; name=a.bin\n"
      << "Content-Transfer-Encoding: base64\n\nAAECAwQFBgcICQ==\n--b--\n\n";
  }
}

// Bounds: about five times the measured time and twice the measured peak,
// measured on a 15-core machine under the load of other builds:
//   100,000 messages (33 MB), all cores: 1.7-2.8 s, 4.1-4.3 MiB
//   10,000 messages: 0.2 s, 4.0 MiB
//   ten 500,000-level bombs (5 x 37 MB, 5 x 17 MB), 15 cores: 0.6 s, 520-565 MiB
TEST(BatchSurvival, LargeMboxInBoundedMemory) {
  TScratchDir dir;
  WriteMbox(dir / "small.mbox", 10000);
  WriteMbox(dir / "large.mbox", 100000);
  const TBatchRun small = RunBatch(dir.Path(), {"small.mbox"});
  const TBatchRun large = RunBatch(dir.Path(), {"large.mbox"});
  EXPECT_EQ(small.status, 0);
  EXPECT_EQ(large.status, 0);
  const std::string out = ReadFile(dir / "out.jsonl");
  EXPECT_EQ(CountLines(out), 100000u);
  EXPECT_NE(out.find("\"index\": 100000,"), std::string::npos);
  EXPECT_LT(large.seconds, 14 * kSlower);
  if (!kSanitized) {
    EXPECT_LT(large.peak_mib, 32);
    // Ten times the messages, not ten times the memory.
    EXPECT_LT(large.peak_mib, small.peak_mib * 1.5 + 4);
  }
}

TEST(BatchSurvival, TenNestingBombsOnEveryCoreStayUnderTheBound) {
  TScratchDir dir;
  fs::create_directory(dir / "bombs");
  const long depth = 500000;
  {
    TFileWriter w(dir / "bombs" / "multipart-0");
    w << "Subject: multipart bomb\r\nContent-Type: multipart/mixed; boundary=\"n0\"\r\n\r\n";
    for (long k = 0; k < depth; ++k)
      w << "--n" << std::to_string(k) << "\r\nContent-Type: multipart/mixed; boundary=\"n"
        << std::to_string(k + 1) << "\"\r\n\r\n";
    w << "--n" << std::to_string(depth) << "\r\n\r\ndeep\r\n";
  }
  {
    TFileWriter w(dir / "bombs" / "rfc822-0");
    w << "Subject: message bomb\r\nContent-Type: message/rfc822\r\n\r\n";
    for (long k = 0; k < depth; ++k) w << "Content-Type: message/rfc822\r\n\r\n";
    w << "\r\ndeep\r\n";
  }
  // Ten inputs from two files: links cost no disk.
  for (const char* kind : {"multipart", "rfc822"})
    for (int i = 1; i < 5; ++i)
      fs::create_hard_link(dir / "bombs" / (std::string(kind) + "-0"),
                           dir / "bombs" / (std::string(kind) + "-" + std::to_string(i)));
  const TBatchRun run = RunBatch(dir.Path(), {"bombs"});
  const std::string out = ReadFile(dir / "out.jsonl");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(CountLines(out), 10u);
  std::size_t refused = 0;
  for (std::size_t at = out.find("\"error\": \"the message has more than 10000 parts\"}\n");
       at != std::string::npos;
       at = out.find("\"error\": \"the message has more than 10000 parts\"}\n", at + 1))
    ++refused;
  EXPECT_EQ(refused, 10u);
  EXPECT_NE(out.find("\"subject\": \"message bomb\""), std::string::npos);
  EXPECT_LT(run.seconds, 6 * kSlower);
  EXPECT_LT(run.peak_mib, 1100 * kLarger);
}

// A program of that name in PATH, or empty.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// One message a million levels deep: the record of its tree nested two
// million JSON levels, past what jq 1.6 (256) and Python's json (about
// 1,000) read; the flat list nests three, and both read it as it comes,
// their limits left alone. Its size is some 270 bytes a part.
// Measured: mimeinfo 1.6 s, 781 MiB peak; the record 272 MB; the whole test
// with jq and Python 8.4 s.
TEST(BatchSurvival, MillionDeepRecordReadsInJqAndPython) {
  TScratchDir dir;
  const long depth = 1000000;
  {
    TFileWriter w(dir / "deep.eml");
    w << "Subject: deep\r\nContent-Type: message/rfc822\r\n\r\n";
    for (long k = 1; k < depth; ++k) w << "Content-Type: message/rfc822\r\n\r\n";
    w << "Content-Type: text/plain\r\n\r\nleaf\r\n";
  }
  const TBatchRun run = RunBatch(dir.Path(), {"--max-parts", "1000001", "deep.eml"});
  ASSERT_EQ(run.status, 0);
  EXPECT_LT(run.seconds, 15 * kSlower);
  EXPECT_LT(run.peak_mib, 1400 * kLarger);
  // The root, a million enclosed messages' roots below it, the leaf last:
  // its section shortened, its parent the part before it.
  const std::string expected = "[1000001,1000000,999999,\"1.1.....1\",\"text\",\"plain\"]\n";
  const std::string jq = FindProgram("jq");
  if (!jq.empty()) {
    const test::TRunResult r =
        test::RunProgram(jq, {.args = {"-c",
                                       "[(.parts | length), .parts[-1].depth, .parts[-1].parent, "
                                       ".parts[-1].section, .parts[-1].type, .parts[-1].subtype]",
                                       "out.jsonl"},
                              .dir = dir.Path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
  const std::string python = FindProgram("python3");
  if (!python.empty()) {
    const test::TRunResult r = test::RunProgram(
        python,
        {.args = {"-c",
                  "import json\n"
                  "with open('out.jsonl') as f: p = json.loads(f.readline())['parts']\n"
                  "l = p[-1]\n"
                  "print(json.dumps([len(p), l['depth'], l['parent'], l['section'], l['type'],"
                  " l['subtype']], separators=(',', ':')))"},
         .dir = dir.Path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
  if (jq.empty() || python.empty()) GTEST_SKIP() << "jq or python3 is not installed";
}

// A 100 GB sparse file and /dev/zero among the inputs ended the run in
// std::bad_alloc with no record at all; now each costs the message limit
// (256 MiB) and gives an error record between the records of the others.
// Measured: 0.3 s, 266 MiB.
TEST(BatchSurvival, EndlessInputsCostTheMessageLimitAndFailAlone) {
  TScratchDir dir;
  {
    TFileWriter w(dir / "a.eml");
    w << "Subject: a\n\nhello\n";
  }
  { TFileWriter w(dir / "sparse"); }
  fs::resize_file(dir / "sparse", uint64_t{100} << 30);
  const TBatchRun run = RunBatch(dir.Path(), {"a.eml", "sparse", "/dev/zero", "a.eml"});
  EXPECT_EQ(run.status, 1);
  const std::string out = ReadFile(dir / "out.jsonl");
  EXPECT_EQ(CountLines(out), 4u);
  for (const char* path : {"sparse", "/dev/zero"}) {
    EXPECT_NE(out.find(std::string("{\"source\": {\"path\": \"") + path +
                       "\", \"index\": 1, \"offset\": 0, \"size\": 268435457}, \"error\": "
                       "\"the message has more than 268435456 bytes\"}\n"),
              std::string::npos)
        << path;
  }
  EXPECT_LT(run.seconds, 5 * kSlower);
  if (!kSanitized) {
    EXPECT_LT(run.peak_mib, 540);
  }
}

}  // namespace
}  // namespace mimesplit::survival
