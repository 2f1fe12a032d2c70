// mimeinfo --jsonl --threads end to end: the generated archive of
// tests/threading (true threads known) written as an mbox and a folder of
// message files, its records' thread keys against the true trees, the same
// bytes for any number of workers; the subject grouping; what cannot be
// read twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <support/json_bytes.h>
#include <support/scratch_dir.h>
#include <support/tool_run.h>

namespace {

namespace fs = std::filesystem;

using mimesplit::test::TJson;
using TRun = mimesplit::test::TRunResult;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

std::vector<std::string> Lines(const std::string& text) { return Split(text, '\n'); }

// "a b" as "<a> <b>".
std::string Bracketed(const std::string& ids) {
  std::string s;
  for (const std::string& id : Split(ids, ' ')) s += (s.empty() ? "<" : " <") + id + ">";
  return s;
}

struct TArchiveMessage {
  std::string Text;
  std::string ExpectedThreadId;      // empty: null
  std::string ExpectedThreadParent;  // empty: null
};

// The rows of threads.tsv as messages, and the keys their records must have:
// the thread's id as written, the parent's Message-ID.
std::vector<TArchiveMessage> Archive() {
  std::ifstream in(MIMESPLIT_SOURCE_DIR "/tests/threading/data/threads.tsv");
  std::vector<std::vector<std::string>> rows;
  std::map<std::string, std::size_t> row_of;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Split(line, '\t');
    if (f.size() != 8) continue;
    for (std::string& field : f)
      if (field == "-") field.clear();
    row_of[f[0]] = rows.size();
    rows.push_back(std::move(f));
  }
  std::vector<TArchiveMessage> messages;
  for (const std::vector<std::string>& f : rows) {
    TArchiveMessage m;
    if (!f[1].empty()) m.Text += "Message-ID: <" + f[1] + ">\n";
    if (!f[2].empty()) m.Text += "In-Reply-To: " + Bracketed(f[2]) + "\n";
    if (!f[3].empty()) m.Text += "References: " + Bracketed(f[3]) + "\n";
    m.Text += "From: " + f[0] + "@example.org\nSubject: " + f[4] + "\n\nbody of " + f[0] + "\n";
    m.ExpectedThreadId = f[7];
    if (!f[6].empty()) m.ExpectedThreadParent = rows[row_of.at(f[6])][1];
    messages.push_back(std::move(m));
  }
  return messages;
}

class MimeinfoThreads : public ::testing::Test {
 protected:
  void Write(const fs::path& name, const std::string& content) {
    const fs::path path = scratch_.Path() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  TRun Run(const std::string& args) {
    return mimesplit::test::RunProgram(
        MIMEINFO_BINARY, {.args = mimesplit::test::Words(args), .dir = scratch_.Path()});
  }
  static std::string Key(const TJson& record, const char* key) {
    const TJson& value = record.at(key);
    return value.is_null() ? std::string() : value.get<std::string>();
  }

  mimesplit::test::TScratchDir scratch_{"mimeinfo-threads"};
};

// The first half of the archive in an mbox, the rest as files of a folder:
// threads cross the inputs.
TEST_F(MimeinfoThreads, TheGeneratedArchiveGetsItsTrueThreadsForAnyNumberOfWorkers) {
  const std::vector<TArchiveMessage> archive = Archive();
  ASSERT_GT(archive.size(), 500u);
  const std::size_t half = archive.size() / 2;
  std::string mbox;
  for (std::size_t i = 0; i < half; ++i)
    mbox += "From sender@example.org Mon Jan  1 00:00:00 2024\n" + archive[i].Text + "\n";
  Write("box", mbox);
  for (std::size_t i = half; i < archive.size(); ++i) {
    // Zero-padded, so the walk's byte order of names is the archive's.
    std::string name = std::to_string(i);
    name = std::string(5 - name.size(), '0') + name + ".eml";
    Write(fs::path("dir") / name, archive[i].Text);
  }
  const TRun one = Run("--jsonl -q --threads -j 1 box dir");
  ASSERT_EQ(one.status, 0) << one.err;
  const std::vector<std::string> records = Lines(one.out);
  ASSERT_EQ(records.size(), archive.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TJson record = mimesplit::test::ParseJsonBytes(records[i]);
    EXPECT_EQ(Key(record, "thread_id"), archive[i].ExpectedThreadId) << records[i];
    EXPECT_EQ(Key(record, "thread_parent"), archive[i].ExpectedThreadParent) << records[i];
  }
  for (const char* jobs : {"4", "8"}) {
    const TRun many = Run(std::string("--jsonl -q --threads -j ") + jobs + " box dir");
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_TRUE(many.out == one.out) << "-j " << jobs << " gives other records than -j 1";
  }
  // Without --threads the records carry no thread keys, and are otherwise
  // the same.
  const TRun plain = Run("--jsonl -q -j 2 box dir");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("\"thread_id\""), std::string::npos);
  const std::vector<std::string> plain_records = Lines(plain.out);
  ASSERT_EQ(plain_records.size(), records.size());
  TJson first = mimesplit::test::ParseJsonBytes(records[0]);
  first.erase("thread_id");
  first.erase("thread_parent");
  EXPECT_EQ(first, mimesplit::test::ParseJsonBytes(plain_records[0]));
}

