// The survival suite: hostile messages generated on the fly (none is kept in
// the repository), each run through the mimesplit executable (one through
// mimeinfo too). Every case must end with exit status 0, the console report
// and the files the tool's rules define, within a bound of wall time and peak
// memory set from measurement with headroom. The bounds stand in kCases below with the figures
// measured beside them; a table of every run is printed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "survival/tool_run.h"

namespace mimesplit::survival {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Under the sanitizers the tool runs slower and its heap carries red zones,
// so its bounds are the release bounds times these factors (measured ratios:
// time 1.1 to 6, memory 1.1 to 3.7).
constexpr double kSanitizedTimeFactor = 4;
constexpr double kSanitizedMemoryFactor = 3;

struct TBound {
  const char* name;
  double seconds;  // release bounds
  double mib;
};

// Bounds in release: about five times the measured time (at least 2 s) and
// twice the measured peak (at least 32 MiB). Measured on a 15-core machine
// at a load average of 7 to 9 (other builds and six fuzzers running), as
// release seconds / MiB, then sanitized (asan preset) seconds / MiB:
constexpr TBound kCases[] = {
    {"nesting bomb, multipart", 10, 1000},     // 1.8-3.0 / 451;   6.9-10.7 / 908
    {"nesting bomb, message/rfc822", 8, 750},  // 1.3-2.0 / 354;   5.1-9.3 / 826
    {"100 MB line", 4, 400},                   // 0.3-1.1 / 194;   0.6-1.6 / 213
    {"50 MB header, no empty line", 6, 500},   // 1.1-1.2 / 247;   1.5-2.1 / 466
    {"million-address To", 8, 550},            // 1.2-1.7 / 272;   3.8-4.2 / 704
    {"million encoded words", 4, 200},         // 0.6-0.8 / 95;    1.1-2.7 / 348
    {"alternating LF CR", 2, 180},             // 0.3-0.4 / 89;    0.7-1.0 / 173
    {"NUL bytes", 2, 32},                      // 0.00 / 2.9;      0.03 / 9.9
    {"Base64 of pure junk", 2, 70},            // 0.1-0.2 / 34;    0.2-0.3 / 48
    {"UCS-2 and UCS-4 of odd length", 2, 64},  // 0.1-0.2 / 31;    0.3-0.5 / 62
    {"10,000-character boundary", 2, 32},      // 0.06-0.12 / 13;  0.12-0.24 / 22
    {"200,000 empty parts", 40, 280},          // 6.3-7.9 / 137;   7.9-9.8 / 386
    {"2,000,000 bare parameters", 2, 32},      // 0.01-0.03 / 6.9; 0.05-0.14 / 15
};

struct TRow {
  std::string name;
  double seconds, mib, bound_seconds, bound_mib;
};
std::vector<TRow>& Rows() {
  static std::vector<TRow> rows;
  return rows;
}

const TBound& BoundOf(std::string_view name) {
  for (const TBound& b : kCases)
    if (name == b.name) return b;
  throw std::logic_error("no bound for case " + std::string(name));
}

// Runs the tool (or another program of the project) on dir/in.eml, records
// the row and checks exit status and bounds. The report and the files are for
// the caller to check.
TToolRun RunCase(const TScratchDir& dir, std::string_view name, const std::string& label = "",
                 const std::string& program = MIMESPLIT_BINARY) {
  const TBound& bound = BoundOf(name);
  const double time_bound = bound.seconds * (kSanitized ? kSanitizedTimeFactor : 1);
  const double mib_bound = bound.mib * (kSanitized ? kSanitizedMemoryFactor : 1);
  TToolRun run = RunTool(dir.Path(), "in.eml", 0, program);
  Rows().push_back({std::string(name) + label, run.seconds, run.peak_mib, time_bound, mib_bound});
  EXPECT_EQ(run.exit_status, 0) << name << label;
  EXPECT_LE(run.seconds, time_bound) << name << label << ": wall time";
  EXPECT_LE(run.peak_mib, mib_bound) << name << label << ": peak memory";
  return run;
}

std::string Padded(long value, int width) {
  std::string digits = std::to_string(value);
  return std::string(static_cast<std::size_t>(std::max(0, width - int(digits.size()))), '0') +
         digits;
}

// The output file of the n-th text part of in.eml.
fs::path Output(const TScratchDir& dir, long n, bool html = false) {
  return dir / ("in.eml." + std::to_string(n) + (html ? ".htm" : ".txt"));
}

const char kHeaders[] =
    "From: Sender <sender@example.org>\r\n"
    "To: Receiver <receiver@example.net>\r\n"
    "Date: Tue, 15 Nov 1994 08:12:31 -0800\r\n"
    "MIME-Version: 1.0\r\n";

// 1 text part before the nest, N nested multiparts each with its own
// boundary, the innermost text at the bottom, 1 text part after: the two
// outer texts are the only direct text children of the root.
TEST(Survival, NestingBombMultipart) {
  const long depth = 500000;
  TScratchDir dir;
  {
    auto b = [](long k) { return "nest-" + Padded(k, 6); };
    TFileWriter w(dir / "in.eml");
    w << kHeaders << "Content-Type: multipart/mixed; boundary=\"" << b(0) << "\"\r\n\r\n";
    w << "--" << b(0) << "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
      << "Top-level text before the nest.\r\n\r\n";
    w << "--" << b(0) << "\r\nContent-Type: multipart/mixed; boundary=\"" << b(1) << "\"\r\n\r\n";
    for (long k = 1; k < depth; ++k)
      w << "--" << b(k) << "\r\nContent-Type: multipart/mixed; boundary=\"" << b(k + 1)
        << "\"\r\n\r\n";
    w << "--" << b(depth) << "\r\nContent-Type: text/plain\r\n\r\nInnermost text.\r\n";
    for (long k = depth; k > 0; --k) w << "--" << b(k) << "--\r\n";
    w << "\r\n--" << b(0) << "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
      << "Top-level text after the nest.\r\n--" << b(0) << "--\r\n";
  }
  TToolRun run = RunCase(dir, "nesting bomb, multipart");
  EXPECT_EQ(run.out, DoneReport(2));
  EXPECT_EQ(ReadFile(Output(dir, 1)), "Top-level text before the nest.\r\n");
  EXPECT_EQ(ReadFile(Output(dir, 2)), "Top-level text after the nest.\r\n");
}

// The same depth of enclosed messages: each level's child is the rest of the
// lines, so a tool that copied them per level would be quadratic.
TEST(Survival, NestingBombEnclosedMessages) {
  const long depth = 500000;
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << kHeaders << "Content-Type: multipart/mixed; boundary=bb\r\n\r\n"
      << "--bb\r\nContent-Type: text/plain\r\n\r\nbefore\r\n"
      << "--bb\r\n";
    for (long k = 0; k < depth; ++k) w << "Content-Type: message/rfc822\r\n\r\n";
    w << "Content-Type: text/plain\r\n\r\ndeep\r\n"
      << "--bb\r\nContent-Type: text/plain\r\n\r\nafter\r\n--bb--\r\n";
  }
  TToolRun run = RunCase(dir, "nesting bomb, message/rfc822");
  EXPECT_EQ(run.out, DoneReport(2));
  EXPECT_EQ(ReadFile(Output(dir, 1)), "before\r\n");
  EXPECT_EQ(ReadFile(Output(dir, 2)), "after\r\n");
}

