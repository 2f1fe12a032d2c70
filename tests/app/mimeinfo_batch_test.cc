// End-to-end runs of mimeinfo --jsonl in a scratch directory: a folder's
// records against the single-message records of its files, the same bytes
// for any number of workers, mbox messages that fail alone, files that
// vanish or are swapped for a link or a FIFO, links followed or counted as
// not followed in the summary, lists of inputs with names
// too long, saving, the part limit, usage errors and the progress line
// through a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <support/json_bytes.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

namespace fs = std::filesystem;

using TRun = mimesplit::test::TRunResult;

// Splits at LF, so a record is one element and the last LF adds no empty one. The counts asserted
// below therefore are counts of records, though a last line without LF would be counted as well. A
// CR before the LF would stay in the element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The record without its source member: what the single-message view gives.
// The single view ends with its "warnings" and its flat "parts", which a
// --tree record does not carry. A string holds no bare quote, so the last
// such key is the view's own.
std::string WithoutWarnings(const std::string& view) {
  // Cuts from the comma before the key to the end, then closes the object again: {"a": 1,
  // "warnings": []} with its LF becomes {"a": 1} with an LF. The LF stays, which is why callers
  // add one to a record that came through Lines().
  const std::size_t at = view.rfind(", \"warnings\": [");
  if (at == std::string::npos) return "no warnings: " + view;
  return view.substr(0, at) + "}\n";
}

// The single view as a flat record gives it: the header and the "parts",
// without the tree and the warnings.
std::string FlatOnly(const std::string& view) {
  const std::size_t root = view.find(", \"root\": ");
  const std::size_t parts = view.rfind(", \"parts\": [");
  if (root == std::string::npos || parts == std::string::npos) return "not a view: " + view;
  return view.substr(0, root) + view.substr(parts);
}

// Turns {"source": {...}, "root": ...} into {"root": ...}, the form the single-message view has. A
// record that does not begin with the source member comes back with a prefix, so the comparison
// fails and shows the text instead of throwing.
std::string WithoutSource(const std::string& record) {
  const std::string lead = "{\"source\": {";
  if (record.compare(0, lead.size(), lead) != 0) return "no source: " + record;
  // The first "}, " after the lead ends the source member, as that object holds no nested one.
  // This needs a path without those three characters and a record with a further member after its
  // source.
  const std::size_t end = record.find("}, ", lead.size());
  return "{" + record.substr(end + 3);
}

// A multipart message with a text part, an HTML part and an attachment.
std::string Message(const std::string& subject, const std::string& date = "") {
  // Each part tests something: =E9 is one byte in ISO 8859-1 and two in UTF-8, AAEC decodes to the
  // bytes 0, 1, 2, and the attachment's name climbs two folders up. Lines end in a bare LF, and
  // the text ends with the subject, so a record can be told from its neighbours. An empty date
  // leaves the Date line out altogether.
  return "From: A <a@example.org>\nSubject: " + subject + "\n" +
         (date.empty() ? "" : "Date: " + date + "\n") +
         "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
         "--b\nContent-Type: text/plain; charset=iso-8859-1\n"
         "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 " +
         subject +
         "\n--b\nContent-Type: text/html\n\n<p>hi</p>\n"
         "--b\nContent-Type: application/octet-stream; name=\"../../evil.bin\"\n"
         "Content-Transfer-Encoding: base64\n\nAAEC\n--b--\n";
}

// Googletest builds a new fixture for each test, so each starts with its own scratch directory and
// file names can be reused between tests. Names given to Write() and Read() are relative to it, as
// are those on the command line, because the program runs there.
class MimeinfoBatch : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& content) {
    const fs::path path = fs::path(dir_) / name;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a program is started on it. Binary mode keeps CR LF and NUL as given.
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) {
    // A file that cannot be opened reads as an empty string, so a missing output shows up as a
    // failed comparison in the caller.
    std::ifstream in(fs::path(dir_) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // In the scratch directory, standard input from the file input.
  TRun RunArgs(std::vector<std::string> args, const fs::path& input = "/dev/null") {
    // The fixed environment keeps results the same on any machine: the C locale gives the system's
    // error texts in English, which one test compares word for word, and the time zone is UTC.
    return mimesplit::test::RunProgram(MIMEINFO_BINARY, {.args = std::move(args),
                                                         .dir = scratch_.Path(),
                                                         .input_file = input,
                                                         .env = {{"TZ", "UTC"}, {"LC_ALL", "C"}}});
  }
  // args: words split at spaces.
  TRun Run(const std::string& args) { return RunArgs(mimesplit::test::Words(args)); }

  // Must stay declared before dir_, whose initializer calls scratch_.Path(); members are
  // initialized in the order of declaration.
  mimesplit::test::TScratchDir scratch_{"mimeinfo-batch"};
  const std::string dir_ = scratch_.Path().string();
};

TEST_F(MimeinfoBatch, FolderRecordsEqualTheRecordsOfItsFilesInOrder) {
  const std::vector<std::string> files = {"in/a.eml", "in/sub/b.eml", "in/sub/c", "in/z.eml"};
  for (const std::string& f : files) Write(f, Message(f));
  const TRun batch = Run("--jsonl -q -j 3 in");
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.err, "");
  const std::vector<std::string> records = Lines(batch.out);
  ASSERT_EQ(records.size(), files.size());
  const std::vector<std::string> trees = Lines(Run("--jsonl -q -j 3 --tree in").out);
  ASSERT_EQ(trees.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const TRun single = Run("--json --charset UTF-8 " + files[i]);
    EXPECT_EQ(WithoutSource(records[i]) + "\n", FlatOnly(single.out)) << files[i];
    EXPECT_EQ(WithoutSource(trees[i]) + "\n", WithoutWarnings(single.out)) << files[i];
    const std::string size = std::to_string(Message(files[i]).size());
    EXPECT_EQ(records[i].substr(0, records[i].find("}, ") + 1),
              "{\"source\": {\"path\": \"" + files[i] +
                  "\", \"index\": 1, \"offset\": 0, "
                  "\"size\": " +
                  size + "}");
  }
}

