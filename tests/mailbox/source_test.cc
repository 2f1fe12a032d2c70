// The sources of a batch's messages, read as a reader of them reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <mimesplit/mailbox/source.h>
#include <support/scratch_dir.h>

namespace mimesplit {
namespace {

using TKind = TSourceItem::TKind;

// One line an item: its kind, where it came from and its bytes (unpacked) or
// text.
std::string Outline(TSource& source) {
  std::string out;
  TSourceItem item;
  while (source.Next(&item)) {
    if (item.Packed()) item.Unpack();
    const TSourceInfo& i = item.Info;
    out += item.Kind == TKind::kMessage ? "message"
           : item.Kind == TKind::kError ? "error"
                                        : "skipped";
    out += " " + std::filesystem::path(i.Path).filename().string();
    if (!i.PathOnly)
      out += " #" + std::to_string(i.Index) + " @" + std::to_string(i.Offset) + "+" +
             std::to_string(i.Size);
    if (i.HasEnvelope) out += " from " + i.EnvelopeSender;
    if (i.InMaildir) out += " flags " + i.MaildirFlags;
    out += ": " + (item.Kind == TKind::kMessage ? item.Bytes : item.Text) + "\n";
  }
  return out;
}

TWalkItem FileItem(const std::filesystem::path& path) {
  TWalkItem item;
  item.Path = path.string();
  return item;
}

TEST(Source, MboxMessagesComeUnpackedWithTheirEnvelopeAndThoseTooLargeAsErrors) {
  test::TScratchDir dir;
  // The second message spans 10 + 25 + 1 bytes, past a limit of 32.
  dir.Write("box", "From a d1\nSubject: x\n\n>From y\n\nFrom b d2\n" + std::string(24, 'z') +
                       "\n\nFrom c d3\n\nshort\n");
  TSourceOptions options;
  options.MessageLimit = 32;
  TFileSource source(FileItem(dir / "box"), options);
  EXPECT_EQ(Outline(source),
            "message box #1 @0+31 from a: Subject: x\n\nFrom y\n\n"
            "error box #2 @31+36 from b: the message has more than 32 bytes\n"
            "message box #3 @67+17 from c: \nshort\n\n");
}

TEST(Source, FileIsOneMessageUnlessItLooksLikeAnMbox) {
  test::TScratchDir dir;
  dir.Write("m", "Subject: x\n\nFrom here on\n");
  dir.Write("big", std::string(100, 'x'));
  TSourceOptions options;
  options.MessageLimit = 99;
  TFileSource message(FileItem(dir / "m"), options);
  EXPECT_EQ(Outline(message), "message m #1 @0+25: Subject: x\n\nFrom here on\n\n");
  TFileSource big(FileItem(dir / "big"), options);
  EXPECT_EQ(Outline(big), "error big #1 @0+100: the message has more than 99 bytes\n");
  TFileSource missing(FileItem(dir / "missing"), options);
  EXPECT_EQ(Outline(missing).rfind("error missing #1 @0+0: cannot read ", 0), 0u);
  // The same bytes read ahead give the same item; read as an mbox, the text
  // before the first separator is a message of its own.
  TFileSource ahead(FileItem(dir / "m"), options, std::string("Subject: x\n\nFrom here on\n"));
  EXPECT_EQ(Outline(ahead), "message m #1 @0+25: Subject: x\n\nFrom here on\n\n");
  options.ForceMbox = true;
  TFileSource forced(FileItem(dir / "m"), options);
  EXPECT_EQ(Outline(forced), "message m #1 @0+12: Subject: x\n\nmessage m #2 @12+13 from here: \n");
}

// Runs every task on a thread of its own at once, and waits by joining.
class TThreadReadAhead final : public TReadAhead {
 public:
  ~TThreadReadAhead() override {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  void Submit(std::shared_ptr<TReadAheadTask> task) override {
    threads_.emplace_back([task] { task->Work(); });
    tasks_.push_back(task);
  }
  void Await(const TReadAheadTask& task) override {
    for (std::size_t i = 0; i < tasks_.size(); ++i)
      if (tasks_[i].get() == &task && threads_[i].joinable()) threads_[i].join();
  }

 private:
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<TReadAheadTask>> tasks_;
};

TEST(Source, WalkGivesTheSameItemsWithAndWithoutReadingAhead) {
  test::TScratchDir dir;
  std::filesystem::create_directories(dir / "maildir/cur");
  std::filesystem::create_directories(dir / "maildir/new");
  std::string expected;
  // More files than one group of the read-ahead holds.
  for (int i = 10; i < 80; ++i) {
    const std::string name = "m" + std::to_string(i) + ":2,S";
    dir.Write("maildir/cur/" + name, "Subject: " + std::to_string(i) + "\n");
    expected += "message " + name + " #1 @0+12 flags S: Subject: " + std::to_string(i) + "\n\n";
  }
  dir.Write("box", "From a d\n\nFrom b d\n");
  expected += "message box #1 @0+10 from a: \nmessage box #2 @10+9 from b: \n";
  const std::vector<std::string> inputs = {(dir / "maildir").string(), (dir / "box").string(),
                                           (dir / "missing").string()};
  for (const bool ahead : {false, true}) {
    std::size_t next = 0;
    auto next_input = [&](std::string* input, std::string*) {
      if (next == inputs.size()) return false;
      *input = inputs[next++];
      return true;
    };
    TThreadReadAhead threads;
    TWalkSource source(next_input, TSourceOptions(), ahead ? &threads : nullptr, 3);
    const std::string items = Outline(source);
    EXPECT_EQ(items.substr(0, expected.size()), expected) << "ahead " << ahead;
    EXPECT_EQ(items.substr(expected.size()).rfind("error missing #1 @0+0: ", 0), 0u)
        << items.substr(expected.size());
  }
}

// An mbox read ahead is read in pieces of 512 KiB on other threads and cut
// into messages by the reader; it must give the items read in order gives:
// separators at each edge of a piece (LF and CR LF), messages across one
// piece and across several, quoted and unquoted "From " inside a message,
// and the limit met inside a piece and across pieces.
TEST(Source, MboxReadAheadGivesTheItemsOfTheMboxReadInOrder) {
  constexpr std::size_t kPiece = std::size_t{1} << 19;
  test::TScratchDir dir;
  // Lines of text up to exactly size bytes, the last line cut short; now
  // and then one starting "From " or ">From " (not more often: each is a
  // search of the rest of its message, which ThreadSanitizer checks whole).
  const auto text = [](std::size_t size) {
    std::string out;
    for (std::size_t line = 0; out.size() < size; ++line)
      out += line % 400 == 0 ? "From inside\n" : line % 400 == 1 ? ">From quoted\n" : "a line\n";
    out.resize(size);
    return out;
  };
  std::vector<std::string> names;
  std::vector<std::size_t> counts;
  for (const std::string eol : {"\n", "\r\n"}) {
    for (int shift = -5; shift <= 5; ++shift) {
      // The second message's separator begins shift bytes from the first
      // piece's end: "From " or the empty line before it across the edge.
      const std::string head = "From a d" + eol;
      const std::size_t at = kPiece + shift;
      std::string box = head + text(at - head.size() - 2 * eol.size()) + eol + eol;
      box += "From b d" + eol + text(200) + eol + eol + "From c d" + eol + "end" + eol;
      names.push_back("edge" + std::to_string(names.size()));
      counts.push_back(3);
      dir.Write(names.back(), box);
    }
  }
  // Messages of many sizes, two of them across pieces (one across three).
  std::string mixed;
  std::size_t count = 0;
  for (const std::size_t size :
       {std::size_t{70000}, std::size_t{300}, std::size_t{1200000}, std::size_t{10},
        std::size_t{600000}, std::size_t{5}, std::size_t{180000}}) {
    mixed += "From s" + std::to_string(count++) + " d\n" + text(size) + "\n\n";
  }
  names.push_back("mixed");
  counts.push_back(count);
  dir.Write("mixed", mixed);

  for (const uint64_t limit : {uint64_t{0}, uint64_t{100000}, uint64_t{700000}}) {
    TSourceOptions options;
    options.MessageLimit = limit;
    // The limit is met in the mixed mbox alone.
    for (std::size_t i = limit == 0 ? 0 : names.size() - 1; i < names.size(); ++i) {
      TFileSource in_order(FileItem(dir / names[i]), options);
      const std::string expected = Outline(in_order);
      // One line an item (the bytes hold no line that starts so).
      std::size_t items = 0;
      for (std::size_t at = 0; (at = expected.find(names[i] + " #", at)) != std::string::npos; ++at)
        ++items;
      EXPECT_EQ(items, counts[i]) << names[i];
      TThreadReadAhead threads;
      TFileSource ahead(FileItem(dir / names[i]), options, std::nullopt, &threads, 3);
      EXPECT_TRUE(Outline(ahead) == expected) << names[i] << " limit " << limit;
    }
  }
}

}  // namespace
}  // namespace mimesplit