// 62 letters and digits, repeated: no byte that trimming or conversion touches.
constexpr std::string_view kLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// True when the file holds size bytes of kLetters repeated, then tail.
bool HoldsLetters(const fs::path& path, std::size_t size, std::string_view tail) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string expected, got(kLetters.size() * 16384, '\0');
  for (int i = 0; i < 16384; ++i) expected += kLetters;
  bool same = true;
  std::size_t at = 0;
  while (same && at < size) {
    const std::size_t n = std::min(got.size(), size - at);
    same = std::fread(got.data(), 1, n, f) == n && got.compare(0, n, expected, 0, n) == 0;
    at += n;
  }
  std::string rest(tail.size() + 1, '\0');
  same = same && std::fread(rest.data(), 1, rest.size(), f) == tail.size() &&
         rest.compare(0, tail.size(), tail) == 0;
  std::fclose(f);
  return same;
}

TEST(Survival, HundredMegabyteLine) {
  const std::size_t length = 100'000'000;
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << kHeaders << "Content-Type: multipart/mixed; boundary=long\r\n\r\n"
      << "--long\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    std::string block;
    for (int i = 0; i < 16384; ++i) block += kLetters;
    for (std::size_t at = 0; at < length; at += block.size())
      w << std::string_view(block).substr(0, std::min(block.size(), length - at));
    w << "\r\n--long\r\nContent-Type: text/plain\r\n\r\nSmall text after the long line.\r\n"
      << "--long--\r\n";
  }
  TToolRun run = RunCase(dir, "100 MB line");
  EXPECT_EQ(run.out, DoneReport(2));
  EXPECT_EQ(fs::file_size(Output(dir, 1)), length + 2);
  EXPECT_TRUE(HoldsLetters(Output(dir, 1), length, "\r\n"));
  EXPECT_EQ(ReadFile(Output(dir, 2)), "Small text after the long line.\r\n");
}