TEST_F(MimeinfoBatch, CorpusRecordsEqualSingleRecordsUnderThePartLimit) {
  const fs::path corpus = fs::path(MIMESPLIT_SOURCE_DIR "/../shared/corpus");
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  // Only the message files (the corpus folder also holds its lists), and
  // not those that begin "From ", which are read as mboxes.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(corpus))
    if (entry.is_regular_file() && entry.path().parent_path() != corpus) {
      char head[5] = {};
      std::ifstream(entry.path(), std::ios::binary).read(head, 5);
      if (std::string(head, 5) != "From ") files.push_back(entry.path().string());
    }
  std::sort(files.begin(), files.end());
  std::string list;
  for (const std::string& f : files) list += f + '\n';
  Write("list", list);
  const std::vector<std::string> records = Lines(Run("--jsonl -q --files-from list").out);
  const std::vector<std::string> trees = Lines(Run("--jsonl -q --tree --files-from list").out);
  ASSERT_EQ(records.size(), files.size());
  ASSERT_EQ(trees.size(), files.size());
  // A record tells a NUL that ended the text as the single view does.
  const auto without_warnings = [](const std::string& record) {
    return record.find(", \"warnings\": [") == std::string::npos ? record : WithoutWarnings(record);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string single = RunArgs({"--json", "--charset", "UTF-8", files[i]}).out;
    // The single view exactly, or an error that is not the part limit.
    if (records[i].find("\"error\": ") != std::string::npos) {
      EXPECT_EQ(records[i].find("more than 10000 parts\""), std::string::npos) << files[i];
      continue;
    }
    EXPECT_EQ(without_warnings(WithoutSource(records[i]) + "\n"),
              without_warnings(FlatOnly(single)))
        << files[i];
    EXPECT_EQ(without_warnings(WithoutSource(trees[i]) + "\n"), WithoutWarnings(single))
        << files[i];
  }
}

TEST_F(MimeinfoBatch, SameBytesForAnyNumberOfWorkers) {
  std::string mbox;
  for (int i = 0; i < 300; ++i) {
    // Nine of the 300 messages, those with i = 0, 37, ..., 296, get a line of more than 200000
    // bytes after the closing boundary.
    std::string body = Message("m" + std::to_string(i));
    // Sizes that differ a lot, so workers finish out of order.
    if (i % 37 == 0) body += std::string(200000 + i, 'x') + "\n";
    // The extra LF leaves an empty line before the next "From " line, which is what makes that
    // line begin a new message.
    mbox += "From x@example.org Mon Jan  1 00:00:00 2024\n" + body + "\n";
  }
  Write("box", mbox);
  for (int i = 0; i < 20; ++i) Write("dir/" + std::to_string(i), Message(std::to_string(i)));
  const TRun one = Run("--jsonl -q -j 1 --text box dir");
  const TRun eight = Run("--jsonl -q -j 8 --text box dir");
  ASSERT_EQ(one.status, 0);
  // 300 messages of the mbox and 20 files of the folder, one record each.
  EXPECT_EQ(Lines(one.out).size(), 320u);
  // EXPECT_TRUE on the comparison, as EXPECT_EQ would print both outputs in full when they differ.
  EXPECT_TRUE(one.out == eight.out) << "records differ between -j 1 and -j 8";
}

// Where each message's stretch begins and how long it is, as the mbox is
// built, against the records of a run on one worker and on eight: many small
// messages a block, messages longer than a block, CR LF lines, quoted and
// unquoted "From " body lines.
TEST_F(MimeinfoBatch, MboxRecordsGiveEachMessagesStretchAndEnvelope) {
  std::string mbox;
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(i);
    const std::string eol = i % 3 == 0 ? "\r\n" : "\n";
    const std::string sender = "s" + n + "@example.org";
    std::string stretch = "From " + sender + " Mon Jan  1 00:00:00 2024" + eol;
    stretch += "Subject: m" + n + eol + "Content-Type: text/plain" + eol + eol + "Hello." + eol;
    // Follows "Hello." directly, so it must stay text and not start another message; if it did,
    // the count of records would no longer match.
    stretch += "From the start of a line, not after an empty one" + eol;
    stretch += ">From quoted " + n + eol;
    // Five messages, i = 5, 95, 185, 275 and 365, are made longer than a block.
    if (i % 90 == 5) stretch += std::string(150000, 'y') + eol;
    // The empty line that separates messages belongs to the stretch before it, so it counts in
    // that message's size.
    stretch += eol;
    // Must run before the stretch is appended: until then mbox.size() is the offset at which this
    // message's "From " line will stand. Offsets count from 0, indexes from 1.
    expected.push_back("{\"source\": {\"path\": \"box\", \"index\": " + std::to_string(i + 1) +
                       ", \"offset\": " + std::to_string(mbox.size()) + ", \"size\": " +
                       std::to_string(stretch.size()) + ", \"envelope_sender\": \"" + sender +
                       "\", \"envelope_date\": \"Mon Jan  1 00:00:00 2024\"}, ");
    mbox += stretch;
  }
  Write("box", mbox);
  for (const char* jobs : {"1", "8"}) {
    const TRun run = Run(std::string("--jsonl -q --text -j ") + jobs + " box");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), expected.size()) << jobs;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << jobs << " " << i;
      // One ">" less, and the unquoted line kept as it is.
      EXPECT_NE(lines[i].find("\\nFrom quoted " + std::to_string(i)), std::string::npos) << i;
      // The record holds the text as JSON, so the line break before the unquoted line is searched
      // for as a backslash and an n.
      EXPECT_EQ(lines[i].find(">From quoted"), std::string::npos) << i;
      EXPECT_NE(lines[i].find("From the start of a line"), std::string::npos) << i;
    }
  }
}

