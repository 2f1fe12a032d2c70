// The batch through its own interfaces: a record writer of the test's own
// and a message hook, run by the real pipeline on a pool of workers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <mimesplit/batch/batch.h>
#include <mimesplit/batch/json_lines_writer.h>
#include <mimesplit/platform/files.h>
#include <support/scratch_dir.h>

namespace mimesplit {
namespace {

using test::TScratchDir;

std::string SectionOf(const TPartPath& path) {
  if (path.empty()) return "0";
  std::string s;
  for (int32_t n : path) s += (s.empty() ? "" : ".") + std::to_string(n);
  return s;
}

// A format of a line an item, and a line a part, indented by its depth.
class TOutlineWriter final : public TRecordWriter {
 public:
  void BeginMessage(const TSourceInfo& source, std::string& out) override {
    out += "message " + source.Path + " #" + std::to_string(source.Index);
    if (source.HasEnvelope) out += " from " + source.EnvelopeSender;
    out += "\n";
  }
  void Header(const TMessageHeader& header, std::string& out) override {
    out += " subject " + header.SubjectText + "\n";
  }
  void BeginPart(const TMessagePart& part, const TPartPath& path, std::string& out) override {
    // A text's size depends on the line ends it is written with; a binary
    // body's does not.
    out += std::string(path.size() + 1, ' ') + SectionOf(path) + " " +
           std::string(MediaKindName(part.MediaKind));
    if (part.MediaKind == mkBinary) out += " " + std::to_string(part.DecodedContent.Size());
    out += "\n";
  }
  void Saved(const TMessagePart&, std::string_view where, std::string& out) override {
    out += " saved " + std::string(where) + "\n";
  }
  void EndPart(const TMessagePart&, std::string&) override {}
  void Thread(std::string_view id, std::string_view parent, std::string& out) override {
    out += " thread " + std::string(id) + " parent " + std::string(parent) + "\n";
  }
  void EndMessage(const TMessageEnd& end, std::string& out) override {
    out += " end " + std::string(end.Error) + "\n";
  }
  void Error(const TSourceInfo& source, std::string_view error, std::string& out) override {
    out += "error " + source.Path + " #" + std::to_string(source.Index) + ": " +
           std::string(error) + "\n";
  }
  void Skipped(const TSourceInfo& source, std::string_view reason, std::string& out) override {
    out += "skipped " + source.Path + ": " + std::string(reason) + "\n";
  }
};

// Runs the batch into a file of dir and gives back what was written.
std::string RunInto(TBatchOptions options, const TScratchDir& dir) {
  const std::string path = (dir / "records").string();
  int fd = -1;
  EXPECT_FALSE(platform::OpenForWriting(path, &fd));
  options.OutputFd = fd;
  const TBatchResult result = RunBatch(options);
  EXPECT_FALSE(platform::CloseForWriting(fd));
  EXPECT_EQ(result.FatalError, "");
  return test::ReadFile(path);
}

std::string Multipart(int n) {
  return "Subject: m" + std::to_string(n) +
         "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
         "Content-Type: text/plain\n\nhello\n--b\nContent-Type: application/octet-stream\n"
         "Content-Transfer-Encoding: base64\n\naGVsbG8=\n--b--\n";
}

// What the outline of Multipart(n) is: "hello" (5 bytes) and the 5 bytes
// "aGVsbG8=" stands for.
std::string MultipartOutline(const std::string& path, int index, const std::string& from) {
  return "message " + path + " #" + std::to_string(index) + (from.empty() ? "" : " from " + from) +
         "\n subject m" + std::to_string(index) + "\n 0 multipart\n  1 text\n  2 binary 5\n end \n";
}

TEST(Batch, AnotherFormatSeesEveryItemInInputOrder) {
  TScratchDir dir;
  // More messages than one batch holds, so several workers take them.
  std::string mbox;
  for (int i = 1; i <= 70; ++i)
    mbox += "From sender" + std::to_string(i) + " date\n" + Multipart(i) + "\n";
  dir.Write("box", mbox);
  std::filesystem::create_directory(dir / "folder");
  dir.Write("folder/a", Multipart(1));
  std::filesystem::create_symlink("a", dir / "folder/b");
  const std::string box = (dir / "box").string(), folder = (dir / "folder").string(),
                    missing = (dir / "missing").string();

  TBatchOptions options;
  options.Inputs = {box, folder, missing};
  options.Jobs = 4;
  options.MakeWriter = [] { return std::make_unique<TOutlineWriter>(); };
  std::mutex mutex;
  uint64_t messages = 0, failed = 0, bytes = 0;
  options.MessageDone = [&](uint64_t size, bool failure) {
    std::lock_guard<std::mutex> lock(mutex);
    ++messages;
    failed += failure;
    bytes += size;
  };
  std::string expected;
  for (int i = 1; i <= 70; ++i) expected += MultipartOutline(box, i, "sender" + std::to_string(i));
  expected += MultipartOutline(folder + "/a", 1, "");
  expected += "skipped " + folder + "/b: symbolic link, not followed\n";
  const std::string records = RunInto(options, dir);
  ASSERT_EQ(records.substr(0, expected.size()), expected);
  EXPECT_TRUE(records.substr(expected.size()).starts_with("error " + missing + " #1: "))
      << records.substr(expected.size());
  // 70 messages of the mbox, the file, the missing input; the link is none.
  EXPECT_EQ(messages, 72u);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(bytes, mbox.size() + Multipart(1).size());
}

// An mbox of several pieces of the read-ahead (512 KiB each), the messages
// cut on the reader from pieces read by the workers: the same records in
// the same order for one worker and for several.
TEST(Batch, MboxOfSeveralPiecesReadAheadGivesItsMessagesInOrder) {
  TScratchDir dir;
  std::string mbox;
  const int count = 8000;
  for (int i = 1; i <= count; ++i)
    mbox += "From sender" + std::to_string(i) + " date\n" + Multipart(i) + "\n";
  ASSERT_GT(mbox.size(), std::size_t{3} << 19);
  dir.Write("box", mbox);
  const std::string box = (dir / "box").string();
  std::string expected;
  for (int i = 1; i <= count; ++i)
    expected += MultipartOutline(box, i, "sender" + std::to_string(i));
  for (const unsigned jobs : {1u, 6u}) {
    TBatchOptions options;
    options.Inputs = {box};
    options.Jobs = jobs;
    options.MakeWriter = [] { return std::make_unique<TOutlineWriter>(); };
    EXPECT_TRUE(RunInto(options, dir) == expected) << jobs << " workers";
  }
}

// A chain of replies across two inputs, more than a batch of the window
// holds: each message's thread comes after its tree, and each message is
// told done once, though the inputs are read twice.
TEST(Batch, ThreadsAcrossInputsAndMessagesToldOnce) {
  TScratchDir dir;
  std::string mbox, expected;
  const auto message = [](int i) {
    return "Message-ID: <m" + std::to_string(i) + "@x>\n" +
           (i > 1 ? "In-Reply-To: <m" + std::to_string(i - 1) + "@x>\n" : std::string()) +
           "Subject: m" + std::to_string(i) + "\n\nbody\n";
  };
  const std::string box = (dir / "box").string(), last = (dir / "last").string();
  for (int i = 1; i <= 40; ++i) {
    mbox += "From s date\n" + message(i) + "\n";
    expected += "message " + box + " #" + std::to_string(i) + " from s\n subject m" +
                std::to_string(i) + "\n 0 text\n thread m1@x parent " +
                (i > 1 ? "m" + std::to_string(i - 1) + "@x" : "") + "\n end \n";
  }
  dir.Write("box", mbox);
  dir.Write("last", message(41));
  expected += "message " + last + " #1\n subject m41\n 0 text\n thread m1@x parent m40@x\n end \n";

  TBatchOptions options;
  options.Inputs = {box, last};
  options.Jobs = 3;
  options.Threads = TThreadOptions();
  options.MakeWriter = [] { return std::make_unique<TOutlineWriter>(); };
  std::mutex mutex;
  uint64_t messages = 0;
  options.MessageDone = [&](uint64_t, bool) {
    std::lock_guard<std::mutex> lock(mutex);
    ++messages;
  };
  EXPECT_EQ(RunInto(options, dir), expected);
  EXPECT_EQ(messages, 41u);

  // Standard input would be gone by the second reading.
  for (const bool list : {false, true}) {
    TBatchOptions refused = options;
    if (list)
      refused.FilesFrom = "-";
    else
      refused.Inputs.push_back("-");
    EXPECT_NE(RunBatch(refused).FatalError, "") << list;
  }
}

// An input that changes between the two readings: a message not the one
// first read in its place, and one past the first reading's, get no thread
// and say so; the others keep theirs.
TEST(Batch, ThreadsOfAnInputChangedBetweenTheReadings) {
  TScratchDir dir;
  const auto box = [](const std::vector<std::string>& ids) {
    std::string mbox;
    for (std::size_t i = 0; i < ids.size(); ++i)
      mbox += "From s date\nMessage-ID: <" + ids[i] + ">\n" +
              (i > 0 ? "In-Reply-To: <" + ids[0] + ">\n" : std::string()) + "\nbody\n\n";
    return mbox;
  };
  dir.Write("box", box({"a@x", "b@x", "c@x"}));
  TBatchOptions options;
  options.Inputs = {(dir / "box").string()};
  options.Jobs = 2;
  options.Threads = TThreadOptions();
  // The writers of the second reading are made as it begins.
  int made = 0;
  options.MakeWriter = [&] {
    if (++made == 3) dir.Write("box", box({"a@x", "changed@x", "c@x", "new@x"}));
    return std::make_unique<TJsonLinesWriter>();
  };
  std::vector<std::string> records;
  std::istringstream lines(RunInto(options, dir));
  for (std::string line; std::getline(lines, line);) records.push_back(line);
  ASSERT_EQ(records.size(), 4u);
  const std::string kept = "\"thread_id\": \"a@x\", \"thread_parent\": ";
  const std::string none =
      "\"thread_id\": null, \"thread_parent\": null, \"warnings\": "
      "[\"the message is not the one first read in its place; no thread is "
      "given\"]}";
  EXPECT_NE(records[0].find(kept + "null}"), std::string::npos) << records[0];
  EXPECT_TRUE(records[1].ends_with(none)) << records[1];
  EXPECT_NE(records[2].find(kept + "\"a@x\"}"), std::string::npos) << records[2];
  EXPECT_TRUE(records[3].ends_with(none)) << records[3];
}

// A hook that notes every leaf and, as saving a body does, drops its decoded
// bytes; its Open fails for the message named "refused".
class TNoteHook final : public TMessageHook {
 public:
  class TWork final : public TMessageWork {
   public:
    explicit TWork(bool refused) : refused_(refused) {}
    std::string Open() override { return refused_ ? "no room for it" : ""; }
    std::string Leaf(TMessagePart& part, const TPartPath& path) override {
      part.DecodedContent.Clear();
      ++leaves_;
      return "kept/" + SectionOf(path);
    }
    std::string Finish() override { return std::to_string(leaves_) + " kept"; }