// Every line is a header line, so the multipart has no body: its boundary is
// never found and it makes one child without lines, a text part whose file is
// empty.
TEST(Survival, FiftyMegabyteHeaderWithoutEmptyLine) {
  const std::size_t size = 50'000'000;
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << kHeaders << "Content-Type: multipart/mixed; boundary=bb\r\nX-Filler: start\r\n";
    const std::string line = "\t" + std::string(kLetters) + "\r\n";
    for (std::size_t at = 0; at < size; at += line.size()) w << line;
  }
  TToolRun run = RunCase(dir, "50 MB header, no empty line");
  EXPECT_EQ(run.out, DoneReport(1));
  ASSERT_TRUE(fs::exists(Output(dir, 1)));
  EXPECT_EQ(fs::file_size(Output(dir, 1)), 0u);
}

// Two small text parts after the given header lines.
void WriteTwoTexts(TFileWriter& w) {
  w << "Content-Type: multipart/mixed; boundary=\"=_two_texts\"\r\n\r\n"
    << "--=_two_texts\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
    << "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9\r\n"
    << "--=_two_texts\r\nContent-Type: text/html\r\n\r\n<p>second</p>\r\n--=_two_texts--\r\n";
}

void ExpectTwoTexts(const TScratchDir& dir, const TToolRun& run) {
  EXPECT_EQ(run.out, DoneReport(2));
  EXPECT_EQ(ReadFile(Output(dir, 1)), "caf\xE9\r\n");
  EXPECT_EQ(ReadFile(Output(dir, 2, true)), "<p>second</p>\r\n");
}

TEST(Survival, MillionAddressTo) {
  const long count = 1000000;
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << "From: Sender <sender@example.org>\r\nTo:";
    for (long i = 0; i < count; ++i)
      w << " \"User, " << Padded(i, 7) << "\" <user." << Padded(i, 7) << "@example.net>"
        << (i + 1 < count ? ",\r\n" : "\r\n");
    w << "Subject: many recipients\r\n";
    WriteTwoTexts(w);
  }
  ExpectTwoTexts(dir, RunCase(dir, "million-address To"));
}

TEST(Survival, MillionEncodedWords) {
  const long count = 1000000;
  const std::array<std::string_view, 4> words = {"=?utf-8?B?Y2Fmw6k=?=", "=?iso-8859-1?Q?na=EFve?=",
                                                 "=?koi8-r?B?0NLJ18XU?=", "=?utf-7?Q?+AOQ-?="};
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << "From: Sender <sender@example.org>\r\nSubject:";
    for (long i = 0; i < count; ++i) w << (i % 3 == 2 ? "\r\n " : " ") << words[i % words.size()];
    w << "\r\n";
    WriteTwoTexts(w);
  }
  ExpectTwoTexts(dir, RunCase(dir, "million encoded words"));
}