// Files long and short, an mbox among them, in a folder: the records in the
// order of the names, an mbox's messages where the mbox stands.
TEST_F(MimeinfoBatch, FolderOfFilesAndAnMboxKeepsTheOrderOfItsNames) {
  Write("dir/a", Message("a"));
  Write("dir/b", Message("b") + std::string(200000, 'z') + "\n");
  Write("dir/c", "From x Mon Jan  1 00:00:00 2024\n" + Message("c1") +
                     "\nFrom y Mon Jan  1 00:00:00 2024\n" + Message("c2"));
  // Numbers from 100 to 169 all have three digits, so the order of the names is also the order of
  // the numbers.
  for (int i = 0; i < 70; ++i) Write("dir/d" + std::to_string(100 + i), Message("d"));
  const TRun run = Run("--jsonl -q -j 4 dir");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  // One record each for a and b, two for the mbox c, and 70 for the d files.
  ASSERT_EQ(lines.size(), 74u);
  const auto starts = [&](std::size_t i, const std::string& lead) {
    return lines[i].compare(0, lead.size(), lead) == 0;
  };
  EXPECT_TRUE(starts(0, "{\"source\": {\"path\": \"dir/a\", \"index\": 1,")) << lines[0];
  EXPECT_TRUE(starts(1, "{\"source\": {\"path\": \"dir/b\", \"index\": 1,")) << lines[1];
  EXPECT_TRUE(starts(2, "{\"source\": {\"path\": \"dir/c\", \"index\": 1,")) << lines[2];
  EXPECT_TRUE(starts(3, "{\"source\": {\"path\": \"dir/c\", \"index\": 2,")) << lines[3];
  for (int i = 0; i < 70; ++i)
    EXPECT_TRUE(starts(4 + i, "{\"source\": {\"path\": \"dir/d" + std::to_string(100 + i) + "\""))
        << lines[4 + i];
  // The 200000 letters and their LF come after the message's closing boundary but still count in
  // its size.
  EXPECT_NE(lines[1].find("\"size\": " + std::to_string(Message("b").size() + 200001)),
            std::string::npos);
}

// --mbox on files that do not begin with "From ": the text before the first
// separator is a message without envelope (nothing but empty lines is none),
// whether the file is read whole or in blocks; a file that begins with
// "From " has its envelope from the first message on.
TEST_F(MimeinfoBatch, ForcedMboxTakesTheTextBeforeTheFirstSeparatorWithoutEnvelope) {
  const std::string separator = "From b@example.org Mon Jan  1 00:00:00 2024\n";
  const std::string envelope =
      ", \"envelope_sender\": \"b@example.org\", \"envelope_date\": \"Mon Jan  1 00:00:00 2024\"";
  const auto source = [](const std::string& path, int index, std::size_t offset, std::size_t size,
                         const std::string& more) {
    return "{\"source\": {\"path\": \"" + path + "\", \"index\": " + std::to_string(index) +
           ", \"offset\": " + std::to_string(offset) + ", \"size\": " + std::to_string(size) +
           more + "}, ";
  };
  const std::string small = Message("lead");
  const std::string large = Message("lead") + std::string(100000, 'l') + "\n";
  Write("small", small + "\n" + separator + Message("two"));
  Write("large", large + "\n" + separator + Message("two"));
  Write("blank", "\n\r\n" + separator + Message("two"));
  Write("box", separator + Message("two"));
  const std::size_t second = separator.size() + Message("two").size();
  const std::vector<std::string> expected = {
      source("small", 1, 0, small.size() + 1, ""),
      source("small", 2, small.size() + 1, second, envelope),
      source("large", 1, 0, large.size() + 1, ""),
      source("large", 2, large.size() + 1, second, envelope),
      source("blank", 1, 3, second, envelope),
      source("box", 1, 0, second, envelope),
  };
  const TRun run = Run("--jsonl -q --mbox small large blank box");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << i;
    EXPECT_NE(lines[i].find(i == 0 || i == 2 ? "\"subject\": \"lead\"" : "\"subject\": \"two\""),
              std::string::npos)
        << lines[i];
  }
}

