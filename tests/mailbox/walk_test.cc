// The walk over inputs: byte order of names, links reported and never
// followed (a loop of them included), Maildirs with tmp/ left out, flags
// and Maildir++ subfolders, and lists of inputs by line or by NUL.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <mimesplit/mailbox/walk.h>
#include <mimesplit/support/scratch_dir.h>

namespace mimesplit {
namespace {

// Each test lays out files, links and Maildirs in a scratch directory, sends inputs through
// TInputWalker by way of Items, and compares the flat strings that come back, order included. File
// and Dir build the tree. Items supplies the inputs one at a time through a callback and turns
// each result into its kind, its path without the scratch prefix, and its flags. The last test
// leaves the walker aside and reads input lists with TInputListReader.
class Walk : public ::testing::Test {
 protected:
  void File(const std::string& name, const std::string& content = "S: x\n") {
    const std::string path = dir_ + "/" + name;
    // Starts past the slash that joins dir_ and name, so only directories below the scratch one
    // are made: "mail/cur/x" makes mail, then mail/cur. A parent that exists already just makes
    // mkdir fail, which is ignored.
    for (std::size_t slash = path.find('/', dir_.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0700);
    std::ofstream(path) << content;
  }
  void Dir(const std::string& name) {
    File(name + "/.keep"), unlink((dir_ + "/" + name + "/.keep").c_str());
  }
  // Every item of a walk over the inputs, as "kind path [flags]" relative to
  // the scratch directory.
  std::vector<std::string> Items(std::vector<std::string> inputs) {
    std::size_t next = 0;
    TInputWalker walker([&](std::string* input) {
      if (next == inputs.size()) return false;
      *input = inputs[next++];
      return true;
    });
    std::vector<std::string> out;
    TWalkItem item;
    while (walker.Next(&item)) {
      std::string path = item.Path;
      // An input outside the scratch directory, such as "-", keeps its text as given.
      if (path.compare(0, dir_.size(), dir_) == 0) path = path.substr(dir_.size());
      const char* kind = item.Kind == TWalkItem::kFile          ? "file "
                         : item.Kind == TWalkItem::kSkippedLink ? "link "
                                                                : "error ";
      out.push_back(kind + path + (item.InMaildir ? " [" + item.MaildirFlags + "]" : ""));
    }
    return out;
  }
  test::TScratchDir scratch_{"walk-test"};
  // Initialized from scratch_, so it must stay declared after it.
  const std::string dir_ = scratch_.Path().string();
};

TEST_F(Walk, PlainDirectoriesInByteOrderWithLinksReported) {
  File("b");
  File("a/z");
  File("a/B");
  File("\xc3\xa9");  // after every ASCII name, whatever char's signedness
  File("C");
  ASSERT_EQ(symlink(".", (dir_ + "/a/loop").c_str()), 0);
  ASSERT_EQ(symlink("../b", (dir_ + "/a/tob").c_str()), 0);
  // The fifo appears nowhere in the expected list: it gives no item, not even an error.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  const std::vector<std::string> expected = {"file /C",       "file /a/B", "link /a/loop",
                                             "link /a/tob",   "file /a/z", "file /b",
                                             "file /\xc3\xa9"};
  EXPECT_EQ(Items({dir_}), expected);
}

TEST_F(Walk, MaildirsGiveCurAndNewWithFlagsAndTheirSubfolders) {
  File("mail/cur/1700000000.1.host:2,RS");
  File("mail/cur/1700000001.2.host:2,");
  File("mail/new/1700000002.3.host");
  File("mail/new/.hidden");
  File("mail/tmp/1700000003.4.host");
  File("mail/dovecot-uidlist");
  File("mail/.Sent/cur/1700000004.5.host:2,S");
  // Without this empty new/, .Sent would be passed over just as .NotAMaildir is.
  Dir("mail/.Sent/new");
  File("mail/.Sent/tmp/x");
  File("mail/.NotAMaildir/cur/y");  // no new/: not a subfolder
  ASSERT_EQ(symlink("cur", (dir_ + "/mail/.Link").c_str()), 0);
  const std::vector<std::string> expected = {
      "link /mail/.Link",
      "file /mail/.Sent/cur/1700000004.5.host:2,S [S]",
      "file /mail/cur/1700000000.1.host:2,RS [RS]",
      "file /mail/cur/1700000001.2.host:2, []",
      "file /mail/new/1700000002.3.host []",
  };
  EXPECT_EQ(Items({dir_ + "/mail"}), expected);
  // A Maildir met inside a plain walk is a Maildir too.
  File("other");
  // The five Maildir items plus "other" make six.
  EXPECT_EQ(Items({dir_}).size(), expected.size() + 1);
}

TEST_F(Walk, InputsInOrderWithFilesGivenAsThey) {
  File("d/x");
  File("f");
  const std::vector<std::string> expected = {"file /f", "file -", "file /d/x", "file /missing"};
  // A path that does not exist still comes out as a file item, not as an error.
  EXPECT_EQ(Items({dir_ + "/f", "-", dir_ + "/d", dir_ + "/missing"}), expected);
}

TEST_F(Walk, UnreadableDirectoryIsAnItem) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  File("locked/x");
  chmod((dir_ + "/locked").c_str(), 0);
  EXPECT_EQ(Items({dir_}), std::vector<std::string>{"error /locked"});
  // Gives the mode back, since the file inside cannot be removed while the directory is locked.
  chmod((dir_ + "/locked").c_str(), 0700);
}

TEST_F(Walk, InputListsByLineOrByNul) {
  File("lines", "a\n\nb c\nlast");
  // The length is given because the text holds NULs; without it the string would end after "a\nb".
  File("nuls", std::string("a\nb\0c\0", 6));
  for (const auto& [name, null, expected] :
       {std::tuple{"lines", false, std::vector<std::string>{"a", "b c", "last"}},
        std::tuple{"nuls", true, std::vector<std::string>{"a\nb", "c"}}}) {
    TInputListReader reader(dir_ + "/" + name, null);
    std::vector<std::string> got;
    std::string item;
    while (reader.Next(&item)) got.push_back(item);
    EXPECT_EQ(got, expected) << name;
  }
}

}  // namespace
}  // namespace mimesplit