// Every line break is LF CR, which is two breaks: an empty line follows each
// line. So the header block of each body part ends at once (its first line is
// empty) and its "header" lines become body text.
TEST(Survival, AlternatingLfCr) {
  const long count = 2000000;
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << "Content-Type: multipart/mixed; boundary=bb\n\r--bb\n\rContent-Type: text/html\n\r"
      << "hello\n\r--bb";
    for (long i = 0; i < count; ++i) w << "\n\rx";
    w << "\n\r--bb--";
  }
  TToolRun run = RunCase(dir, "alternating LF CR");
  EXPECT_EQ(run.out, DoneReport(2));
  EXPECT_EQ(ReadFile(Output(dir, 1)), "Content-Type: text/html\r\n\r\nhello\r\n");
  std::string second;
  for (long i = 0; i + 1 < count; ++i) second += "x\r\n\r\n";
  second += "x\r\n";
  EXPECT_TRUE(ReadFile(Output(dir, 2)) == second) << "second part of " << count << " lines";
}

// A NUL byte ends the message where it stands. One message, the NUL put into
// each class of position in turn.
TEST(Survival, NulBytes) {
  const std::string message =
      "From: a@example.org\r\n"
      "Content-Type: multipart/mixed; boundary=bb\r\n"
      "\r\n"
      "--bb\r\nContent-Type: text/plain\r\n\r\none\r\n"
      "--bb\r\nContent-Type: text/plain\r\n\r\ntwo\r\n"
      "--bb\r\nContent-Type: text/html\r\n\r\nthree\r\n"
      "--bb--\r\n";
  struct TCase {
    const char* where;
    std::string before;  // the NUL goes before the first occurrence
    int skip;            // bytes of it to pass first
    std::string report;
    std::vector<std::string> files;  // contents of in.eml.1.txt, ... (the 3rd .htm)
  };
  const TCase cases[] = {
      {"first byte", "From", 0, DoneReport(0), {}},
      {"inside a header name", "From", 2, DoneReport(0), {}},
      // The boundary parameter is cut off: the body is never reached.
      {"inside a header value", "ary=bb", 0, DoneReport(1), {""}},
      {"first byte of the empty line", "\r\n\r\n--bb", 2, DoneReport(1), {""}},
      {"inside a body", "one", 1, DoneReport(1), {"o\r\n"}},
      {"between CR and LF", "one\r\n", 4, DoneReport(1), {"one\r\n"}},
      {"first byte of a delimiter",
       "--bb\r\nContent-Type: text/plain\r\n\r\ntwo",
       0,
       DoneReport(1),
       {"one\r\n"}},
      {"inside a delimiter",
       "--bb\r\nContent-Type: text/plain\r\n\r\ntwo",
       2,
       DoneReport(1),
       {"one\r\n--\r\n"}},
      // "te" is no text type: the part is passed over.
      {"inside a part's header", "text/plain\r\n\r\ntwo", 2, DoneReport(1), {"one\r\n"}},
      {"inside the last body", "three", 3, DoneReport(3), {"one\r\n", "two\r\n", "thr\r\n"}},
      {"last byte", "--bb--\r\n", 7, DoneReport(3), {"one\r\n", "two\r\n", "three\r\n"}},
  };
  for (const TCase& c : cases) {
    TScratchDir dir;
    std::string bytes = message;
    const std::size_t at = bytes.find(c.before);
    ASSERT_NE(at, std::string::npos) << c.where;
    bytes.insert(at + static_cast<std::size_t>(c.skip), 1, '\0');
    bytes += "--bb\r\nContent-Type: text/plain\r\n\r\nafter the NUL\r\n";
    {
      TFileWriter w(dir / "in.eml");
      w << bytes;
    }
    TToolRun run = RunCase(dir, "NUL bytes", std::string(": ") + c.where);
    EXPECT_EQ(run.out, c.report) << c.where;
    for (std::size_t i = 0; i < c.files.size(); ++i)
      EXPECT_EQ(ReadFile(Output(dir, long(i) + 1, i == 2)), c.files[i])
          << c.where << ", file " << i + 1;
    EXPECT_FALSE(fs::exists(Output(dir, long(c.files.size()) + 1)) ||
                 fs::exists(Output(dir, long(c.files.size()) + 1, true)))
        << c.where << ": a file too many";
  }
}