// An mbox whose reading fails after its first message: standard input is a
// pseudo-terminal's master side whose other side wrote the bytes and closed,
// so a read past them fails with EIO. The whole message comes first, then
// one error record where the unfinished message begins; no record of a
// message that was never read, and no crash.
TEST_F(MimeinfoBatch, ReadErrorInsideAnMboxEndsItWithAnErrorRecord) {
  const std::string first = "From a x\nS: 1\n\nbody\n\n";
  const std::string mbox = first + "From b x\nS: 2\n\nunfinished";
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  ASSERT_EQ(write(slave, mbox.data(), mbox.size()), static_cast<ssize_t>(mbox.size()));
  // The bytes reach the master side before the other side goes.
  for (int waited = 0, queued = 0; queued < static_cast<int>(mbox.size()); ++waited) {
    ASSERT_LT(waited, 1000);
    ASSERT_EQ(ioctl(master, FIONREAD, &queued), 0);
    if (queued < static_cast<int>(mbox.size())) usleep(1000);
  }
  close(slave);
  const std::string out_path = dir_ + "/out", err_path = dir_ + "/err";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(master, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    execl(MIMEINFO_BINARY, MIMEINFO_BINARY, "--jsonl", "-q", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "mimeinfo did not end";
    }
    usleep(1000);
  }
  close(master);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::vector<std::string> lines = Lines(Read("out"));
  ASSERT_EQ(lines.size(), 2u) << Read("out");
  EXPECT_EQ(
      lines[0].rfind("{\"source\": {\"path\": \"-\", \"index\": 1, \"offset\": 0, \"size\": " +
                         std::to_string(first.size()) + ",",
                     0),
      0u)
      << lines[0];
  EXPECT_EQ(lines[1], "{\"source\": {\"path\": \"-\", \"index\": 0, \"offset\": " +
                          std::to_string(first.size()) +
                          ", \"size\": 0}, \"error\": \"cannot read -: Input/output error\"}");
}

// A Date that does not exist is a warning, as in the single view: the
// record is whole, with the single view's words in its warnings.
TEST_F(MimeinfoBatch, ImpossibleDateInAnMboxIsAWarningAsInTheSingleView) {
  std::string mbox;
  for (const char* date : {"Mon, 1 Jan 2024 10:00:00 +0000", "Fri, 31 Feb 2023 10:00:00 +0000",
                           "Tue, 2 Jan 2024 10:00:00 +0000"})
    mbox += std::string("From x@example.org Mon Jan  1 00:00:00 2024\r\n") + Message("s", date) +
            "\r\n";
  Write("box", mbox);
  Write("one.eml", Message("s", "Fri, 31 Feb 2023 10:00:00 +0000"));
  const TRun r = Run("--jsonl -j 2 box");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 3u);
  for (const std::string& record : records) {
    EXPECT_NE(record.find("\"parts\": "), std::string::npos);
    EXPECT_EQ(record.find("\"error\""), std::string::npos);
  }
  EXPECT_EQ(records[0].find("\"warnings\""), std::string::npos);
  const std::string warnings =
      ", \"warnings\": [\"the Date names a day that does not exist (no such date: year 2023, "
      "month 2, day 31); everything else is shown\"]}";
  EXPECT_EQ(records[1].substr(records[1].size() - warnings.size()), warnings);
  EXPECT_NE(records[1].find("\"date\": \"Fri, 31 Feb 2023 10:00:00 +0000\""), std::string::npos);
  EXPECT_EQ(r.err.rfind("mimeinfo: 3 messages, 0 failed, ", 0), 0u) << r.err;

  // The same record as the single view's, less the source member.
  const std::string single = Run("--json one.eml").out;
  const std::string batch = Run("--jsonl -q --tree one.eml").out;
  const std::size_t after_source = batch.find("\"header\": ");
  ASSERT_NE(after_source, std::string::npos);
  EXPECT_EQ("{" + batch.substr(after_source), mimesplit::test::WithoutFlatParts(single));
}

TEST_F(MimeinfoBatch, VanishedUnreadableAndLinkedFilesAreSaidSo) {
  Write("a.eml", Message("a"));
  Write("d/x.eml", Message("x"));
  ASSERT_EQ(symlink("../a.eml", (dir_ + "/d/y").c_str()), 0);
  Write("list", std::string("a.eml\0gone.eml\0d\0", 17));
  const TRun r = Run("--jsonl -q --files-from list --null");
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_NE(records[0].find("\"parts\""), std::string::npos);
  EXPECT_EQ(records[1],
            "{\"source\": {\"path\": \"gone.eml\", \"index\": 1, \"offset\": 0, \"size\": 0}, "
            "\"error\": \"cannot read gone.eml: No such file or directory\"}");
  EXPECT_NE(records[2].find("\"path\": \"d/x.eml\""), std::string::npos);
  EXPECT_EQ(records[3],
            "{\"source\": {\"path\": \"d/y\", \"skipped\": \"symbolic link, not followed\"}}");
}

