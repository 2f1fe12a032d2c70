// One message's record without the pipeline: the same bytes RunBatch writes
// for the message as a file of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mimesplit/batch/batch.h>
#include <mimesplit/batch/json_lines_writer.h>
#include <mimesplit/batch/message_record.h>
#include <mimesplit/platform/files.h>
#include <support/scratch_dir.h>

namespace mimesplit {
namespace {

using test::TScratchDir;
using namespace std::string_literals;

std::string BatchRecord(const TScratchDir& dir, const std::string& bytes, bool text,
                        std::size_t part_limit) {
  dir.Write("m", bytes);
  dir.Write("out", "");
  TBatchOptions options;
  options.Inputs = {(dir / "m").string()};
  options.PartLimit = part_limit;
  options.MakeWriter = [text] {
    return std::make_unique<TJsonLinesWriter>(TJsonLinesOptions{text});
  };
  int fd = -1;
  EXPECT_FALSE(platform::OpenForWriting((dir / "out").string(), &fd));
  options.OutputFd = fd;
  EXPECT_TRUE(RunBatch(options).FatalError.empty());
  EXPECT_FALSE(platform::CloseForWriting(fd));
  return dir.Read("out");
}

std::string Nest(int depth) {
  std::string bytes;
  for (int i = 0; i < depth; ++i) bytes += "Content-Type: message/rfc822\n\n";
  return bytes + "Subject: last\n\nbody\n";
}

TEST(MessageRecord, IsTheBatchRecordOfTheMessage) {
  const std::vector<std::string> messages = {
      "Subject: plain\n\nbody\n",
      // A day that does not exist is a warning; the tree is read on.
      "Date: Mon, 31 Feb 2025 10:00:00 +0000\nContent-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: text/plain; charset=x-unknown\n\nhi\n--b\n"
      "Content-Transfer-Encoding: base64\nContent-Type: image/png\n\nAAEC\n--b--\n",
      "Subject: caf\xe9 \xff\n\nA NUL \0 ends it"s,
      // Past the part limit: the record's error, and the tree cut.
      Nest(40),
  };
  TScratchDir dir;
  for (const std::string& bytes : messages) {
    for (const bool text : {false, true}) {
      const std::string expected = BatchRecord(dir, bytes, text, 25);
      TSourceInfo source;
      source.Path = (dir / "m").string();
      source.Size = bytes.size();
      TMessageRecordOptions options;
      options.PartLimit = 25;
      TJsonLinesWriter writer(TJsonLinesOptions{text});
      std::string out = "kept:";
      AppendMessageRecord(bytes, source, options, writer, out);
      EXPECT_EQ(out, "kept:" + expected) << bytes;
    }
  }
}

}  // namespace
}  // namespace mimesplit