// Random bytes (no NUL, CR or LF) declared Base64: every byte outside the
// alphabet is skipped, so the part decodes to 3 bytes per 4 alphabet letters.
TEST(Survival, Base64OfPureJunk) {
  const long lines = 130000;  // of 76 bytes: about 10 MB
  std::size_t letters = 0;
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << kHeaders << "Content-Type: multipart/mixed; boundary=\"=_junk_boundary_7f3a9c0e\"\r\n\r\n"
      << "--=_junk_boundary_7f3a9c0e\r\nContent-Type: text/plain\r\n"
      << "Content-Transfer-Encoding: base64\r\n\r\n";
    std::mt19937 random(20261222);
    std::string line(76, ' ');
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (long i = 0; i < lines; ++i) {
      for (char& c : line) {
        do c = static_cast<char>(random() & 0xFF);
        while (c == '\0' || c == '\r' || c == '\n');
        if (alphabet.find(c) != std::string_view::npos) ++letters;
      }
      w << line << "\r\n";
    }
    w << "--=_junk_boundary_7f3a9c0e--\r\n";
  }
  TToolRun run = RunCase(dir, "Base64 of pure junk");
  EXPECT_EQ(run.out, DoneReport(1));
  const std::size_t tail[] = {0, 0, 1, 2};
  EXPECT_EQ(fs::file_size(Output(dir, 1)), letters / 4 * 3 + tail[letters % 4]);
}

// Bodies of "A" in UCS-2 and UCS-4 with one to three bytes more than whole
// units. The incomplete unit at the end is dropped or becomes "_"; every
// whole unit gives one "A" in the single-byte output set.
TEST(Survival, UcsBodiesOfOddLength) {
  const std::size_t units = 1000000;
  struct TBody {
    const char* charset;
    std::string unit;
    std::size_t extra;
  };
  const TBody bodies[] = {{"UCS-2", std::string("A\0", 2), 1},
                          {"ISO-10646-UCS-4", std::string("A\0\0\0", 4), 1},
                          {"UCS-4", std::string("A\0\0\0", 4), 2},
                          {"UCS-4", std::string("A\0\0\0", 4), 3}};
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << kHeaders << "Content-Type: multipart/mixed; boundary=uu\r\n\r\n";
    for (const TBody& b : bodies) {
      std::string raw;
      for (std::size_t i = 0; i < units; ++i) raw += b.unit;
      raw.append(b.extra, 'A');
      w << "--uu\r\nContent-Type: text/plain; charset=" << b.charset
        << "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
      // Base64 in 76-letter lines, by the standard alphabet.
      static constexpr std::string_view kB64 =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      std::string text;
      for (std::size_t i = 0; i < raw.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(raw[i])) << 16;
        if (i + 1 < raw.size()) v |= uint32_t(uint8_t(raw[i + 1])) << 8;
        if (i + 2 < raw.size()) v |= uint8_t(raw[i + 2]);
        text += kB64[v >> 18];
        text += kB64[(v >> 12) & 63];
        text += i + 1 < raw.size() ? kB64[(v >> 6) & 63] : '=';
        text += i + 2 < raw.size() ? kB64[v & 63] : '=';
        if (text.size() % 78 == 76) text += "\r\n";
      }
      w << text << "\r\n";
    }
    w << "--uu--\r\n";
  }
  TToolRun run = RunCase(dir, "UCS-2 and UCS-4 of odd length");
  EXPECT_EQ(run.out, DoneReport(4));
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string out = ReadFile(Output(dir, long(i) + 1));
    const bool dropped = out == std::string(units, 'A');
    const bool replaced = out == std::string(units, 'A') + "_";
    EXPECT_TRUE(dropped || replaced) << bodies[i].charset << " + " << bodies[i].extra
                                     << " bytes: " << out.size() << " bytes out";
  }
}