// A tree built of links, as a copy made of symbolic links is: without
// --follow nothing is read and the summary says why; with it every message
// is read once, however many links lead to its folder, and a dangling link
// is an error naming it.
TEST_F(MimeinfoBatch, LinksInATreeAreFollowedOnlyWhenAsked) {
  Write("store/cur/1:2,S", Message("one"));
  Write("store/new/2", Message("two"));
  Write("store/tmp/3", Message("three"));
  Write("other/m.eml", Message("other"));
  fs::create_directories(fs::path(dir_) / "copy/mail/cur");
  fs::create_directories(fs::path(dir_) / "copy/mail/new");
  fs::create_symlink("../../../store/cur/1:2,S", fs::path(dir_) / "copy/mail/cur/1:2,S");
  fs::create_symlink("../../../store/new/2", fs::path(dir_) / "copy/mail/new/2");
  fs::create_symlink("../other", fs::path(dir_) / "copy/o1");
  fs::create_symlink("../other", fs::path(dir_) / "copy/o2");
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  fs::create_symlink("../fifo", fs::path(dir_) / "copy/p");

  const TRun plain = Run("--jsonl copy");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(Lines(plain.out).size(), 5u) << plain.out;
  const std::string words = ", 5 links not followed (--follow follows them)\n";
  EXPECT_EQ(plain.err.rfind("mimeinfo: 0 messages, 0 failed, 0 bytes, ", 0), 0u) << plain.err;
  ASSERT_GE(plain.err.size(), words.size());
  EXPECT_EQ(plain.err.substr(plain.err.size() - words.size()), words);

  const TRun followed = Run("--jsonl copy --follow");
  EXPECT_EQ(followed.status, 0) << followed.err;
  const std::vector<std::string> records = Lines(followed.out);
  ASSERT_EQ(records.size(), 4u) << followed.out;
  EXPECT_EQ(records[0].rfind("{\"source\": {\"path\": \"copy/mail/cur/1:2,S\", \"index\": 1, ", 0),
            0u)
      << records[0];
  EXPECT_NE(records[0].find("\"maildir_flags\": \"S\""), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("\"subject\": \"one\""), std::string::npos) << records[0];
  EXPECT_NE(records[1].find("\"subject\": \"two\""), std::string::npos) << records[1];
  EXPECT_NE(records[2].find("\"path\": \"copy/o1/m.eml\""), std::string::npos) << records[2];
  EXPECT_EQ(records[3],
            "{\"source\": {\"path\": \"copy/o2\", \"skipped\": "
            "\"symbolic link to a directory already walked\"}}");
  EXPECT_EQ(followed.err.rfind("mimeinfo: 3 messages, 0 failed, ", 0), 0u) << followed.err;
  EXPECT_EQ(followed.err.find("not followed"), std::string::npos) << followed.err;

  fs::create_symlink("../gone.eml", fs::path(dir_) / "copy/q");
  const TRun dangling = Run("--jsonl -q --follow copy");
  EXPECT_EQ(dangling.status, 1) << dangling.err;
  const std::vector<std::string> last = Lines(dangling.out);
  ASSERT_EQ(last.size(), 5u) << dangling.out;
  EXPECT_EQ(last[4],
            "{\"source\": {\"path\": \"copy/q\"}, "
            "\"error\": \"cannot follow copy/q: No such file or directory\"}");
  // One link alone is said in the singular.
  const TRun one = Run("--jsonl other/m.eml copy/mail");
  EXPECT_NE(one.err.find(", 2 links not followed"), std::string::npos) << one.err;
  fs::remove(fs::path(dir_) / "copy/mail/new/2");
  const TRun single = Run("--jsonl copy/mail");
  EXPECT_NE(single.err.find(", 1 link not followed (--follow follows them)\n"), std::string::npos)
      << single.err;
}

TEST_F(MimeinfoBatch, SaveWritesOneFolderPerMessageAndRecordsThePaths) {
  Write("box", "From x Mon Jan  1 00:00:00 2024\n" + Message("one") +
                   "\nFrom y Mon Jan  1 00:00:00 2024\n" + Message("two"));
  Write("a/m.eml", Message("a"));
  Write("b/m.eml", Message("b"));
  fs::create_directory(fs::path(dir_) / "out");
  const TRun r = Run("--jsonl -q -j 4 --save out box a b");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 4u);
  // In the order of the arguments: messages of an mbox get its name and their index, a file of one
  // message gets its own name, and the second m.eml gets a number before its extension because the
  // first has taken the name.
  const char* folders[] = {"box-1", "box-2", "m.eml", "m-1.eml"};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string folder = std::string("out/") + folders[i];
    // Parts without a name are numbered, and the attachment keeps the last component of its name.
    // Taken literally, ../../evil.bin from out/box-1 would land in the scratch directory itself,
    // which is where the last check looks.
    for (const char* name : {"part-1.txt", "part-2.htm", "evil.bin"}) {
      EXPECT_NE(records[i].find("\"saved_as\": \"" + folder + "/" + name + "\""), std::string::npos)
          << records[i];
    }
    EXPECT_EQ(Read(folder + "/evil.bin"), std::string("\0\1\2", 3));
  }
  EXPECT_EQ(Read("out/box-2/part-1.txt"), "Caf\xc3\xa9 two\r\n");
  // Nothing outside the folders.
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "evil.bin"));
}

// Saving a uuencoded body decodes it afresh and drops those bytes again;
// the record's decoded size is the part's all the same.
TEST_F(MimeinfoBatch, SavedUuencodedPartKeepsItsDecodedSize) {
  // "hello" uuencoded: a length byte of 32 + 5, then 3 bytes in 4 characters.
  Write("m.eml",
        "Subject: uu\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
        "Content-Type: image/png\nContent-Transfer-Encoding: x-uue\n\nbegin 644 h.png\n"
        "%:&5L;&\\`\n`\nend\n--b--\n");
  fs::create_directory(fs::path(dir_) / "out");
  for (const char* args : {"--jsonl -q m.eml", "--jsonl -q --save out m.eml"}) {
    const TRun r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"type\": \"image\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"size\": 5, "), std::string::npos) << args << ": " << r.out;
  }
  for (const char* args : {"--jsonl -q --tree m.eml", "--jsonl -q --tree --save out m.eml"}) {
    const TRun r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"media_type\": \"IMAGE\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"decoded_size\": 5, "), std::string::npos) << args << ": " << r.out;
  }
  EXPECT_EQ(Read("out/m.eml/part-1.png"), "hello");
}