   private:
    bool refused_;
    int leaves_ = 0;
  };
  std::unique_ptr<TMessageWork> Prepare(const TSourceInfo& source) override {
    return std::make_unique<TWork>(source.Path.ends_with("refused"));
  }
};

TEST(Batch, HookNotesLeavesWithoutTakingTheirBytesFromTheRecord) {
  TScratchDir dir;
  dir.Write("m", Multipart(1));
  dir.Write("refused", Multipart(2));
  TNoteHook hook;
  TBatchOptions options;
  options.Inputs = {(dir / "m").string(), (dir / "refused").string()};
  options.Jobs = 2;
  options.Hook = &hook;
  options.MakeWriter = [] { return std::make_unique<TOutlineWriter>(); };
  const std::string m = (dir / "m").string(), refused = (dir / "refused").string();
  EXPECT_EQ(RunInto(options, dir), "message " + m +
                                       " #1\n subject m1\n 0 multipart\n  1 text\n saved kept/1\n" +
                                       "  2 binary 5\n saved kept/2\n end 2 kept\n" + "error " +
                                       refused + " #1: no room for it\n");

  // The same in the records of --jsonl: the decoded size is the writer's
  // before the hook drops the bytes.
  options.MakeWriter = nullptr;
  options.Inputs = {m};
  const std::string records = RunInto(options, dir);
  EXPECT_NE(records.find("\"is_attachment\": true, \"size\": 5, "), std::string::npos) << records;
  EXPECT_NE(records.find("\"content_id\": null, \"saved_as\": \"kept/2\"}]"), std::string::npos)
      << records;
  EXPECT_TRUE(records.ends_with(", \"error\": \"2 kept\"}\n")) << records;
}

// A writer whose memory runs out in the middle of a message's second part.
class TFailingWriter final : public TRecordWriter {
 public:
  void BeginMessage(const TSourceInfo&, std::string& out) override { out += "begin\n"; }
  void Header(const TMessageHeader&, std::string& out) override { out += "header\n"; }
  void BeginPart(const TMessagePart& part, const TPartPath& path, std::string& out) override {
    out += "part\n";
    if (path.size() == 1 && path[0] == 2 && part.MediaKind != mkText) throw std::bad_alloc();
  }
  void Saved(const TMessagePart&, std::string_view, std::string&) override {}
  void EndPart(const TMessagePart&, std::string&) override {}
  void EndMessage(const TMessageEnd&, std::string& out) override { out += "end\n"; }
  void Error(const TSourceInfo&, std::string_view error, std::string& out) override {
    out += "error " + std::string(error) + "\n";
  }
  void Skipped(const TSourceInfo&, std::string_view, std::string&) override {}
};

TEST(Batch, MessageThatFailsMidwayLeavesOnlyItsError) {
  TScratchDir dir;
  dir.Write("plain", "Subject: one\n\nbody\n");
  dir.Write("multi", Multipart(1));
  TBatchOptions options;
  options.Inputs = {(dir / "plain").string(), (dir / "multi").string(), (dir / "plain").string()};
  options.MakeWriter = [] { return std::make_unique<TFailingWriter>(); };
  EXPECT_EQ(RunInto(options, dir),
            "begin\nheader\npart\nend\nerror out of memory\nbegin\nheader\npart\nend\n");
}

}  // namespace
}  // namespace mimesplit