TEST_F(MimeinfoThreads, SubjectGroupingJoinsWhatTheIdsKeepApart) {
  Write("a.eml", "Message-ID: <a@x>\nSubject: Minutes\n\none\n");
  Write("b.eml", "Message-ID: <b@x>\nSubject: Re: [team] minutes\n\ntwo\n");
  Write("c.eml", "Subject: Other\n\nthree\n");
  struct Case {
    const char* option;
    std::vector<std::pair<std::string, std::string>> keys;  // thread_id, thread_parent
  };
  const Case cases[] = {
      {"--threads", {{"a@x", ""}, {"b@x", ""}, {"", ""}}},
      {"--threads-by-subject", {{"a@x", ""}, {"a@x", "a@x"}, {"", ""}}},
  };
  for (const Case& c : cases) {
    const TRun r = Run(std::string("--jsonl -q ") + c.option + " a.eml b.eml c.eml");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> records = Lines(r.out);
    ASSERT_EQ(records.size(), c.keys.size()) << c.option;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const TJson record = mimesplit::test::ParseJsonBytes(records[i]);
      EXPECT_EQ(Key(record, "thread_id"), c.keys[i].first) << c.option << " " << i;
      EXPECT_EQ(Key(record, "thread_parent"), c.keys[i].second) << c.option << " " << i;
    }
  }
}

// The first reading is for the ids alone: the parts are saved once, each
// message into one folder.
TEST_F(MimeinfoThreads, SavingMakesEachFolderOnce) {
  Write("box",
        "From a Mon Jan  1 00:00:00 2024\nMessage-ID: <a@x>\n\none\n\n"
        "From b Mon Jan  1 00:00:00 2024\nMessage-ID: <b@x>\nIn-Reply-To: <a@x>\n\ntwo\n");
  const TRun r = Run("--jsonl -q --threads -j 2 -p --save out box");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> folders;
  for (const fs::directory_entry& e : fs::directory_iterator(scratch_.Path() / "out"))
    folders.push_back(e.path().filename().string());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"box-1", "box-2"}));
  EXPECT_NE(r.out.find("\"thread_id\": \"a@x\", \"thread_parent\": \"a@x\""), std::string::npos)
      << r.out;
}

TEST_F(MimeinfoThreads, StandardInputCannotBeReadTwice) {
  Write("list", "a.eml\n");
  Write("a.eml", "Subject: x\n\nbody\n");
  for (const char* args : {"--jsonl --threads -", "--jsonl --threads-by-subject a.eml -",
                           "--jsonl --threads --files-from -"}) {
    const TRun r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err.find("--threads reads the inputs twice"), std::string::npos) << r.err;
  }
  const TRun listed = Run("--jsonl -q --threads --files-from list");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("\"thread_id\": null, \"thread_parent\": null"), std::string::npos);
}

}  // namespace