// The batch saves with the same rule as one message: a text attachment as
// its sender sent it (a vCard with LF lines keeps its 49 bytes, a CSV in
// ISO-8859-1 its bytes, here inside an enclosed message), the message's own
// text converted.
TEST_F(MimeinfoBatch, SaveWritesTextAttachmentsAsSent) {
  const std::string vcard = "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Example\nEND:VCARD\n";
  Write("m.eml",
        "Content-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: text/plain; charset=iso-8859-1\n\ncaf\xe9\n"
        "--b\nContent-Type: text/vcard; name=\"ann.vcf\"\n\n" +
            vcard +
            "\n"
            "--b\nContent-Type: message/rfc822\n\n"
            "Content-Type: text/csv; charset=iso-8859-1\n"
            "Content-Disposition: attachment; filename=\"t.csv\"\n\nJos\xe9\n\n"
            "--b--\n");
  const TRun r = Run("--jsonl -q -p --save out m.eml");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Read("out/m.eml/part-1.txt"), "caf\xc3\xa9\r\n");
  EXPECT_EQ(Read("out/m.eml/ann.vcf"), vcard);
  EXPECT_EQ(Read("out/m.eml/t.csv"), "Jos\xe9\n");
}

// The save folder is refused when it is a link, however the path ends.
TEST_F(MimeinfoBatch, SaveRefusesALinkedFolderHoweverItsPathEnds) {
  Write("m.eml", Message("m"));
  fs::create_directory(scratch_ / "real");
  fs::create_directory_symlink("real", scratch_ / "alias");
  for (const std::string dir : {"alias", "alias/", "alias/.", "alias/./", "alias/.."}) {
    const TRun r = RunArgs({"--jsonl", "-q", "--save", dir, "m.eml"});
    EXPECT_EQ(r.status, 1) << dir;
    EXPECT_EQ(r.out, "") << dir;
    EXPECT_EQ(r.err.rfind("mimeinfo: cannot use directory " + dir + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(fs::is_empty(scratch_ / "real")) << dir;
  }
}

// Seven bytes of input a part ("--b\n\nx\n"): past the cap on files a
// message's record saves no more and says in its error how many parts were
// not saved; the next message saves again from nothing.
TEST_F(MimeinfoBatch, SaveStopsAtTheCapOnFilesAndSaysHowManyWereNotSaved) {
  auto parts = [](int n) {
    std::string m = "Content-Type: multipart/mixed; boundary=b\n\n";
    for (int i = 0; i < n; ++i) m += "--b\n\nx\n";
    return m + "--b--\n";
  };
  Write("a/1.eml", parts(1200));
  Write("a/2.eml", parts(2));
  fs::create_directory(fs::path(dir_) / "out");
  fs::create_directory(fs::path(dir_) / "out2");
  struct Case {
    const char* args;
    const char* folder;
    int saved;
    const char* error;
  };
  const Case cases[] = {
      {"--jsonl -q --save out a", "out/1.eml", 1000,
       "\"error\": \"200 parts not saved: at most 1000 files are saved from one message "
       "(--max-files)\"}"},
      {"--jsonl -q --max-files 2 --save out2 a", "out2/1.eml", 2,
       "\"error\": \"1198 parts not saved: at most 2 files are saved from one message "
       "(--max-files)\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> records = Lines(r.out);
    ASSERT_EQ(records.size(), 2u);
    const std::string& big = records[0];
    EXPECT_EQ(big.size() - big.rfind(c.error), std::string(c.error).size()) << big.substr(0, 300);
    // The tree is whole: only files were held back.
    EXPECT_EQ(big.find("\"cut\""), std::string::npos);
    std::size_t saved_as = 0;
    for (std::size_t at = big.find("\"saved_as\""); at != std::string::npos;
         at = big.find("\"saved_as\"", at + 1))
      ++saved_as;
    EXPECT_EQ(saved_as, static_cast<std::size_t>(c.saved));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(fs::path(dir_) / c.folder), fs::directory_iterator()),
        c.saved);
    EXPECT_EQ(records[1].find("\"error\""), std::string::npos) << records[1];
    EXPECT_NE(records[1].find("/2.eml/part-2.txt\""), std::string::npos);
  }
  EXPECT_EQ(Run("--jsonl -q --max-files 2 a").status, 2) << "--max-files needs --save";
  EXPECT_EQ(Run("--jsonl -q --max-files 0 --save out a").status, 2);
}

// The filters of one message's --save select what the batch saves: every
// filter given must match, the parts left out get no saved_as and no file,
// and the cap on files counts the selected parts only.
TEST_F(MimeinfoBatch, SaveFiltersSelectThePartsAsForOneMessage) {
  Write("m.eml", Message("m"));  // part-1.txt, part-2.htm, evil.bin (named)
  struct Case {
    const char* filter;
    std::vector<std::string> saved;
  };
  const Case cases[] = {
      {"", {"part-1.txt", "part-2.htm", "evil.bin"}},
      {"--attachments-only", {"evil.bin"}},
      {"--type text/*", {"part-1.txt", "part-2.htm"}},
      {"--type TEXT/HTML", {"part-2.htm"}},  // the type in any case
      {"--name *.bin", {"evil.bin"}},        // the name as its sender wrote it
      {"--name *.BIN", {"evil.bin"}},        // in any case
      {"--type=text/* --name=*.bin", {}},    // all must match
      {"--attachments-only --max-files 1", {"evil.bin"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::string out = "out" + std::to_string(n++);
    fs::create_directory(scratch_ / out);
    const TRun r = Run("--jsonl -q --save " + out + " " + c.filter + " m.eml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(scratch_ / out / "m.eml"))
      files.push_back(entry.path().filename().string());
    std::vector<std::string> expected = c.saved;
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    std::size_t saved_as = 0;
    for (std::size_t at = r.out.find("\"saved_as\""); at != std::string::npos;
         at = r.out.find("\"saved_as\"", at + 1))
      ++saved_as;
    EXPECT_EQ(saved_as, c.saved.size()) << r.out;
    for (const std::string& name : c.saved)
      EXPECT_NE(r.out.find("\"saved_as\": \"" + out + "/m.eml/" + name + "\""), std::string::npos);
  }

  // -p makes the folder and its parents, as for one message.
  const TRun made = Run("--jsonl -q -p --save new/deep --type image/* m.eml");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(fs::is_directory(scratch_ / "new/deep/m.eml"));
  EXPECT_TRUE(fs::is_empty(scratch_ / "new/deep/m.eml"));
  EXPECT_EQ(Run("--jsonl -q --save missing/deep m.eml").status, 1) << "no -p, no folder made";

  // Without --save there is nothing for a filter to select.
  for (const char* args : {"--jsonl -q --attachments-only m.eml", "--jsonl -q --type x m.eml",
                           "--jsonl -q --name=x m.eml", "--jsonl -q -p m.eml"}) {
    const TRun r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err,
              "mimeinfo: -p, --attachments-only, --type and --name need --save\n"
              "Try 'mimeinfo --jsonl --help' for more information.\n")
        << args;
  }
}

TEST_F(MimeinfoBatch, TextGoesToTextLeavesOnly) {
  Write("m", Message("t"));
  // After the flat part's last member, or before the tree's children.
  const struct {
    const char* args;
    const char* text;
  } cases[] = {
      {"--jsonl -q --text m", "\"content_id\": null, \"text\": \"Caf\xc3\xa9 t\\r\\n\"}"},
      {"--jsonl -q --tree --text m",
       "\"decoded_size\": 9, \"text\": \"Caf\xc3\xa9 t\\r\\n\", \"children\""},
  };
  for (const auto& c : cases) {
    const std::string record = Run(c.args).out;
    std::size_t count = 0;
    for (std::size_t at = record.find("\"text\": \""); at != std::string::npos;
         at = record.find("\"text\": \"", at + 1))
      ++count;
    EXPECT_EQ(count, 2u) << c.args;
    EXPECT_NE(record.find(c.text), std::string::npos) << record;
  }
}

TEST_F(MimeinfoBatch, MessagePastThePartLimitGivesItsTreeSoFarAndAnError) {
  std::string many = "Subject: many\nContent-Type: multipart/mixed; boundary=b\n\n";
  for (int i = 0; i < 10; ++i) many += "--b\n\npart\n";
  many += "--b--\n";
  Write("many", many);
  Write("few", Message("few"));
  const TRun r = Run("--jsonl -q --max-parts 5 many few");
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("\"subject\": \"many\""), std::string::npos);
  EXPECT_NE(records[0].find("}], \"cut\": true, \"error\": \"the message has more than 5 parts\"}"),
            std::string::npos)
      << records[0];
  // The root and four of its children.
  EXPECT_NE(records[0].find("{\"index\": 4, \"section\": \"4\", \"parent\": 0, "),
            std::string::npos);
  EXPECT_EQ(records[0].find("\"index\": 5"), std::string::npos);
  EXPECT_NE(records[1].find("\"parts\""), std::string::npos);
  const std::string tree = Lines(Run("--jsonl -q --tree --max-parts 5 many").out).at(0);
  EXPECT_NE(tree.find("}, \"cut\": true, \"error\": \"the message has more than 5 parts\"}"),
            std::string::npos)
      << tree;
}

TEST_F(MimeinfoBatch, StandardInputAndOutputFile) {
  // These "From " lines carry no date, and must still separate the two messages.
  Write("box", "From x\nSubject: 1\n\nFrom y\nSubject: 2\n");
  const TRun r = RunArgs({"--jsonl", "-q", "-o", "records", "-"}, scratch_ / "box");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> records = Lines(Read("records"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[1].find("\"path\": \"-\", \"index\": 2"), std::string::npos);
}

// The walk lists d while the reader waits on the FIFO named first; the
// files of d, too large to be read ahead whole (past the 2 MiB a group of
// files read ahead keeps), are then swapped for a link to a file outside
// and for a FIFO, and only then does the reader go on.
TEST_F(MimeinfoBatch, FilesSwappedAfterTheListingAreNeitherFollowedNorWaitedOn) {
  const std::string large = Message("large") + std::string(3000000, 'x') + "\n";
  Write("secret", Message("secret"));
  Write("d/a.eml", large);
  Write("d/b.eml", large);
  ASSERT_EQ(mkfifo((dir_ + "/first").c_str(), 0600), 0);
  TRun r;
  std::thread run([&] {
    r = mimesplit::test::RunProgram(MIMEINFO_BINARY, {.args = {"--jsonl", "-q", "first", "d"},
                                                      .dir = scratch_.Path(),
                                                      .env = {{"TZ", "UTC"}, {"LC_ALL", "C"}},
                                                      .time_limit = 30});
  });
  // A writer that does not wait, so a tool that never opens the FIFO fails
  // the test instead of hanging it.
  int writer = -1;
  for (int tries = 0; writer < 0 && tries < 20000; ++tries) {
    writer = open((dir_ + "/first").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) usleep(1000);
  }
  if (writer >= 0) {
    fs::remove(fs::path(dir_) / "d/a.eml");
    fs::create_symlink("../secret", fs::path(dir_) / "d/a.eml");
    fs::remove(fs::path(dir_) / "d/b.eml");
    EXPECT_EQ(mkfifo((dir_ + "/d/b.eml").c_str(), 0600), 0);
    const std::string first = Message("first");
    EXPECT_EQ(write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    close(writer);
  }
  run.join();
  ASSERT_GE(writer, 0) << "the FIFO was never opened";
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 2u) << r.out;
  EXPECT_NE(records[0].find("\"subject\": \"first\""), std::string::npos) << records[0];
  EXPECT_EQ(records[1],
            "{\"source\": {\"path\": \"d/a.eml\", \"skipped\": \"symbolic link, not followed\"}}");
}

// A list whose first name runs 64 MiB without a separator (a sparse file,
// NUL bytes): the name is reported cut, the next one read, and memory stays
// that of a list of short names. Standard input as the list cannot also be
// an input in it.
TEST_F(MimeinfoBatch, ListNamesTooLongOrForStandardInputAreReported) {
  Write("x.eml", Message("x"));
  Write("short", "x.eml\n");
  {
    const int fd = open((dir_ + "/long").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "\nx.eml\n", 7, off_t{64} << 20), 7);
    close(fd);
  }
  auto run = [&](const std::string& list) {
    return mimesplit::test::RunProgram(MIMEINFO_BINARY,
                                       {.args = {"--jsonl", "-q", "--files-from", list},
                                        .dir = scratch_.Path(),
                                        .env = {{"TZ", "UTC"}, {"LC_ALL", "C"}},
                                        .time_limit = 30});
  };
  const TRun small = run("short");
  const TRun r = run("long");
  EXPECT_EQ(r.status, 1);
  ASSERT_LT(r.out.size(), 100000u) << "the whole name in the records";
  const std::vector<std::string> records = Lines(r.out);
  ASSERT_EQ(records.size(), 2u);
  std::string cut;
  for (int i = 0; i < 4095; ++i) cut += "\\u0000";
  EXPECT_EQ(records[0], "{\"source\": {\"path\": \"" + cut +
                            "\"}, \"error\": \"cannot read a name of more than 4095 bytes in "
                            "long\"}");
  EXPECT_EQ(records[1], Lines(small.out).at(0));
  EXPECT_LT(r.peak_mib, small.peak_mib + 8);

  const TRun from_stdin =
      mimesplit::test::RunProgram(MIMEINFO_BINARY, {.args = {"--jsonl", "-q", "--files-from", "-"},
                                                    .dir = scratch_.Path(),
                                                    .input = "-\nx.eml\n",
                                                    .env = {{"TZ", "UTC"}, {"LC_ALL", "C"}}});
  EXPECT_EQ(from_stdin.status, 1);
  const std::vector<std::string> listed = Lines(from_stdin.out);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0],
            "{\"source\": {\"path\": \"-\"}, \"error\": \"cannot read standard input as an "
            "input: it holds the list of inputs\"}");
  EXPECT_EQ(listed[1], Lines(small.out).at(0));
}

