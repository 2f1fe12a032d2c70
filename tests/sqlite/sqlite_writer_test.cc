// The batch into a database: the rows of a message as the header and the
// tree give them, items that fail kept as rows, input order on any number
// of workers, the second run's rule (unchanged files skipped, changed ones
// replaced, vanished ones pruned) and the databases it refuses.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <mimesplit/codec/codec.h>
#include <mimesplit/sqlite/sqlite_writer.h>
#include <support/scratch_dir.h>
#include <support/tnef_stream.h>

namespace mimesplit {
namespace {

namespace fs = std::filesystem;
using test::TScratchDir;

// The rows of a query, each row's columns joined with "|" (NULL as "~").
std::vector<std::string> Query(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += "|";
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row += text == nullptr ? "~" : text;
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::string One(const fs::path& db, const std::string& sql) {
  const std::vector<std::string> rows = Query(db, sql);
  return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
}

struct TRun {
  std::string Error;
  uint64_t Skipped = 0;
};

TRun Batch(const fs::path& db_path, std::vector<std::string> inputs, unsigned jobs = 1,
           TSqliteOptions sqlite = TSqliteOptions(), bool threads = false, bool derived = false) {
  TRun run;
  try {
    TSqliteDatabase db(db_path.string(), sqlite);
    TBatchOptions options;
    options.Inputs = std::move(inputs);
    options.Jobs = jobs;
    options.Derived = derived;
    if (threads) options.Threads.emplace();
    WriteBatchInto(options, db);
    run.Error = RunBatch(options).FatalError;
    const std::string finish = db.Finish();
    if (run.Error.empty()) run.Error = finish;
    run.Skipped = db.SkippedItems();
  } catch (const TSqliteError& error) {
    run.Error = error.what();
  }
  return run;
}

// A reply with a text, an HTML alternative and a ZIP attached.
const char kReply[] =
    "From: \"Doe, Jane\" <Jane.Doe@Example.ORG>\n"
    "To: bob@example.net, Carol <carol@Lists.Example.COM>\n"
    "Cc: undisclosed-recipients:;\n"
    "Reply-To: <replies@example.org>\n"
    "Subject: =?UTF-8?B?w4RwZmVs?= invoice 4711\n"
    "Date: Mon, 1 Apr 2019 07:55:00 +0200\n"
    "Message-ID: <reply.1@example.org>\n"
    "In-Reply-To: <first.1@example.net> (Bob's message)\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\n"
    "\n"
    "--b1\n"
    "Content-Type: multipart/alternative; boundary=\"b2\"\n"
    "\n"
    "--b2\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Please pay invoice 4711.\n"
    "--b2\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>Please pay</p>\n"
    "--b2--\n"
    "--b1\n"
    "Content-Type: application/ZIP; name=\"files.zip\"\n"
    "Content-Disposition: Attachment; filename=\"files.zip\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "UEsDBAo=\n"
    "--b1--\n";

TEST(SqliteWriter, MessageRowsFollowTheHeaderAndTheTree) {
  TScratchDir dir("sqlite-rows");
  dir.Write("reply.eml", kReply);
  const fs::path db = dir / "a.db";
  ASSERT_EQ(Batch(db, {(dir / "reply.eml").string()}).Error, "");
  // 07:55 at +02:00 is 05:55 UTC; 2019-04-01T00:00Z is 1554076800.
  EXPECT_EQ(One(db,
                "SELECT subject, date_iso, date_utc, date_unix, message_id, in_reply_to, "
                "thread_id, thread_parent, parts, cut, error FROM messages"),
            "\xC3\x84pfel invoice 4711|2019-04-01T07:55:00+02:00|2019-04-01T05:55:00Z|"
            "1554098100|reply.1@example.org|first.1@example.net|~|~|5|0|~");
  EXPECT_EQ(Query(db,
                  "SELECT role, position, name, address, domain FROM addresses "
                  "ORDER BY position"),
            (std::vector<std::string>{"from|0|Doe, Jane|Jane.Doe@Example.ORG|example.org",
                                      "to|1|~|bob@example.net|example.net",
                                      "to|2|Carol|carol@Lists.Example.COM|lists.example.com",
                                      "reply_to|3|~|replies@example.org|example.org"}));
  EXPECT_EQ(Query(db,
                  "SELECT section, parent, depth, type, subtype, charset, disposition, "
                  "filename, is_attachment, size, sha256 FROM parts ORDER BY rowid"),
            (std::vector<std::string>{
                // Containers have no digest of their own; the leaves' are
                // Python's hashlib.sha256 of the decoded bytes.
                "0|~|0|multipart|mixed|~|~|~|0|0|~",
                "1|0|1|multipart|alternative|~|~|~|0|0|~",
                // Decoded texts end their lines with CR LF.
                "1.1|1|2|text|plain|UTF-8|~|~|0|26|"
                "4e82103faa093e2f8fd410cf2711aa6e237d3cf940b3bbd26f496d2809045cc6",
                "1.2|1|2|text|html|UTF-8|~|~|0|19|"
                "5d9b5de21fcf76299fa69a24533c2a651097478b9513551763e7119778cf03d5",
                "2|0|1|application|zip|~|attachment|files.zip|1|5|"
                "4dec01182504ab331701fe29816d0764e5e6b23f944fcfe4493a601bd30a2f1c",
            }));
  // The full text holds the plain text, not the HTML.
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text WHERE message_text MATCH 'pay'"), "1");
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text WHERE message_text MATCH 'addresses:carol'"),
            "1");
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text WHERE message_text MATCH 'body:4711'"), "1");
  EXPECT_EQ(One(db, "PRAGMA user_version"), std::to_string(kSqliteSchemaVersion));
  EXPECT_EQ(One(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL"),
            "13");
  // The planner's statistics of those indexes are gathered by the run: a
  // join of messages, addresses and parts without them took minutes on a
  // million messages.
  EXPECT_EQ(One(db,
                "SELECT count(*) FROM sqlite_stat1 WHERE idx IN ('addresses_message', "
                "'addresses_domain', 'parts_message', 'messages_date_utc')"),
            "4");

  // Without the full text, or the digests, every other row is there.
  const fs::path bare = dir / "bare.db";
  ASSERT_EQ(Batch(bare, {(dir / "reply.eml").string()}, 1,
                  TSqliteOptions{.FullText = false, .Sha256 = false})
                .Error,
            "");
  EXPECT_EQ(One(bare,
                "SELECT (SELECT count(*) FROM parts), (SELECT count(*) FROM addresses), "
                "(SELECT count(*) FROM message_text), "
                "(SELECT count(*) FROM parts WHERE sha256 IS NOT NULL)"),
            "5|4|0|0");
  EXPECT_EQ(One(db, "PRAGMA journal_mode"), "wal");
}

// Every item is a row: an input that is missing, a message with findings,
// and a part nested past the depth where sections are shortened keeps a
// parent that names a row of its message.
TEST(SqliteWriter, NothingIsLost) {
  TScratchDir dir("sqlite-lost");
  dir.Write("odd.eml",
            "Subject: odd\nDate: 31 Feb 2000 10:00:00 +0000\n"
            "Content-Type: text/plain; charset=x-no-such-set\n\nbody\n");
  std::string nested = "Subject: deep\n";
  for (int i = 0; i < 30; ++i)
    nested += "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(i) + "x\"\n\n--n" +
              std::to_string(i) + "x\n";
  nested += "Content-Type: text/plain\n\nleaf\n";
  for (int i = 29; i >= 0; --i) nested += "--n" + std::to_string(i) + "x--\n";
  dir.Write("deep.eml", nested);
  const fs::path db = dir / "a.db";
  const std::string missing = (dir / "missing.eml").string();
  ASSERT_EQ(Batch(db, {missing, (dir / "odd.eml").string(), (dir / "deep.eml").string()}).Error,
            "");
  EXPECT_EQ(Query(db, "SELECT s.path = '" + missing +
                          "', m.error IS NOT NULL, f.kind "
                          "FROM sources s JOIN messages m ON m.id = s.id "
                          "JOIN findings f ON f.message = m.id WHERE s.id = 1"),
            (std::vector<std::string>{"1|1|error"}));
  EXPECT_EQ(Query(db, "SELECT kind, section FROM findings WHERE message = 2 ORDER BY rowid"),
            (std::vector<std::string>{"no_such_date|~", "unknown_charset|0"}));
  EXPECT_EQ(One(db, "SELECT date, date_utc FROM messages WHERE id = 2"),
            "31 Feb 2000 10:00:00 +0000|~");
  EXPECT_EQ(One(db, "SELECT count(*), max(depth) FROM parts WHERE message = 3"), "31|30");
  EXPECT_EQ(One(db,
                "SELECT count(*) FROM parts c WHERE c.message = 3 AND c.depth > 0 AND NOT "
                "EXISTS (SELECT 1 FROM parts p WHERE p.message = 3 AND p.section = c.parent "
                "AND p.depth = c.depth - 1)"),
            "0");
}

TEST(SqliteWriter, RowsComeInInputOrderOnAnyNumberOfWorkers) {
  TScratchDir dir("sqlite-order");
  std::string mbox;
  for (int i = 1; i <= 300; ++i)
    mbox += "From x@y Mon Jan  1 00:00:00 2024\nSubject: n" + std::to_string(i) + "\n\nbody " +
            std::string(static_cast<std::size_t>(i % 7) * 500, 'x') + "\n\n";
  dir.Write("a.mbox", mbox);
  const std::string sql =
      "SELECT group_concat(s.id || ':' || s.mbox_index || ':' || m.subject, ',') "
      "FROM sources s JOIN messages m ON m.id = s.id";
  ASSERT_EQ(Batch(dir / "one.db", {(dir / "a.mbox").string()}, 1).Error, "");
  ASSERT_EQ(Batch(dir / "eight.db", {(dir / "a.mbox").string()}, 8).Error, "");
  const std::string one = One(dir / "one.db", sql);
  EXPECT_EQ(one.substr(0, 18), "1:1:n1,2:2:n2,3:3:");
  EXPECT_EQ(One(dir / "eight.db", sql), one);
}

TEST(SqliteWriter, SecondRunSkipsUnchangedReplacesChangedAndPrunes) {
  TScratchDir dir("sqlite-rerun");
  dir.Write("a.eml", "Subject: a\n\nA\n");
  dir.Write("b.mbox",
            "From x Mon Jan  1 00:00:00 2024\nSubject: b1\n\nB\n\n"
            "From x Mon Jan  1 00:00:00 2024\nSubject: b2\n\nB\n");
  const fs::path db = dir / "a.db";
  const std::vector<std::string> inputs = {(dir / "a.eml").string(), (dir / "b.mbox").string()};
  ASSERT_EQ(Batch(db, inputs).Error, "");
  const std::string subjects =
      "SELECT group_concat(subject, ',') FROM "
      "(SELECT subject FROM messages ORDER BY subject)";
  EXPECT_EQ(One(db, subjects), "a,b1,b2");
  TRun again = Batch(db, inputs);
  EXPECT_EQ(again.Error, "");
  EXPECT_EQ(again.Skipped, 3u);
  EXPECT_EQ(One(db, subjects), "a,b1,b2");

  // A changed file has its rows replaced, with the rows of every table.
  dir.Write("b.mbox", "From x Mon Jan  1 00:00:00 2024\nSubject: b3\n\nB\n");
  again = Batch(db, inputs);
  EXPECT_EQ(again.Skipped, 1u);
  EXPECT_EQ(One(db, subjects), "a,b3");
  EXPECT_EQ(One(db, "SELECT count(*) FROM parts"), "2");
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text"), "2");

  // A file an earlier run did not finish (no row in files) is read again.
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(handle, "DELETE FROM files WHERE path LIKE '%a.eml'", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(handle);
  again = Batch(db, inputs);
  EXPECT_EQ(again.Skipped, 1u);
  EXPECT_EQ(One(db, "SELECT count(*) FROM messages"), "2");

  fs::remove(dir / "a.eml");
  ASSERT_EQ(Batch(db, {(dir / "b.mbox").string()}, 1, TSqliteOptions{.Prune = true}).Error, "");
  EXPECT_EQ(One(db, subjects), "b3");
  EXPECT_EQ(One(db, "SELECT count(*) FROM sources"), "1");
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text"), "1");
}

// The body of the full-text table is what a reader is shown: an HTML-only
// message's text, an enclosed message's, one alternative; not a text sent
// as an attachment, nor the markup.
TEST(SqliteWriter, FullTextHoldsWhatAReaderSees) {
  TScratchDir dir("sqlite-body");
  dir.Write("html.eml",
            "Subject: one\nContent-Type: text/html\n\n<p class=\"zebra\">giraffe</p>\n");
  dir.Write("mixed.eml",
            "Subject: two\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
            "--b\nContent-Type: multipart/alternative; boundary=c\n\n"
            "--c\nContent-Type: text/plain\n\nplainword\n"
            "--c\nContent-Type: text/html\n\n<p>htmlword</p>\n--c--\n"
            "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\n"
            "attachedword\n"
            "--b\nContent-Type: message/rfc822\n\nSubject: inner\n\nenclosedword\n--b--\n");
  const fs::path db = dir / "a.db";
  ASSERT_EQ(Batch(db, {(dir / "html.eml").string(), (dir / "mixed.eml").string()}).Error, "");
  struct TCase {
    const char* Word;
    const char* Rows;
  } cases[] = {
      {"giraffe", "1"}, {"zebra", ""},        {"plainword", "2"},
      {"htmlword", ""}, {"attachedword", ""}, {"enclosedword", "2"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(One(db, std::string("SELECT coalesce(group_concat(rowid), '') FROM message_text "
                                  "WHERE message_text MATCH 'body:") +
                          c.Word + "'"),
              c.Rows)
        << c.Word;
}

// A leaf with nothing in it still has the digest of no bytes; a message
// inside a message is a container.
TEST(SqliteWriter, DigestsOfEmptyLeavesAndOfNoContainer) {
  TScratchDir dir("sqlite-digest");
  dir.Write("a.eml",
            "Subject: outer\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
            "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n\n"
            "--b\nContent-Type: message/rfc822\n\n"
            "Subject: inner\n\nx\n--b--\n");
  const fs::path db = dir / "a.db";
  ASSERT_EQ(Batch(db, {(dir / "a.eml").string()}).Error, "");
  EXPECT_EQ(Query(db, "SELECT section, type, size, sha256 FROM parts ORDER BY rowid"),
            (std::vector<std::string>{
                "0|multipart|0|~",
                "1|application|0|e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                "2|message|0|~",
                // "x" and its CR LF.
                "2.1|text|3|b35e09fa2ced9ebcad9d16336fb961146fe34bfbebc562679da85f8a314c9dca",
            }));
}

// With derived parts, each file inside a leaf is a row of parts after the
// leaf's, its parent the section it was found in (the leaf, or an embedded
// message), derived_from its reader, NULL for every MIME part; a reader's
// problem is a finding. Without them the same message has MIME rows only.
TEST(SqliteWriter, DerivedPartsAreRowsOfTheirOwn) {
  TScratchDir dir("sqlite-derived");
  const std::string tnef = test::TnefStream(test::TnefEmbeddedAttachment(
      test::TnefStream(test::TnefSubject("Inner") +
                       test::TnefFileAttachment("deep.pdf", "%PDF", "application/pdf"))));
  dir.Write("a.eml",
            "Subject: derived\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
            "--b\nContent-Type: text/plain\n\nbegin 644 cat.txt\n#0V%T\n`\nend\n"
            "begin 644 cut.bin\n#0V%T\n"
            "--b\nContent-Type: application/ms-tnef\nContent-Transfer-Encoding: base64\n\n" +
                Base64Encode(tnef) + "\n--b--\n");
  const fs::path db = dir / "a.db";
  ASSERT_EQ(Batch(db, {(dir / "a.eml").string()}, 1, {}, false, /*derived=*/true).Error, "");
  // SHA-256 of "Cat" and of "%PDF".
  const std::string cat = "48735c4fae42d1501164976afec76730b9e5fe467f680bdd8daff4bb77674045";
  const std::string pdf = "315d429b7714cedb6ad04ac31240145257692630457f3c88253c5beceac76027";
  EXPECT_EQ(Query(db, "SELECT section, derived_from FROM parts ORDER BY rowid"),
            (std::vector<std::string>{"0|~", "1|~", "1~1|uuencode", "1~2|uuencode", "2|~",
                                      "2~1|tnef", "2~1~1|tnef"}));
  EXPECT_EQ(Query(db,
                  "SELECT section, parent, depth, type, subtype, charset, disposition, filename, "
                  "is_attachment, size, sha256, saved_as FROM parts WHERE derived_from IS NOT NULL "
                  "ORDER BY rowid"),
            (std::vector<std::string>{
                "1~1|1|2|application|octet-stream|~|~|cat.txt|1|3|" + cat + "|~",
                "1~2|1|2|application|octet-stream|~|~|cut.bin|1|3|" + cat + "|~",
                "2~1|2|2|application|ms-tnef|~|~|Inner|0|0|~|~",
                "2~1~1|2~1|3|application|pdf|~|~|deep.pdf|1|4|" + pdf + "|~",
            }));
  EXPECT_EQ(Query(db, "SELECT kind, section, substr(detail, 1, 11) FROM findings"),
            (std::vector<std::string>{"derived_problem|1~2|missing end"}));
  EXPECT_EQ(One(db, "SELECT parts FROM messages"), "3");

  const fs::path plain = dir / "plain.db";
  ASSERT_EQ(Batch(plain, {(dir / "a.eml").string()}).Error, "");
  EXPECT_EQ(Query(plain, "SELECT section, derived_from FROM parts ORDER BY rowid"),
            (std::vector<std::string>{"0|~", "1|~", "2|~"}));
  EXPECT_EQ(One(plain, "SELECT count(*) FROM findings"), "0");
}

// A run with threads fills both thread columns; a second run that skips an
// unchanged file still gives its messages the threads of the run, which a
// message of another file may have changed.
TEST(SqliteWriter, ThreadColumnsFollowTheRun) {
  TScratchDir dir("sqlite-threads");
  dir.Write("replies.mbox",
            "From x Mon Jan  1 00:00:00 2024\nMessage-ID: <a@x>\nIn-Reply-To: <root@x>\n"
            "Subject: Re: plan\n\nA\n\n"
            "From x Mon Jan  1 00:00:00 2024\nMessage-ID: <b@x>\nIn-Reply-To: <a@x>\n"
            "References: <root@x> <a@x>\nSubject: Re: plan\n\nB\n\n"
            "From x Mon Jan  1 00:00:00 2024\nMessage-ID: <u@x>\nSubject: other\n\nU\n");
  dir.Write("root.eml", "Message-ID: <root@x>\nSubject: plan\n\nR\n");
  const std::string replies = (dir / "replies.mbox").string(), root = (dir / "root.eml").string();
  const std::string sql =
      "SELECT message_id, thread_id, thread_parent FROM messages ORDER BY message_id";
  const std::vector<std::string> whole = {"a@x|root@x|root@x", "b@x|root@x|a@x", "root@x|root@x|~",
                                          "u@x|u@x|~"};
  const fs::path fresh = dir / "fresh.db";
  ASSERT_EQ(Batch(fresh, {root, replies}, 4, {}, /*threads=*/true).Error, "");
  EXPECT_EQ(Query(fresh, sql), whole);

  // The replies alone first, then with the message they answer.
  const fs::path db = dir / "a.db";
  ASSERT_EQ(Batch(db, {replies}, 1, {}, /*threads=*/true).Error, "");
  const TRun again = Batch(db, {root, replies}, 1, {}, /*threads=*/true);
  EXPECT_EQ(again.Error, "");
  EXPECT_EQ(again.Skipped, 3u);
  EXPECT_EQ(Query(db, sql), whole);
}

TEST(SqliteWriter, RefusesDatabasesItDidNotWrite) {
  TScratchDir dir("sqlite-refuse");
  dir.Write("a.eml", "Subject: a\n\nA\n");
  const std::string input = (dir / "a.eml").string();
  struct TCase {
    const char* Name;
    const char* Setup;
    const char* Error;
  } cases[] = {
      {"other.db", "CREATE TABLE t (x)", "holds tables of its own"},
      {"newer.db", "PRAGMA user_version = 99", "schema version 99, not 3"},
      // The first schema had no thread columns and no digests.
      {"older.db", "CREATE TABLE files (path TEXT); PRAGMA user_version = 1",
       "schema version 1, not 3"},
      // The second had no column for where a derived part comes from.
      {"second.db", "CREATE TABLE files (path TEXT); PRAGMA user_version = 2",
       "schema version 2, not 3 (an older one"},
  };
  for (const TCase& c : cases) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open((dir / c.Name).c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, c.Setup, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
    EXPECT_NE(Batch(dir / c.Name, {input}).Error.find(c.Error), std::string::npos) << c.Name;
  }
  dir.Write("text.db", "not a database at all, but long enough to have a header of sorts....");
  EXPECT_NE(Batch(dir / "text.db", {input}).Error, "");
  EXPECT_EQ(dir.Read("text.db"),
            "not a database at all, but long enough to have a header of sorts....");
}

// FTS5's check of its index against the stored texts; "" when it passes.
std::string TextIndexError(const fs::path& db_path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  std::string message;
  if (sqlite3_exec(db, "INSERT INTO message_text(message_text) VALUES('integrity-check')", nullptr,
                   nullptr, &error) != SQLITE_OK)
    message = error != nullptr ? error : "failed";
  sqlite3_free(error);
  sqlite3_close(db);
  return message;
}

// count messages in an mbox; message i has the word w(i % 7) and the
// subject s(i % 3).
std::string Mbox(int count, std::string_view tag) {
  std::string mbox;
  for (int i = 0; i < count; ++i)
    mbox += "From x Mon Jan  1 00:00:00 2024\nFrom: u" + std::to_string(i % 5) +
            "@example.org\nSubject: s" + std::to_string(i % 3) + " " + std::string(tag) +
            "\n\nsome words w" + std::to_string(i % 7) + " and the invoice INV-" +
            std::to_string(i % 40) + " of " + std::string(tag) + "\n\n";
  return mbox;
}

// The index of a new database built by threads of its own is the one the
// writer's thread builds row by row; a second run that replaces a file
// updates it in place, row by row.
TEST(SqliteWriter, TextThreadsBuildTheSameIndex) {
  TScratchDir dir("sqlite-text-threads");
  dir.Write("a.mbox", Mbox(700, "first"));
  dir.Write("b.mbox", Mbox(300, "second"));
  const std::vector<std::string> inputs = {(dir / "a.mbox").string(), (dir / "b.mbox").string()};
  const fs::path one = dir / "one.db", shards = dir / "shards.db";
  ASSERT_EQ(Batch(one, inputs, 2).Error, "");
  ASSERT_EQ(Batch(shards, inputs, 2, TSqliteOptions{.TextThreads = 3}).Error, "");
  EXPECT_EQ(TextIndexError(shards), "");
  // 100 of each 700 and 300 messages have w3 (i % 7 == 3).
  EXPECT_EQ(One(shards, "SELECT count(*) FROM message_text WHERE message_text MATCH 'w3'"), "143");
  const char* queries[] = {"w3", "\"INV-12\"", "subject:s1 AND second", "addresses:u4 NOT w0",
                           "NEAR(words invoice, 4)"};
  for (const char* match : queries) {
    const std::string sql = std::string(
                                "SELECT rowid, printf('%.12f', bm25(message_text)) FROM "
                                "message_text WHERE message_text MATCH '") +
                            match + "' ORDER BY rowid";
    EXPECT_EQ(Query(shards, sql), Query(one, sql)) << match;
  }

  dir.Write("b.mbox", Mbox(50, "third"));
  for (const fs::path& db : {one, shards})
    ASSERT_EQ(Batch(db, inputs, 2, TSqliteOptions{.TextThreads = 3}).Error, "");
  EXPECT_EQ(TextIndexError(shards), "");
  EXPECT_EQ(One(shards, "SELECT count(*) FROM message_text WHERE message_text MATCH 'second'"),
            "0");
  EXPECT_EQ(One(shards, "SELECT count(*) FROM message_text WHERE message_text MATCH 'third'"),
            "50");
  const std::string all =
      "SELECT rowid, printf('%.12f', bm25(message_text)) FROM message_text "
      "WHERE message_text MATCH 'w1 OR third' ORDER BY rowid";
  EXPECT_EQ(Query(shards, all), Query(one, all));
}

// A first run that stops before its index is copied in (killed: here its
// database is closed without Finish) has committed messages whose texts are
// stored; the next run indexes them before it writes.
TEST(SqliteWriter, TextsOfAStoppedFirstRunAreIndexedByTheNext) {
  TScratchDir dir("sqlite-text-stopped");
  // More than the messages of one transaction, so some are committed.
  dir.Write("a.mbox", Mbox(static_cast<int>(kMessagesPerCommit) + 200, "first"));
  dir.Write("b.mbox", Mbox(10, "second"));
  const fs::path db = dir / "a.db";
  {
    TSqliteDatabase stopped(db.string(), TSqliteOptions{.TextThreads = 2});
    TBatchOptions options;
    options.Inputs = {(dir / "a.mbox").string()};
    options.Jobs = 2;
    WriteBatchInto(options, stopped);
    ASSERT_EQ(RunBatch(options).FatalError, "");
  }
  EXPECT_EQ(One(db, "SELECT count(*) FROM messages"), std::to_string(kMessagesPerCommit));
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text"), std::to_string(kMessagesPerCommit));

  // The next run names another file only: a.mbox's messages are found all
  // the same.
  ASSERT_EQ(Batch(db, {(dir / "b.mbox").string()}, 2, TSqliteOptions{.TextThreads = 2}).Error, "");
  EXPECT_EQ(TextIndexError(db), "");
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text WHERE message_text MATCH 'first'"),
            std::to_string(kMessagesPerCommit));
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text WHERE message_text MATCH 'second'"), "10");
}

// A file that vanished while a first run read it is pruned at its end,
// after the index was copied in: its rows go from the index too.
TEST(SqliteWriter, PruneAfterTheCopiedIndex) {
  TScratchDir dir("sqlite-text-prune");
  dir.Write("a.mbox", Mbox(30, "first"));
  dir.Write("b.mbox", Mbox(20, "second"));
  const fs::path db = dir / "a.db";
  {
    TSqliteDatabase run(db.string(), TSqliteOptions{.Prune = true, .TextThreads = 2});
    TBatchOptions options;
    options.Inputs = {(dir / "a.mbox").string(), (dir / "b.mbox").string()};
    options.Jobs = 2;
    WriteBatchInto(options, run);
    ASSERT_EQ(RunBatch(options).FatalError, "");
    fs::remove(dir / "b.mbox");
    ASSERT_EQ(run.Finish(), "");
  }
  EXPECT_EQ(TextIndexError(db), "");
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text WHERE message_text MATCH 'first'"), "30");
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text WHERE message_text MATCH 'second'"), "0");
  EXPECT_EQ(One(db, "SELECT count(*) FROM message_text"), "30");
}

}  // namespace
}  // namespace mimesplit