TEST(Survival, TenThousandCharacterBoundary) {
  const long parts = 1000;
  std::string boundary;
  while (boundary.size() < 10000) boundary += kLetters;
  boundary.resize(10000);
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << kHeaders << "Content-Type: multipart/mixed; boundary=\"" << boundary << "\"\r\n\r\n";
    for (long i = 1; i <= parts; ++i)
      w << "--" << boundary << "\r\nContent-Type: text/plain\r\n\r\npart " << std::to_string(i)
        << "\r\n";
    // A line that begins like the delimiter but stops short stays body text.
    w << "--" << std::string_view(boundary).substr(0, 9999) << "\r\n";
    w << "--" << boundary << "--\r\n";
  }
  TToolRun run = RunCase(dir, "10,000-character boundary");
  EXPECT_EQ(run.out, DoneReport(parts));
  for (long i = 1; i < parts; i += 111)
    EXPECT_EQ(ReadFile(Output(dir, i)), "part " + std::to_string(i) + "\r\n") << "part " << i;
  EXPECT_EQ(ReadFile(Output(dir, parts)),
            "part " + std::to_string(parts) + "\r\n--" + boundary.substr(0, 9999) + "\r\n");
}

// Delimiters in a row: every pair encloses a part without lines, which reads
// as text/plain with an empty body, so each one is written as an empty file.
TEST(Survival, TwoHundredThousandEmptyParts) {
  const long parts = 200000;
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << kHeaders << "Content-Type: multipart/mixed; boundary=ee\r\n\r\n";
    for (long i = 0; i < parts; ++i) w << "--ee\r\n";
    w << "--ee--\r\n";
  }
  TToolRun run = RunCase(dir, "200,000 empty parts");
  EXPECT_EQ(run.out, DoneReport(parts));
  long empty_files = 0;
  for (long i = 1; i <= parts; ++i) {
    std::error_code error;
    if (fs::file_size(Output(dir, i), error) == 0 && !error) ++empty_files;
  }
  EXPECT_EQ(empty_files, parts);
  EXPECT_FALSE(fs::exists(Output(dir, parts + 1)));
}

// A Content-Type of 2,000,000 parameters without "=" (4 MB: a million ";",
// then a million ";aa") before the one that names the part in extended form.
// mimesplit reads only the plain parameters; mimeinfo's tree view looks for
// the extended name of every part without a plain one, and must find it at
// the end of the line.
TEST(Survival, TwoMillionParametersWithoutEquals) {
  TScratchDir dir;
  {
    TFileWriter w(dir / "in.eml");
    w << kHeaders << "Content-Type: multipart/mixed; boundary=bb\r\n\r\n"
      << "--bb\r\nContent-Type: application/octet-stream";
    for (int i = 0; i < 1000000; ++i) w << ";";
    for (int i = 0; i < 1000000; ++i) w << ";aa";
    w << "; name*=''end.bin\r\n\r\nbinary\r\n"
      << "--bb\r\nContent-Type: text/plain\r\n\r\nafter the parameters\r\n--bb--\r\n";
  }
  TToolRun split = RunCase(dir, "2,000,000 bare parameters", ": mimesplit");
  EXPECT_EQ(split.out, DoneReport(1));
  EXPECT_EQ(ReadFile(Output(dir, 1)), "after the parameters\r\n");
  TToolRun info = RunCase(dir, "2,000,000 bare parameters", ": mimeinfo", MIMEINFO_BINARY);
  EXPECT_NE(info.out.find("name=\"end.bin\""), std::string::npos) << info.out.substr(0, 2000);
}

}  // namespace
}  // namespace mimesplit::survival

int main(int argc, char** argv) {
  mimesplit::survival::StartSpawner();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  using mimesplit::survival::Rows;
  std::printf("\nSurvival runs (%s build): wall time and peak memory of the tool\n",
              mimesplit::survival::kSanitized ? "sanitized" : "plain");
  std::printf("| case | seconds | bound | peak MiB | bound |\n|---|---:|---:|---:|---:|\n");
  for (const auto& row : Rows())
    std::printf("| %s | %.2f | %.0f | %.1f | %.0f |\n", row.name.c_str(), row.seconds,
                row.bound_seconds, row.mib, row.bound_mib);
  return result;
}
