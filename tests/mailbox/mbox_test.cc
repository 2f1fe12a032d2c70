// The mbox splitter over files written by the tests: separators only first
// or after an empty line, mboxrd quoting undone, LF and CR LF, the empty
// mbox, a last message without a final break, and messages larger than the
// pieces the file is read in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <mimesplit/mailbox/mbox.h>

namespace mimesplit {
namespace {

struct TExpected {
  std::string bytes;
  std::string sender;
  std::string date;
  uint64_t offset;
  uint64_t size;
};

std::vector<TMboxMessage> Split(const std::string& content, std::size_t head_bytes = 0) {
  char path[] = "/tmp/mbox-test-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  platform::TPieceReader in(path);
  // The head is what the caller has read to look at the first line.
  std::string head(head_bytes, '\0');
  head.resize(in.Read(head.data(), head.size()));
  TMboxReader reader(in, head);
  std::vector<TMboxMessage> out;
  TMboxMessage message;
  while (reader.Next(&message)) out.push_back(message);
  unlink(path);
  return out;
}

TEST(Mbox, SplitsAtSeparatorLines) {
  struct TCase {
    const char* name;
    std::string mbox;
    std::vector<TExpected> messages;
  };
  const std::string f1 = "From a@example.org Mon Jan  1 00:00:00 2024\n";
  const std::string f2 = "From b@example.org Tue Jan  2 00:00:00 2024\n";
  const std::string a = "a@example.org", b = "b@example.org";
  const std::string d1 = "Mon Jan  1 00:00:00 2024", d2 = "Tue Jan  2 00:00:00 2024";
  const TCase cases[] = {
      {"empty mbox", "", {}},
      {"two messages, LF",
       f1 + "S: 1\n\nbody\n\n" + f2 + "S: 2\n\nx\n",
       {{"S: 1\n\nbody\n", a, d1, 0, f1.size() + 12}, {"S: 2\n\nx\n", b, d2, f1.size() + 12, 0}}},
      {"CR LF lines",
       "From a@example.org Mon Jan  1 00:00:00 2024\r\nS: 1\r\n\r\nbody\r\n\r\n"
       "From b@example.org Tue Jan  2 00:00:00 2024\r\nS: 2\r\n",
       {{"S: 1\r\n\r\nbody\r\n", a, d1, 0, 0}, {"S: 2\r\n", b, d2, 0, 0}}},
      {"quoted From lines lose one >",
       f1 + "S: 1\n\n>From here\n>>From there\n>From\n> From\n",
       {{"S: 1\n\nFrom here\n>From there\n>From\n> From\n", a, d1, 0, 0}}},
      {"From inside a body, not after an empty line",
       f1 + "S: 1\n\nline\nFrom me to you\n",
       {{"S: 1\n\nline\nFrom me to you\n", a, d1, 0, 0}}},
      {"last message without a final break",
       f1 + "S: 1\n\nno break",
       {{"S: 1\n\nno break", a, d1, 0, 0}}},
      {"separator without a sender", "From \nS: 1\n", {{"S: 1\n", "", "", 0, 0}}},
  };
  for (const TCase& c : cases) {
    for (std::size_t head : {std::size_t{0}, std::size_t{7}}) {
      const std::vector<TMboxMessage> got = Split(c.mbox, head);
      ASSERT_EQ(got.size(), c.messages.size()) << c.name;
      uint64_t end = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Bytes, c.messages[i].bytes) << c.name << " #" << i;
        EXPECT_EQ(got[i].Index, i + 1) << c.name;
        EXPECT_TRUE(got[i].HasEnvelope) << c.name;
        EXPECT_EQ(got[i].EnvelopeSender, c.messages[i].sender) << c.name;
        EXPECT_EQ(got[i].EnvelopeDate, c.messages[i].date) << c.name;
        // The stretches tile the file.
        EXPECT_EQ(got[i].Offset, end) << c.name << " #" << i;
        end = got[i].Offset + got[i].Size;
        if (c.messages[i].size != 0) {
          EXPECT_EQ(got[i].Size, c.messages[i].size) << c.name;
        }
      }
      EXPECT_EQ(end, got.empty() ? 0 : c.mbox.size()) << c.name;
    }
  }
}

TEST(Mbox, TextBeforeTheFirstSeparatorIsAMessageOfItsOwn) {
  const std::vector<TMboxMessage> got =
      Split("S: 0\n\nlead\n\nFrom x Mon Jan  1 00:00:00 2024\nS: 1\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].HasEnvelope);
  EXPECT_EQ(got[0].Bytes, "S: 0\n\nlead\n");
  EXPECT_EQ(got[1].Bytes, "S: 1\n");
  // Nothing but empty lines before it is no message.
  EXPECT_EQ(Split("\n\nFrom x\nS: 1\n").size(), 1u);
}

TEST(Mbox, MessagesLargerThanAPieceStayWhole) {
  // Lines and messages that cross every piece boundary of the reader.
  std::string mbox, body;
  for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + " >From\n";
  const std::string long_line(200000, 'x');
  for (int m = 0; m < 3; ++m)
    mbox += "From m Mon Jan  1 00:00:00 2024\nS: x\n\n" + body + long_line + "\n\n";
  const std::vector<TMboxMessage> got = Split(mbox);
  ASSERT_EQ(got.size(), 3u);
  for (const TMboxMessage& m : got) EXPECT_EQ(m.Bytes, "S: x\n\n" + body + long_line + "\n");
}

}  // namespace
}  // namespace mimesplit
