// The walk over inputs: byte order of names, links reported and not
// followed (a loop of them included, or one swapped in after the listing),
// or followed when asked, entering no directory twice; FIFOs never waited
// on, trees deeper than a path can name, Maildirs with tmp/ left out, flags
// and Maildir++ subfolders, and lists of inputs by line or by NUL, however
// long their names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <mimesplit/mailbox/walk.h>
#include <support/scratch_dir.h>

namespace mimesplit {
namespace {

class Walk : public ::testing::Test {
 protected:
  void File(const std::string& name, const std::string& content = "S: x\n") {
    const std::string path = dir_ + "/" + name;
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
    TInputWalker walker([&](std::string* input, std::string*) {
      if (next == inputs.size()) return false;
      *input = inputs[next++];
      return true;
    });
    std::vector<std::string> out;
    TWalkItem item;
    while (walker.Next(&item)) {
      std::string path = item.Path;
      if (path.compare(0, dir_.size(), dir_) == 0) path = path.substr(dir_.size());
      const char* kind = item.Kind == TWalkItem::TKind::kFile          ? "file "
                         : item.Kind == TWalkItem::TKind::kSkippedLink ? "link "
                                                                       : "error ";
      out.push_back(kind + path + (item.InMaildir ? " [" + item.MaildirFlags + "]" : ""));
    }
    return out;
  }
  // Every item of a walk over input that follows links, as "path: what"
  // with the scratch directory taken out: a file as Opened reads it, else
  // the kind and its sentence. after, when given, runs after each item.
  std::vector<std::string> Followed(const std::string& input,
                                    const std::function<void(const std::string&)>& after = {});
  std::string Relative(std::string text) const {
    for (std::size_t at; (at = text.find(dir_)) != std::string::npos;) text.erase(at, dir_.size());
    return text;
  }
  test::TScratchDir scratch_{"walk-test"};
  const std::string dir_ = scratch_.Path().string();
};

// What opening an item of a walk finds: "file CONTENT", "link", "other" or
// "error MESSAGE".
std::string Opened(const TWalkItem& item) {
  platform::TPieceReader in;
  try {
    switch (OpenWalkItem(item, &in)) {
      case platform::TEntryType::kFile: {
        std::string all(4096, '\0');
        std::size_t used = 0;
        while (std::size_t n = in.Read(all.data() + used, all.size() - used)) used += n;
        return "file " + all.substr(0, used);
      }
      case platform::TEntryType::kLink:
        return "link";
      default:
        return "other";
    }
  } catch (const std::system_error& error) {
    return "error " + error.code().message();
  }
}

std::vector<std::string> Walk::Followed(const std::string& input,
                                        const std::function<void(const std::string&)>& after) {
  bool given = false;
  TInputWalker walker(
      [&](std::string* next, std::string*) {
        if (given) return false;
        given = true;
        *next = input;
        return true;
      },
      /*follow_links=*/true);
  std::vector<std::string> out;
  TWalkItem item;
  while (walker.Next(&item)) {
    const std::string path = Relative(item.Path);
    if (after) after(path);
    std::string what;
    switch (item.Kind) {
      case TWalkItem::TKind::kFile:
        what = Opened(item);
        if (item.InMaildir) what += " [" + item.MaildirFlags + "]";
        break;
      case TWalkItem::TKind::kSkippedLink:
        what = "skipped link";
        break;
      case TWalkItem::TKind::kSkippedSeen:
        what = "skipped " + item.Error;
        break;
      case TWalkItem::TKind::kError:
        what = "error " + Relative(item.Error);
        break;
    }
    out.push_back(path + ": " + what);
  }
  return out;
}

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

// Entries swapped after their directory was listed, each just before the
// walk comes to it: a directory or a file for a link to what lies outside, a
// file for a FIFO, for a link to an endless device, for a directory, and a
// directory the walk is inside for a link. Nothing outside is read, nothing
// waits on the FIFO, and a link is reported as a listed one is.
TEST_F(Walk, EntriesSwappedAfterTheListingAreNeitherFollowedNorWaitedOn) {
  namespace fs = std::filesystem;
  File("secret/key", "KEY");
  File("secret/y", "SECRET");
  File("tree/1", "one");
  File("tree/2/in", "two");
  File("tree/3", "three");
  File("tree/4", "four");
  File("tree/5", "five");
  File("tree/6", "six");
  File("tree/7/x", "x");
  File("tree/7/y", "y");
  const fs::path tree = dir_ + "/tree";
  auto link = [&](const std::string& name, const std::string& target) {
    fs::remove_all(tree / name);
    fs::create_symlink(target, tree / name);
  };
  const std::map<std::string, std::function<void()>> after = {
      {"/tree/1",
       [&] {
         link("2", "../secret");
         link("3", "../secret/key");
         fs::remove(tree / "4");
         ASSERT_EQ(mkfifo((tree / "4").c_str(), 0600), 0);
         link("5", "/dev/zero");
         fs::remove(tree / "6");
         fs::create_directory(tree / "6");
       }},
      {"/tree/7/x",
       [&] {
         fs::rename(tree / "7", dir_ + "/moved");
         link("7", "../secret");
       }},
  };
  std::size_t next = 0;
  TInputWalker walker([&](std::string* input, std::string*) {
    if (next++ > 0) return false;
    *input = tree.string();
    return true;
  });
  std::vector<std::string> got;
  TWalkItem item;
  while (walker.Next(&item)) {
    const std::string path = item.Path.substr(dir_.size());
    got.push_back(path + ": " +
                  (item.Kind == TWalkItem::TKind::kFile          ? Opened(item)
                   : item.Kind == TWalkItem::TKind::kSkippedLink ? std::string("skipped link")
                                                                 : "error " + item.Error));
    if (const auto action = after.find(path); action != after.end()) action->second();
  }
  const std::vector<std::string> expected = {
      "/tree/1: file one",
      "/tree/2: skipped link",
      "/tree/3: link",
      "/tree/4: other",
      "/tree/5: link",
      "/tree/6: error Is a directory",
      // Read from the directory that was listed, wherever it went, never
      // through the link put in its place.
      "/tree/7/x: file x",
      "/tree/7/y: file y",
  };
  EXPECT_EQ(got, expected);
}

// Items from a thousand folders of one file each, all held at once as a
// read-ahead holds them: they keep a few dozen directories open, not a
// thousand. The rest are opened from their input a name at a time, so once
// every folder is swapped for a link to what lies outside, each item reads
// its own folder's file or meets the link, never what lies outside.
TEST_F(Walk, HeldItemsKeepFewDirectoriesOpenAndAllStayInside) {
  namespace fs = std::filesystem;
  auto open_descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  constexpr int kFolders = 1000;
  File("secret/m", "SECRET");
  for (int i = 0; i < kFolders; ++i) File("tree/" + std::to_string(i) + "/m", std::to_string(i));
  const std::size_t before = open_descriptors();
  std::size_t next = 0;
  TInputWalker walker([&](std::string* input, std::string*) {
    if (next++ > 0) return false;
    *input = dir_ + "/tree";
    return true;
  });
  std::vector<TWalkItem> items;
  for (TWalkItem item; walker.Next(&item);) items.push_back(item);
  ASSERT_EQ(items.size(), std::size_t{kFolders});
  EXPECT_LT(open_descriptors(), before + 100);
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = dir_ + "/tree/" + std::to_string(i);
    fs::rename(folder, folder + "-moved");
    fs::create_symlink("../secret", folder);
  }
  std::size_t links = 0;
  for (const TWalkItem& item : items) {
    const std::string opened = Opened(item);
    const std::string folder =
        item.Path.substr(dir_.size() + 6, item.Path.size() - dir_.size() - 8);
    if (opened == "link")
      ++links;
    else
      EXPECT_EQ(opened, "file " + folder) << item.Path;
  }
  EXPECT_GT(links, 0u) << "every item held its directory open";
}

// A tree deeper than any path the system opens: the walk lists it through
// its open directories and reads its file through the one it is in, or from
// the input a name at a time.
TEST_F(Walk, TreeDeeperThanAPathCanNameIsWalkedAndRead) {
  const std::string name(250, 'd');
  std::vector<int> fds{open(dir_.c_str(), O_RDONLY | O_DIRECTORY)};
  ASSERT_GE(fds.back(), 0);
  std::string below;
  while (below.size() <= platform::kLongestPath) {
    ASSERT_EQ(mkdirat(fds.back(), name.c_str(), 0700), 0);
    fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
    below += "/" + name;
  }
  const int file = openat(fds.back(), "m", O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(write(file, "deep", 4), 4);
  close(file);
  std::size_t next = 0;
  TInputWalker walker([&](std::string* input, std::string*) {
    if (next++ > 0) return false;
    *input = dir_;
    return true;
  });
  std::vector<std::string> got;
  TWalkItem item;
  while (walker.Next(&item)) {
    const std::string through_its_directory = Opened(item);
    item.Directory.reset();  // as an item past the directories held is
    got.push_back(item.Path.substr(dir_.size()) + ": " + through_its_directory + ", " +
                  Opened(item));
  }
  EXPECT_EQ(got, std::vector<std::string>{below + "/m: file deep, file deep"});
  // Taken down as it was made: a path to its bottom is too long to remove.
  unlinkat(fds.back(), "m", 0);
  for (std::size_t i = fds.size() - 1; i > 0; --i) {
    close(fds[i]);
    unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
  }
  close(fds[0]);
}

// A hostile tree of many levels costs a descriptor and a path a level: the
// walk goes 256 levels below its input, and a deeper folder is an error item.
TEST_F(Walk, TreeDeeperThanTheWalkGoesEndsInAnErrorItem) {
  std::string path = dir_;
  for (int level = 0; level <= 300; ++level) {
    ASSERT_EQ(mkdir(path.c_str(), 0700) == 0 || errno == EEXIST, true);
    const int file = open((path + "/m").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    close(file);
    path += "/a";
  }
  std::size_t next = 0;
  TInputWalker walker([&](std::string* input, std::string*) {
    if (next++ > 0) return false;
    *input = dir_;
    return true;
  });
  std::size_t files = 0, errors = 0;
  TWalkItem item;
  while (walker.Next(&item)) {
    if (item.Kind == TWalkItem::TKind::kFile) ++files;
    if (item.Kind == TWalkItem::TKind::kError) {
      ++errors;
      EXPECT_EQ(item.Path.size() - dir_.size(), 2u * 256) << item.Path;
      EXPECT_NE(item.Error.find("deeper than 256 levels"), std::string::npos) << item.Error;
    }
  }
  EXPECT_EQ(files, 256u);  // the input's own and those of the 255 levels below
  EXPECT_EQ(errors, 1u);
}

// Followed links add levels as directories do: a chain of 300 folders side
// by side, each linking to the next, is as deep as a tree of them and ends
// in the same error item, although no folder is entered twice.
TEST_F(Walk, FollowedLinksAreHeldToTheSameDepth) {
  for (int k = 0; k <= 300; ++k) {
    File("c" + std::to_string(k) + "/m");
    ASSERT_EQ(symlink(("../c" + std::to_string(k + 1)).c_str(),
                      (dir_ + "/c" + std::to_string(k) + "/a").c_str()),
              0);
  }
  std::size_t files = 0, errors = 0;
  for (const std::string& item : Followed(dir_ + "/c0")) {
    if (item.find(": file ") != std::string::npos) ++files;
    if (item.find(": error ") != std::string::npos) {
      ++errors;
      EXPECT_NE(item.find("deeper than 256 levels"), std::string::npos) << item;
      EXPECT_EQ(item.find(": error "), std::string("/c0").size() + 2u * 256) << item;
    }
  }
  EXPECT_EQ(files, 256u);
  EXPECT_EQ(errors, 1u);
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

// Trees of links under a walk that follows them, each walked from in/ with
// out/ beside it: what lies behind a link is read as if it stood there, a
// directory is entered once however many names lead to it, and what is no
// regular file behind a link is left out as it is without one.
TEST_F(Walk, FollowingLinksReadsWhatTheyLeadToOnce) {
  namespace fs = std::filesystem;
  struct TCase {
    const char* name;
    std::function<void()> make;  // links made under dir_, beside the files below
    std::vector<std::string> files;
    std::vector<std::string> expected;
  };
  auto link = [&](const std::string& target, const std::string& name) {
    fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
    fs::create_symlink(target, dir_ + "/" + name);
  };
  const TCase cases[] = {
      {"a link to a file, through a chain of links",
       [&] {
         link("../out/m-link", "in/a");
         link("m", "out/m-link");
       },
       {"out/m", "in/b"},
       {"/in/a: file out/m", "/in/b: file in/b"}},
      {"a link to a small directory outside the tree",
       [&] { link("../out", "in/d"); },
       {"out/x", "out/sub/y", "in/z"},
       {"/in/d/sub/y: file out/sub/y", "/in/d/x: file out/x", "/in/z: file in/z"}},
      {"a link to the input itself, and to its parent, which holds it",
       [&] {
         link(".", "in/loop");
         link("..", "in/up");
       },
       {"in/m", "top"},
       {"/in/loop: skipped symbolic link to a directory already walked", "/in/m: file in/m",
        "/in/up/in: skipped directory already walked", "/in/up/top: file top"}},
      {"a loop of links, a -> b -> a",
       [&] {
         link("b", "in/a");
         link("a", "in/b");
       },
       {},
       {"/in/a: error cannot follow /in/a: Too many levels of symbolic links",
        "/in/b: error cannot follow /in/b: Too many levels of symbolic links"}},
      {"one tree through two links and under its own name",
       [&] {
         link("../out", "in/1");
         link("../out", "in/2");
         link("3", "in/0");
       },
       {"out/m", "in/3/n"},
       {"/in/0/n: file in/3/n", "/in/1/m: file out/m",
        "/in/2: skipped symbolic link to a directory already walked",
        "/in/3: skipped directory already walked"}},
      {"a dangling link",
       [&] { link("../out/gone", "in/gone"); },
       {"in/m"},
       {"/in/gone: error cannot follow /in/gone: No such file or directory", "/in/m: file in/m"}},
      {"links to a FIFO and to devices, never opened",
       [&] {
         fs::create_directories(dir_ + "/out");
         ASSERT_EQ(mkfifo((dir_ + "/out/fifo").c_str(), 0600), 0);
         link("../out/fifo", "in/fifo");
         link("/dev/zero", "in/zero");
         link("/dev/tty", "in/tty");
       },
       {"in/m"},
       {"/in/m: file in/m"}},
      {"a Maildir of linked files, a linked tmp/ left out",
       [&] {
         link("../../out/1", "in/cur/1:2,S");
         link("../../out/2", "in/new/2");
         link("../out", "in/tmp");
         link("../out/sent", "in/.Sent");
         Dir("out/sent/new");
       },
       {"out/1", "out/2", "out/sent/cur/3:2,S", "in/new/4"},
       {"/in/.Sent/cur/3:2,S: file out/sent/cur/3:2,S [S]", "/in/cur/1:2,S: file out/1 [S]",
        "/in/new/2: file out/2 []", "/in/new/4: file in/new/4 []"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ + "/in");
    fs::remove_all(dir_ + "/out");
    fs::remove_all(dir_ + "/top");
    for (const std::string& file : c.files) File(file, file);
    c.make();
    EXPECT_EQ(Followed(dir_ + "/in"), c.expected);
  }
}

// Links changed between the walk's item and its opening: what the open
// reaches decides, told by fstat of the descriptor it got, so a FIFO put
// behind a followed link is refused unread and never waited on, and a
// directory there is an error, not a message.
TEST_F(Walk, FollowedLinksSwappedBeforeTheOpenAreTakenForWhatTheyAreThen) {
  namespace fs = std::filesystem;
  File("out/m", "M");
  File("out/n", "N");
  File("in/plain", "P");
  ASSERT_EQ(mkfifo((dir_ + "/out/fifo").c_str(), 0600), 0);
  Dir("out/dir");
  for (const char* name : {"a", "b", "c", "d"})
    fs::create_symlink("../out/m", dir_ + "/in/" + name);
  auto relink = [&](const char* name, const std::string& target) {
    fs::remove(dir_ + "/in/" + name);
    fs::create_symlink(target, dir_ + "/in/" + name);
  };
  const std::map<std::string, std::function<void()>> swaps = {
      {"/in/a", [&] { relink("a", "../out/fifo"); }},
      {"/in/b",
       [&] {
         fs::remove(dir_ + "/in/b");
         ASSERT_EQ(mkfifo((dir_ + "/in/b").c_str(), 0600), 0);
       }},
      {"/in/c", [&] { relink("c", "../out/dir"); }},
      {"/in/d", [&] { relink("d", "../out/n"); }},
      {"/in/plain", [&] { relink("plain", "../out/fifo"); }},
  };
  const std::vector<std::string> expected = {
      "/in/a: other",     "/in/b: other", "/in/c: error Is a directory",
      "/in/d: file N",  // following links, the link as it is at the open
      "/in/plain: other",
  };
  EXPECT_EQ(Followed(dir_ + "/in",
                     [&](const std::string& path) {
                       if (const auto swap = swaps.find(path); swap != swaps.end()) swap->second();
                     }),
            expected);
}

// An item whose directory the walk no longer holds is opened from its input
// a name at a time: through the links of its path when the walk followed
// them, else it meets the first link.
TEST_F(Walk, ItemsOpenedFromTheirInputFollowLinksOnlyWhenTheWalkDid) {
  File("out/sub/m", "M");
  Dir("in");
  ASSERT_EQ(symlink("../out", (dir_ + "/in/d").c_str()), 0);
  ASSERT_EQ(symlink("m", (dir_ + "/out/sub/l").c_str()), 0);
  struct {
    const char* below;
    bool follow;
    const char* expected;
  } const cases[] = {
      {"d/sub/m", true, "file M"},
      {"d/sub/l", true, "file M"},
      {"d/sub/m", false, "link"},
      {"d/sub/gone", true, "error No such file or directory"},
  };
  for (const auto& c : cases) {
    TWalkItem item;
    item.Path = dir_ + "/in/" + c.below;
    item.Listed = true;
    item.Below = dir_.size() + 4;
    item.FollowLinks = c.follow;
    EXPECT_EQ(Opened(item), c.expected) << c.below << (c.follow ? " followed" : "");
  }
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
  const std::string longest(platform::kLongestPath, 'n');
  const std::string longer = longest + "x";
  // Past several pieces of reading, with its separator in none of them.
  const std::string longer_still(300000, 'n');
  File("lines", "a\n\nb c\nlast");
  File("nuls", std::string("\0\0a\nb\0c\0", 8));
  File("long", "a\n" + longest + "\n" + longer + "\nb\n" + longer_still + "\nc\n" + longer);
  File("stdin-list", "-\n");
  const std::string too_long = "error: cannot read a name of more than " +
                               std::to_string(platform::kLongestPath) + " bytes in " + dir_ +
                               "/long";
  for (const auto& [name, null, expected] :
       {std::tuple{"lines", false, std::vector<std::string>{"a", "b c", "last"}},
        std::tuple{"nuls", true, std::vector<std::string>{"a\nb", "c"}},
        std::tuple{"long", false,
                   std::vector<std::string>{"a", longest, too_long, "b", too_long, "c", too_long}},
        // "-" is standard input only when standard input is not the list.
        std::tuple{"stdin-list", false, std::vector<std::string>{"-"}}}) {
    TInputListReader reader(dir_ + "/" + name, null);
    std::vector<std::string> got;
    std::string item, error;
    while (reader.Next(&item, &error)) got.push_back(error.empty() ? item : "error: " + error);
    EXPECT_EQ(got, expected) << name;
  }
}

}  // namespace
}  // namespace mimesplit