TEST_F(MimeinfoBatch, BadUsageExitsTwo) {
  for (const char* args :
       {"--jsonl", "--jsonl -j 0 x", "--jsonl --frob x", "--jsonl --null x", "--jsonl x --jobs",
        "--jsonl --max-parts none x", "--jsonl --files-from - x -"}) {
    const TRun r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err.find("Try 'mimeinfo --jsonl --help'"), std::string::npos) << args;
  }
  EXPECT_EQ(Run("--jsonl --help").status, 0);
}

TEST_F(MimeinfoBatch, ProgressLineOnATerminalIsErasedAtTheEnd) {
  std::string mbox;
  for (int i = 0; i < 20000; ++i)
    mbox += "From x Mon Jan  1 00:00:00 2024\n" + Message(std::to_string(i)) + "\n";
  Write("box", mbox);
  // Standard error on a terminal as it comes.
  const TRun run =
      mimesplit::test::RunProgram(MIMEINFO_BINARY, {.args = {"--jsonl", "-j", "1", "box"},
                                                    .dir = scratch_.Path(),
                                                    .terminal = mimesplit::test::TTerminal::kErr,
                                                    .raw_terminal = false});
  const std::string& seen = run.err;
  ASSERT_EQ(run.status, 0) << seen;
  const std::string draw = "\r\033[Kmimeinfo: ";
  ASSERT_NE(seen.find(draw), std::string::npos) << seen;
  EXPECT_NE(seen.find(" of "), std::string::npos) << "the total of a file is known";
  EXPECT_NE(seen.find(" failed"), std::string::npos);
  // Erased, then the summary on a line of its own (the terminal turns LF
  // into CR LF).
  const std::size_t summary = seen.rfind("\r\033[Kmimeinfo: 20000 messages, 0 failed, ");
  EXPECT_NE(summary, std::string::npos) << seen.substr(seen.size() > 300 ? seen.size() - 300 : 0);
  EXPECT_EQ(seen.substr(seen.size() - 2), "\r\n");
  // Not on a file unless asked, never with --quiet.
  Write("small", Message("s"));
  EXPECT_EQ(Run("--jsonl small").err.find("\033[K"), std::string::npos);
  // One worker: the run must outlast the first redraw.
  EXPECT_NE(Run("--jsonl --progress -j 1 box").err.find(draw), std::string::npos);
  EXPECT_EQ(Run("--jsonl --progress -q small").err, "");
  // A terminal that erases nothing gets the summary alone.
  const TRun dumb = mimesplit::test::RunProgram(
      MIMEINFO_BINARY, {.args = {"--jsonl", "--progress", "-j", "1", "box"},
                        .dir = scratch_.Path(),
                        .env = {{"TERM", "dumb"}}});
  EXPECT_EQ(dumb.status, 0);
  EXPECT_EQ(dumb.err.rfind("mimeinfo: 20000 messages, 0 failed, ", 0), 0u) << dumb.err;
  EXPECT_EQ(dumb.err.find('\n'), dumb.err.size() - 1) << dumb.err;
}

}  // namespace
