// The index the shards build and copy in is one FTS5 table as FTS5 would
// have built it row by row: FTS5's own integrity check passes, every kind
// of query finds the same rows, and bm25 and snippet give the same values
// (the copied column sizes and totals); with small hash tables a shard
// writes many segments and merges them into several levels, which the copy
// renumbers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <mimesplit/sqlite/internal/text_shards.h>
#include <mimesplit/sqlite/sqlite_writer.h>

namespace mimesplit::sqlite_internal {
namespace {

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
}

std::vector<std::string> Rows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    return {std::string("error: ") + sqlite3_errmsg(db)};
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += "|";
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      row += text == nullptr ? "~" : text;
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

struct TText {
  int64_t Id;
  std::string Subject, Addresses, Body;
};

// Message i: the words w(i % 11) and v(i % 13), an invoice number, and
// every 7th a word of its own; ids with gaps, as a run's ids have them
// where items were no messages.
std::vector<TText> Texts(int count) {
  std::vector<TText> texts;
  for (int i = 0; i < count; ++i) {
    TText text{3 * i + 1 + i / 100, "subject s" + std::to_string(i % 5),
               "Ann user" + std::to_string(i % 17) + "@example.org", ""};
    for (int line = 0; line < 8; ++line)
      text.Body += "w" + std::to_string((i + line) % 11) + " filler words of a line v" +
                   std::to_string((i * line) % 13) + " ";
    text.Body += "pay invoice INV-" + std::to_string(i % 50) + " now";
    if (i % 7 == 0) text.Body += " unique" + std::to_string(i) + " Grüße";
    texts.push_back(std::move(text));
  }
  return texts;
}

sqlite3* Open() {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  Exec(db, std::string("CREATE VIRTUAL TABLE message_text USING fts5(") + kTextColumns + ")");
  return db;
}

TEST(TextShards, CopiedIndexIsTheIndexFts5Builds) {
  const std::vector<TText> texts = Texts(3000);
  // The reference: FTS5 indexing row by row.
  sqlite3* reference = Open();
  Exec(reference, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reference,
                               "INSERT INTO message_text (rowid, subject, addresses, body) "
                               "VALUES (?1, ?2, ?3, ?4)",
                               -1, &insert, nullptr),
            SQLITE_OK);
  for (const TText& text : texts) {
    sqlite3_bind_int64(insert, 1, text.Id);
    sqlite3_bind_text(insert, 2, text.Subject.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, text.Addresses.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, text.Body.c_str(), -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(reference, "COMMIT");

  // The texts stored as the database's writer stores them, the index from
  // three shards whose 4 KiB hash tables make tens of segments each.
  sqlite3* copied = Open();
  Exec(copied, "BEGIN");
  ASSERT_EQ(sqlite3_prepare_v2(copied,
                               "INSERT INTO message_text_content (id, c0, c1, c2) "
                               "VALUES (?1, ?2, ?3, ?4)",
                               -1, &insert, nullptr),
            SQLITE_OK);
  {
    TTextShards shards(3, 4 << 10);
    for (const TText& text : texts) {
      sqlite3_bind_int64(insert, 1, text.Id);
      sqlite3_bind_text(insert, 2, text.Subject.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, text.Addresses.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, text.Body.c_str(), -1, SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
      shards.Add(text.Id, text.Subject, text.Addresses, text.Body);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(shards.Finish(), "");
    ASSERT_TRUE(shards.CopyInto(copied));
  }
  Exec(copied, "COMMIT");

  // FTS5 compares its index with the stored texts term by term.
  Exec(copied, "INSERT INTO message_text(message_text) VALUES('integrity-check')");
  // Segments on more than one level: the structure record (row 10) gives
  // the number of levels after its 4-byte cookie.
  EXPECT_EQ(Rows(copied,
                 "SELECT unicode(substr(block, 5, 1)) > 1, count(*) > 0 FROM "
                 "message_text_data, (SELECT 1 FROM message_text_idx LIMIT 1) WHERE id = 10"),
            std::vector<std::string>{"1|1"});
  EXPECT_EQ(Rows(copied, "SELECT count(DISTINCT segid) > 3 FROM message_text_idx"),
            std::vector<std::string>{"1"});

  // Expected from the texts: message i has w3 when some line (i + line) %
  // 11 == 3, which holds for 8 of every 11 messages.
  int with_w3 = 0, unique_seen = 0;
  for (int i = 0; i < 3000; ++i) {
    bool found = false;
    for (int line = 0; line < 8; ++line) found = found || (i + line) % 11 == 3;
    with_w3 += found;
    unique_seen += i % 7 == 0;
  }
  EXPECT_EQ(Rows(copied, "SELECT count(*) FROM message_text WHERE message_text MATCH 'w3'"),
            std::vector<std::string>{std::to_string(with_w3)});
  EXPECT_EQ(Rows(copied, "SELECT count(*) FROM message_text WHERE message_text MATCH 'grüße'"),
            std::vector<std::string>{std::to_string(unique_seen)});
  EXPECT_EQ(Rows(copied, "SELECT rowid FROM message_text WHERE message_text MATCH 'unique2996'"),
            std::vector<std::string>{std::to_string(texts[2996].Id)});

  const char* queries[] = {
      "'w3'",
      "'\"INV-42\"'",             // a phrase: positions
      "'\"invoice INV-7 now\"'",  // a phrase across tokens
      "'NEAR(pay now, 3)'",       // NEAR: positions
      "'subject:s3 AND addresses:user4'",
      "'body:uniq*'",  // a prefix
      "'w1 NOT v12'",
      "'s2 OR unique14'",
      "'{subject addresses}: s1'",
      "'nothing_like_it'",
  };
  for (const char* match : queries) {
    const std::string where = std::string(" FROM message_text WHERE message_text MATCH ") + match;
    EXPECT_EQ(Rows(copied, "SELECT rowid" + where + " ORDER BY rowid"),
              Rows(reference, "SELECT rowid" + where + " ORDER BY rowid"))
        << match;
    // bm25 reads the column sizes and the totals the copy merged.
    EXPECT_EQ(Rows(copied, "SELECT rowid, printf('%.12f', bm25(message_text))" + where +
                               " ORDER BY rank, rowid LIMIT 25"),
              Rows(reference, "SELECT rowid, printf('%.12f', bm25(message_text))" + where +
                                  " ORDER BY rank, rowid LIMIT 25"))
        << match;
    EXPECT_EQ(Rows(copied, "SELECT snippet(message_text, 2, '[', ']', '...', 6)" + where +
                               " ORDER BY rowid LIMIT 5"),
              Rows(reference, "SELECT snippet(message_text, 2, '[', ']', '...', 6)" + where +
                                  " ORDER BY rowid LIMIT 5"))
        << match;
  }
  sqlite3_close(copied);
  sqlite3_close(reference);
}

// A shard that was given nothing adds nothing: the copy of an empty index
// is an empty index that FTS5 takes rows into.
TEST(TextShards, ShardsWithoutTextsCopyAnEmptyIndex) {
  sqlite3* db = Open();
  Exec(db, "BEGIN");
  {
    TTextShards shards(4);
    shards.Add(7, "only", "one", "message text");
    ASSERT_EQ(shards.Finish(), "");
    Exec(db,
         "INSERT INTO message_text_content (id, c0, c1, c2) "
         "VALUES (7, 'only', 'one', 'message text')");
    ASSERT_TRUE(shards.CopyInto(db));
  }
  Exec(db, "COMMIT");
  Exec(db,
       "INSERT INTO message_text (rowid, subject, addresses, body) "
       "VALUES (8, 'later', '', 'message')");
  Exec(db, "INSERT INTO message_text(message_text) VALUES('integrity-check')");
  EXPECT_EQ(Rows(db,
                 "SELECT group_concat(rowid) FROM message_text WHERE message_text MATCH "
                 "'message'"),
            std::vector<std::string>{"7,8"});
  sqlite3_close(db);
}

// Shards destroyed unfinished (a run that failed before Finish) stop with
// their runs in hand, neither indexing them nor writing a last segment.
TEST(TextShards, UnfinishedShardsStop) {
  TTextShards unfinished(2);
  for (int id = 1; id < 5000; ++id) unfinished.Add(id, "never", "copied", "dropped at the end");
}

}  // namespace
}  // namespace mimesplit::sqlite_internal
