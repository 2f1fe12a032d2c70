// TSqliteDatabase: the rows of the workers executed on one connection, in
// input order, with prepared statements in transactions of many messages.
#include <sqlite3.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/sqlite/internal/rows.h>
#include <mimesplit/sqlite/internal/text_shards.h>
#include <mimesplit/sqlite/sqlite_writer.h>
#include <mimesplit/text/iso_date.h>

namespace mimesplit {
namespace {

using sqlite_internal::kRoleNames;
using sqlite_internal::kTextColumns;
using sqlite_internal::TItemKind;
using sqlite_internal::TRow;
using sqlite_internal::TRowReader;

// Written once, when the database is made; docs/sqlite.md explains each
// column and the queries the indexes serve.
constexpr const char* kSchema = R"sql(
CREATE TABLE files (
  path TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL
);
CREATE TABLE sources (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  mbox_index INTEGER,
  offset INTEGER,
  size INTEGER,
  maildir_flags TEXT,
  mtime INTEGER,
  envelope_sender TEXT,
  envelope_date TEXT,
  skipped TEXT
);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY REFERENCES sources(id),
  subject TEXT,
  date TEXT,
  date_iso TEXT,
  date_utc TEXT,
  date_unix INTEGER,
  message_id TEXT,
  in_reply_to TEXT,
  thread_id TEXT,
  thread_parent TEXT,
  parts INTEGER NOT NULL,
  cut INTEGER NOT NULL,
  error TEXT
);
CREATE TABLE addresses (
  message INTEGER NOT NULL REFERENCES messages(id),
  role TEXT NOT NULL,
  position INTEGER NOT NULL,
  name TEXT,
  address TEXT,
  domain TEXT
);
CREATE TABLE parts (
  message INTEGER NOT NULL REFERENCES messages(id),
  section TEXT NOT NULL,
  parent TEXT,
  depth INTEGER NOT NULL,
  type TEXT NOT NULL,
  subtype TEXT NOT NULL,
  charset TEXT,
  disposition TEXT,
  filename TEXT,
  is_attachment INTEGER NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT,
  saved_as TEXT,
  derived_from TEXT
);
CREATE TABLE findings (
  message INTEGER NOT NULL REFERENCES messages(id),
  kind TEXT NOT NULL,
  section TEXT,
  offset INTEGER,
  detail TEXT
);
)sql";

// Made at the end of a run that began on a new database (one sorted build
// is several times faster than keeping them up to date row by row), else
// when the database is opened, so a first run that was killed gets them
// with the next.
constexpr const char* kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS sources_path ON sources(path);
CREATE INDEX IF NOT EXISTS messages_date_utc ON messages(date_utc);
CREATE INDEX IF NOT EXISTS messages_message_id ON messages(message_id);
CREATE INDEX IF NOT EXISTS messages_in_reply_to ON messages(in_reply_to);
CREATE INDEX IF NOT EXISTS messages_thread_id ON messages(thread_id);
CREATE INDEX IF NOT EXISTS addresses_message ON addresses(message);
CREATE INDEX IF NOT EXISTS addresses_domain ON addresses(domain, role);
CREATE INDEX IF NOT EXISTS addresses_address ON addresses(address, role);
CREATE INDEX IF NOT EXISTS parts_message ON parts(message);
CREATE INDEX IF NOT EXISTS parts_type ON parts(type, subtype);
CREATE INDEX IF NOT EXISTS parts_attachment_size ON parts(size) WHERE is_attachment;
CREATE INDEX IF NOT EXISTS findings_message ON findings(message);
CREATE INDEX IF NOT EXISTS findings_kind ON findings(kind);
)sql";

// The rows of the files' items, removed before a file is read again.
constexpr const char* kDeletePath[] = {
    "DELETE FROM message_text WHERE rowid IN (SELECT id FROM sources WHERE path = ?1)",
    "DELETE FROM addresses WHERE message IN (SELECT id FROM sources WHERE path = ?1)",
    "DELETE FROM parts WHERE message IN (SELECT id FROM sources WHERE path = ?1)",
    "DELETE FROM findings WHERE message IN (SELECT id FROM sources WHERE path = ?1)",
    "DELETE FROM messages WHERE id IN (SELECT id FROM sources WHERE path = ?1)",
    "DELETE FROM sources WHERE path = ?1",
    "DELETE FROM files WHERE path = ?1",
};

class TStatement {
 public:
  TStatement() = default;
  TStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      throw TSqliteError(std::string("cannot prepare a statement: ") + sqlite3_errmsg(db));
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(TStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  TStatement& operator=(TStatement&& other) noexcept {
    std::swap(db_, other.db_);
    std::swap(stmt_, other.stmt_);
    return *this;
  }

  void Text(int index, std::string_view text) {
    Check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  // NULL for an empty text.
  void TextOrNull(int index, std::string_view text) {
    if (text.empty())
      Null(index);
    else
      Text(index, text);
  }
  void Int(int index, int64_t value) { Check(sqlite3_bind_int64(stmt_, index, value)); }
  void Null(int index) { Check(sqlite3_bind_null(stmt_, index)); }

  // Steps once; true while it gives a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail();
    return false;
  }
  // Runs it to its end and makes it ready again.
  void Run() {
    while (Step()) {
    }
    Reset();
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t Column(int index) { return sqlite3_column_int64(stmt_, index); }
  std::string ColumnText(int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return text == nullptr ? std::string() : std::string(text, sqlite3_column_bytes(stmt_, index));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail();
  }
  [[noreturn]] void Fail() {
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw TSqliteError(message);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw TSqliteError(message);
  }
}

int64_t Signed(uint64_t value) {
  return value > INT64_MAX ? INT64_MAX : static_cast<int64_t>(value);
}

// The Unix time of an ISO date as IsoMailDate writes it
// ("2019-04-01T07:55:00+02:00"; "-00:00" is UTC); none for anything else.
std::optional<int64_t> UnixTime(std::string_view iso) {
  int64_t fields[8] = {};
  const char separators[] = {'-', '-', 'T', ':', ':', 0, ':', 0};
  std::size_t at = 0;
  int sign = 1;
  for (int i = 0; i < 8; ++i) {
    if (i == 6) {
      if (at >= iso.size() || (iso[at] != '+' && iso[at] != '-')) return std::nullopt;
      sign = iso[at] == '-' ? -1 : 1;
      ++at;
    }
    const char* begin = iso.data() + at;
    const auto [end, ec] = std::from_chars(begin, iso.data() + iso.size(), fields[i]);
    if (ec != std::errc() || end == begin) return std::nullopt;
    at = static_cast<std::size_t>(end - iso.data());
    if (separators[i] != 0) {
      if (at >= iso.size() || iso[at] != separators[i]) return std::nullopt;
      ++at;
    }
  }
  if (at != iso.size()) return std::nullopt;
  const int64_t offset = sign * (fields[6] * 60 + fields[7]) * 60;
  return DaysFromCivil(fields[0], fields[1], fields[2]) * 86400 + fields[3] * 3600 +
         fields[4] * 60 + fields[5] - offset;
}

std::string UtcText(int64_t unix_time) {
  int64_t days = unix_time / 86400, seconds = unix_time % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  int64_t y = 0, m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::string Domain(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string();
  std::string domain(address.substr(at + 1));
  for (char& c : domain)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return domain;
}

struct TFileStamp {
  int64_t Size = 0;
  int64_t MtimeNs = 0;
};

std::optional<TFileStamp> Stamp(const std::string& path) {
  struct stat info;
  if (path == "-" || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return TFileStamp{static_cast<int64_t>(info.st_size),
                    static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace

class TSqliteDatabase::TImpl {
 public:
  TImpl(const std::string& path, TSqliteOptions options) : options_(options), path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw TSqliteError("cannot open " + path + ": " + message);
    }
    try {
      Open();
    } catch (const TSqliteError& error) {
      statements_.clear();
      sqlite3_close(db_);
      throw TSqliteError(path + ": " + error.what());
    }
  }

  ~TImpl() {
    // Not finished: what is not committed goes (a transaction left open
    // rolls back when the connection closes).
    statements_.clear();
    sqlite3_close(db_);
  }

  std::string Write(std::string_view rows) {
    if (!error_.empty()) return error_;
    try {
      TRowReader reader(rows);
      while (!reader.AtEnd()) Execute(reader);
    } catch (const std::exception& error) {
      Fail(error.what());
    }
    return error_;
  }

  std::string Finish() {
    if (!error_.empty()) return error_;
    try {
      EndFile();
      if (shards_) {
        // The tables' indexes made while the shards index their last runs.
        Begin();
        Exec(db_, kIndexes);
        Commit();
        indexes_pending_ = false;
        CopyText();
      }
      if (options_.Prune) Prune();
      if (indexes_pending_) {
        Begin();
        Exec(db_, kIndexes);
      }
      // Statistics for the query planner: without them a join of messages,
      // addresses and parts on an archive of a million messages can take
      // minutes where it takes milliseconds with them. Reading every index
      // once costs well under a second a million messages.
      Begin();
      Exec(db_, "ANALYZE");
      Commit();
      // The log folded back into the database, so the file alone is the
      // archive to copy.
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    } catch (const std::exception& error) {
      Fail(error.what());
    }
    return error_;
  }

  uint64_t SkippedItems() const { return skipped_items_; }
  const TSqliteOptions& Options() const { return options_; }

 private:
  enum TStatementId {
    kInsertSource,
    kInsertMessage,
    kInsertAddress,
    kInsertPart,
    kInsertFinding,
    kInsertText,
    kFindFile,
    kAnySource,
    kInsertFile,
    kFileSources,
    kUpdateThread,
    kDeletePathFirst,
  };

  void Open() {
    sqlite3_busy_timeout(db_, 10000);
    int version = 0;
    {
      TStatement pragma(db_, "PRAGMA user_version");
      if (pragma.Step()) version = static_cast<int>(pragma.Column(0));
    }
    // An older schema lacks columns that every query may name: the archive
    // is built again, not patched.
    if (version != 0 && version != kSqliteSchemaVersion)
      throw TSqliteError(
          "the database has schema version " + std::to_string(version) + ", not " +
          std::to_string(kSqliteSchemaVersion) +
          (version < kSqliteSchemaVersion ? " (an older one: write a new database)" : ""));
    if (version == 0) {
      TStatement tables(db_, "SELECT count(*) FROM sqlite_schema");
      if (tables.Step() && tables.Column(0) != 0)
        throw TSqliteError("the database holds tables of its own, not an archive of mimeinfo");
    }
    // The log lets a run killed at any moment leave the last commit whole;
    // NORMAL syncs at each checkpoint, which a crash of the program (not of
    // the machine) never undoes.
    // Larger pages than the default 4 KiB: a quarter of the writes for the
    // same rows. Only a new database takes it.
    if (version == 0) Exec(db_, "PRAGMA page_size=16384");
    Exec(db_, "PRAGMA journal_mode=WAL");
    Exec(db_, "PRAGMA synchronous=NORMAL");
    if (version == 0) {
      Exec(db_, "BEGIN IMMEDIATE");
      Exec(db_, kSchema);
      Exec(db_, (std::string("CREATE VIRTUAL TABLE message_text USING fts5(") + kTextColumns + ")")
                    .c_str());
      Exec(db_, ("PRAGMA user_version=" + std::to_string(kSqliteSchemaVersion)).c_str());
      Exec(db_, "COMMIT");
      indexes_pending_ = true;
    } else {
      Exec(db_, kIndexes);
      // A first run killed before its text index was copied in left the
      // texts without it: made now from them.
      TStatement unindexed(db_,
                           "SELECT EXISTS (SELECT 1 FROM message_text_content) AND NOT EXISTS "
                           "(SELECT 1 FROM message_text_docsize)");
      if (unindexed.Step() && unindexed.Column(0) != 0)
        Exec(db_, "INSERT INTO message_text(message_text) VALUES('rebuild')");
    }
    // The indexes' pages while a batch fills them: a bound, not a need.
    Exec(db_, "PRAGMA cache_size=-65536");
    {
      TStatement any(db_, "SELECT EXISTS (SELECT 1 FROM sources)");
      fresh_ = any.Step() && any.Column(0) == 0;
    }
    // A new database's index is built by the shards, the texts stored
    // here; one that holds messages already has rows of them replaced, so
    // its index is kept up to date row by row.
    if (fresh_ && options_.FullText && options_.TextThreads > 0)
      shards_.emplace(options_.TextThreads);
    statements_.emplace_back(db_,
                             "INSERT INTO sources (path, mbox_index, offset, size, maildir_flags, "
                             "mtime, envelope_sender, envelope_date, skipped) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    statements_.emplace_back(db_,
                             "INSERT INTO messages (id, subject, date, date_iso, date_utc, "
                             "date_unix, message_id, in_reply_to, parts, cut, error, thread_id, "
                             "thread_parent) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    statements_.emplace_back(db_,
                             "INSERT INTO addresses (message, role, position, name, address, "
                             "domain) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    statements_.emplace_back(db_,
                             "INSERT INTO parts (message, section, parent, depth, type, subtype, "
                             "charset, disposition, filename, is_attachment, size, sha256, "
                             "saved_as, derived_from) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                             "?9, ?10, ?11, ?12, ?13, ?14)");
    statements_.emplace_back(db_,
                             "INSERT INTO findings (message, kind, section, offset, detail) "
                             "VALUES (?1, ?2, ?3, ?4, ?5)");
    statements_.emplace_back(db_, shards_ ? "INSERT INTO message_text_content (id, c0, c1, c2) "
                                            "VALUES (?1, ?2, ?3, ?4)"
                                          : "INSERT INTO message_text (rowid, subject, addresses, "
                                            "body) VALUES (?1, ?2, ?3, ?4)");
    statements_.emplace_back(db_, "SELECT size, mtime_ns FROM files WHERE path = ?1");
    statements_.emplace_back(db_, "SELECT EXISTS (SELECT 1 FROM sources WHERE path = ?1)");
    statements_.emplace_back(db_,
                             "INSERT OR REPLACE INTO files (path, size, mtime_ns) "
                             "VALUES (?1, ?2, ?3)");
    statements_.emplace_back(db_, "SELECT id FROM sources WHERE path = ?1 ORDER BY id");
    statements_.emplace_back(
        db_, "UPDATE messages SET thread_id = ?2, thread_parent = ?3 WHERE id = ?1");
    for (const char* sql : kDeletePath) statements_.emplace_back(db_, sql);
  }

  TStatement& Statement(int id) { return statements_[static_cast<std::size_t>(id)]; }

  void Fail(const std::string& message) {
    error_ = "cannot write the database: " + message;
    // The open transaction goes; the committed messages stay.
    if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction_ = false;
  }

  void Begin() {
    if (in_transaction_) return;
    Exec(db_, "BEGIN IMMEDIATE");
    in_transaction_ = true;
  }

  void Commit() {
    if (!in_transaction_) return;
    Exec(db_, "COMMIT");
    in_transaction_ = false;
    messages_since_commit_ = 0;
    bytes_since_commit_ = 0;
  }

  // The shards' index into the file, through a connection of its own:
  // this one's FTS5 table may hold what it read of the index before, and
  // the other's commit tells it to read again. The rows and texts are
  // committed first, so a kill while the index is copied leaves what the
  // next run's Open rebuilds.
  void CopyText() {
    Commit();
    const std::string error = shards_->Finish();
    if (!error.empty()) throw TSqliteError(error);
    sqlite3* copy = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &copy, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      const std::string message = copy != nullptr ? sqlite3_errmsg(copy) : "out of memory";
      sqlite3_close(copy);
      throw TSqliteError(message);
    }
    try {
      sqlite3_busy_timeout(copy, 10000);
      Exec(copy, "PRAGMA synchronous=NORMAL");
      Exec(copy, "PRAGMA cache_size=-65536");
      Exec(copy, "BEGIN IMMEDIATE");
      // An index of a form the copy does not know: the texts indexed
      // again here, as the next run would after a kill.
      if (!shards_->CopyInto(copy))
        Exec(copy, "INSERT INTO message_text(message_text) VALUES('rebuild')");
      Exec(copy, "COMMIT");
    } catch (const std::exception&) {
      sqlite3_close(copy);  // its open transaction rolls back
      throw;
    }
    sqlite3_close(copy);
    shards_.reset();
  }

  // The file just read is recorded whole, so a later run may skip it.
  void EndFile() {
    if (!file_stamp_ || skipping_) return;
    Begin();
    TStatement& insert = Statement(kInsertFile);
    insert.Text(1, file_);
    insert.Int(2, file_stamp_->Size);
    insert.Int(3, file_stamp_->MtimeNs);
    insert.Run();
    file_stamp_.reset();
  }

  // The first item of a file: skipped when recorded whole and unchanged;
  // else what an earlier run left of it goes.
  void StartFile(std::string_view path) {
    EndFile();
    // It reads the old file_, bound as is.
    Statement(kFileSources).Reset();
    file_.assign(path);
    file_stamp_ = Stamp(file_);
    skipping_ = false;
    if (fresh_ || file_ == "-") return;
    if (file_stamp_) {
      TStatement& find = Statement(kFindFile);
      find.Text(1, file_);
      const bool same = find.Step() && find.Column(0) == file_stamp_->Size &&
                        find.Column(1) == file_stamp_->MtimeNs;
      find.Reset();
      if (same) {
        skipping_ = true;
        // Its items, in the order they come again (the file is the same).
        Statement(kFileSources).Text(1, file_);
        return;
      }
    }
    TStatement& any = Statement(kAnySource);
    any.Text(1, file_);
    const bool present = any.Step() && any.Column(0) != 0;
    any.Reset();
    if (!present) return;
    Begin();
    for (std::size_t i = 0; i < std::size(kDeletePath); ++i) {
      TStatement& remove = Statement(kDeletePathFirst + static_cast<int>(i));
      remove.Text(1, file_);
      remove.Run();
    }
  }

  void Prune() {
    std::vector<std::string> gone;
    {
      TStatement files(db_, "SELECT path FROM files");
      while (files.Step()) {
        std::string path = files.ColumnText(0);
        if (!Stamp(path)) gone.push_back(std::move(path));
      }
    }
    Begin();
    for (const std::string& path : gone)
      for (std::size_t i = 0; i < std::size(kDeletePath); ++i) {
        TStatement& remove = Statement(kDeletePathFirst + static_cast<int>(i));
        remove.Text(1, path);
        remove.Run();
      }
  }

  // One item: a message and its rows, an error or a link not followed.
  void Execute(TRowReader& in) {
    if (in.Tag() != TRow::kItem) throw std::runtime_error("malformed database rows");
    const auto kind = static_cast<TItemKind>(in.Number());
    const std::string_view path = in.String();
    const bool path_only = in.Flag();
    const uint64_t mbox_index = in.Number();
    const uint64_t offset = in.Number();
    const uint64_t size = in.Number();
    const bool in_maildir = in.Flag();
    const std::string_view flags = in.String();
    const bool has_envelope = in.Flag();
    const std::string_view envelope_sender = in.String();
    const std::string_view envelope_date = in.String();
    const std::string_view text = in.String();
    if (path != file_ || !file_started_) {
      StartFile(path);
      file_started_ = true;
    }
    // An input that could not be read is read again next time.
    if (kind == TItemKind::kError && path_only) file_stamp_.reset();
    if (skipping_) {
      ++skipped_items_;
      TStatement& ids = Statement(kFileSources);
      const int64_t old_id = ids.Step() ? ids.Column(0) : 0;
      if (kind == TItemKind::kMessage) SkipMessage(in, old_id);
      return;
    }
    Begin();
    TStatement& source = Statement(kInsertSource);
    source.Text(1, path);
    if (mbox_index > 0)
      source.Int(2, Signed(mbox_index));
    else
      source.Null(2);
    source.Int(3, Signed(offset));
    source.Int(4, Signed(size));
    if (in_maildir)
      source.Text(5, flags);
    else
      source.Null(5);
    if (file_stamp_)
      source.Int(6, file_stamp_->MtimeNs / 1000000000);
    else
      source.Null(6);
    if (has_envelope) {
      source.Text(7, envelope_sender);
      source.Text(8, envelope_date);
    }
    if (kind == TItemKind::kSkipped) source.Text(9, text);
    source.Run();
    const int64_t id = sqlite3_last_insert_rowid(db_);
    bytes_since_commit_ += path.size() + 64;
    switch (kind) {
      case TItemKind::kMessage:
        Message(in, id);
        break;
      case TItemKind::kError: {
        // A message that could not be read is a message all the same, with
        // its error.
        TStatement& message = Statement(kInsertMessage);
        message.Int(1, id);
        message.Int(9, 0);
        message.Int(10, 0);
        message.Text(11, text);
        message.Run();
        InsertFinding(id, "error", std::nullopt, std::nullopt, text);
        break;
      }
      case TItemKind::kSkipped:
        break;
    }
    if (kind != TItemKind::kSkipped) ++messages_since_commit_;
    if (messages_since_commit_ >= kMessagesPerCommit || bytes_since_commit_ >= kBytesPerCommit)
      Commit();
  }

  void InsertFinding(int64_t id, std::string_view kind, std::optional<std::string_view> section,
                     std::optional<uint64_t> offset, std::string_view detail) {
    TStatement& finding = Statement(kInsertFinding);
    finding.Int(1, id);
    finding.Text(2, kind);
    if (section) finding.Text(3, *section);
    if (offset) finding.Int(4, Signed(*offset));
    finding.Text(5, detail);
    finding.Run();
  }

  // The rows of a message, up to its end.
  void Message(TRowReader& in, int64_t id) {
    addresses_.clear();
    int64_t position = 0;
    bool part_pending = false;
    for (;;) {
      const TRow tag = in.Tag();
      if (tag == TRow::kSaved) {
        const std::string_view where = in.String();
        bytes_since_commit_ += where.size();
        if (part_pending) Statement(kInsertPart).Text(13, where);
        continue;
      }
      // A part's row waits for where it was saved.
      if (part_pending) {
        Statement(kInsertPart).Run();
        part_pending = false;
      }
      switch (tag) {
        case TRow::kAddress: {
          const auto role = static_cast<std::size_t>(in.Number());
          const std::string_view name = in.String();
          const std::string_view address = in.String();
          if (role >= std::size(kRoleNames)) throw std::runtime_error("malformed database rows");
          TStatement& row = Statement(kInsertAddress);
          row.Int(1, id);
          row.Text(2, kRoleNames[role]);
          row.Int(3, position++);
          row.TextOrNull(4, name);
          row.TextOrNull(5, address);
          const std::string domain = Domain(address);
          row.TextOrNull(6, domain);
          row.Run();
          for (std::string_view piece : {name, address}) {
            if (piece.empty()) continue;
            if (!addresses_.empty()) addresses_.push_back(' ');
            addresses_ += piece;
          }
          bytes_since_commit_ += name.size() + address.size() + 32;
          break;
        }
        case TRow::kPart: {
          TStatement& row = Statement(kInsertPart);
          row.Int(1, id);
          row.Text(2, in.String());
          const bool has_parent = in.Flag();
          const std::string_view parent = in.String();
          if (has_parent) row.Text(3, parent);
          row.Int(4, Signed(in.Number()));
          row.Text(5, in.String());
          row.Text(6, in.String());
          row.TextOrNull(7, in.String());
          row.TextOrNull(8, in.String());
          row.TextOrNull(9, in.String());
          row.Int(10, in.Flag());
          row.Int(11, Signed(in.Number()));
          row.TextOrNull(12, in.String());
          bytes_since_commit_ += 96;
          part_pending = true;
          break;
        }
        case TRow::kDerivedPart: {
          // The columns of a MIME part's row that a file has; no charset or
          // disposition.
          TStatement& row = Statement(kInsertPart);
          row.Int(1, id);
          row.Text(2, in.String());
          row.Text(3, in.String());
          row.Int(4, Signed(in.Number()));
          row.Text(5, in.String());
          row.Text(6, in.String());
          row.TextOrNull(9, in.String());
          row.Int(10, in.Flag());
          row.Int(11, Signed(in.Number()));
          row.TextOrNull(12, in.String());
          row.Text(14, in.String());
          bytes_since_commit_ += 96;
          part_pending = true;
          break;
        }
        case TRow::kFinding: {
          const std::string_view kind = in.String();
          const bool has_section = in.Flag();
          const std::string_view section = in.String();
          const bool has_offset = in.Flag();
          const uint64_t offset = in.Number();
          const std::string_view detail = in.String();
          InsertFinding(id, kind, has_section ? std::optional(section) : std::nullopt,
                        has_offset ? std::optional(offset) : std::nullopt, detail);
          break;
        }
        case TRow::kEnd:
          EndMessage(in, id);
          return;
        default:
          throw std::runtime_error("malformed database rows");
      }
    }
  }

  void EndMessage(TRowReader& in, int64_t id) {
    const std::string_view subject = in.String();
    const std::string_view date = in.String();
    const std::string_view date_iso = in.String();
    const std::string_view message_id = in.String();
    const std::string_view in_reply_to = in.String();
    const uint64_t parts = in.Number();
    const bool cut = in.Flag();
    const std::string_view error = in.String();
    in.Flag();  // threaded: a message without a thread has NULLs all the same
    const std::string_view thread_id = in.String();
    const std::string_view thread_parent = in.String();
    const std::string_view body = in.String();
    TStatement& row = Statement(kInsertMessage);
    row.Int(1, id);
    row.Text(2, subject);
    row.TextOrNull(3, date);
    row.TextOrNull(4, date_iso);
    const std::optional<int64_t> unix_time = UnixTime(date_iso);
    std::string utc;
    if (unix_time) {
      utc = UtcText(*unix_time);
      row.Text(5, utc);
      row.Int(6, *unix_time);
    }
    row.TextOrNull(7, message_id);
    row.TextOrNull(8, in_reply_to);
    row.Int(9, Signed(parts));
    row.Int(10, cut);
    row.TextOrNull(11, error);
    row.TextOrNull(12, thread_id);
    row.TextOrNull(13, thread_parent);
    row.Run();
    if (!error.empty()) InsertFinding(id, "error", std::nullopt, std::nullopt, error);
    if (!options_.FullText) return;
    TStatement& text = Statement(kInsertText);
    text.Int(1, id);
    text.Text(2, subject);
    text.Text(3, addresses_);
    text.Text(4, body);
    text.Run();
    if (shards_) shards_->Add(id, subject, addresses_, body);
    bytes_since_commit_ += subject.size() + body.size() + addresses_.size() + 128;
  }

  // Reads past the rows of a message not written (old_id, 0 for none);
  // with threads its thread columns are the run's, as every other
  // message's: a message of another file may have joined or begun its
  // thread.
  void SkipMessage(TRowReader& in, int64_t old_id) {
    for (;;) {
      switch (in.Tag()) {
        case TRow::kAddress:
          in.Number();
          in.String();
          in.String();
          break;
        case TRow::kPart:
          in.String();
          in.Flag();
          in.String();
          in.Number();
          for (int i = 0; i < 5; ++i) in.String();
          in.Flag();
          in.Number();
          in.String();
          break;
        case TRow::kSaved:
          in.String();
          break;
        case TRow::kFinding:
          in.String();
          in.Flag();
          in.String();
          in.Flag();
          in.Number();
          in.String();
          break;
        case TRow::kEnd:
          for (int i = 0; i < 5; ++i) in.String();
          in.Number();
          in.Flag();
          in.String();
          if (in.Flag() && old_id != 0) {
            const std::string_view thread_id = in.String();
            const std::string_view thread_parent = in.String();
            Begin();
            TStatement& update = Statement(kUpdateThread);
            update.Int(1, old_id);
            update.TextOrNull(2, thread_id);
            update.TextOrNull(3, thread_parent);
            update.Run();
            bytes_since_commit_ += thread_id.size() + thread_parent.size() + 32;
            if (++messages_since_commit_ >= kMessagesPerCommit) Commit();
          } else {
            in.String();
            in.String();
          }
          in.String();  // the body text
          return;
        default:
          throw std::runtime_error("malformed database rows");
      }
    }
  }

  TSqliteOptions options_;
  std::string path_;
  sqlite3* db_ = nullptr;
  std::vector<TStatement> statements_;
  std::string error_;
  bool in_transaction_ = false;
  uint64_t messages_since_commit_ = 0, bytes_since_commit_ = 0;
  // No source was in the database when it was opened: nothing to skip or
  // replace.
  bool fresh_ = false;
  bool indexes_pending_ = false;  // made at Finish
  // The file of the items being written, its stamp when it has one (a file,
  // not standard input), and whether it is skipped as unchanged.
  std::string file_;
  bool file_started_ = false;
  std::optional<TFileStamp> file_stamp_;
  bool skipping_ = false;
  uint64_t skipped_items_ = 0;
  // The text of the message being written, for the full-text table.
  std::string addresses_;
  // The index of a new database, built beside this thread (TextThreads).
  std::optional<sqlite_internal::TTextShards> shards_;
};

TSqliteDatabase::TSqliteDatabase(const std::string& path, TSqliteOptions options)
    : impl_(std::make_unique<TImpl>(path, options)) {}

TSqliteDatabase::~TSqliteDatabase() = default;

std::string TSqliteDatabase::Write(std::string_view rows) { return impl_->Write(rows); }

std::string TSqliteDatabase::Finish() { return impl_->Finish(); }

uint64_t TSqliteDatabase::SkippedItems() const { return impl_->SkippedItems(); }

const TSqliteOptions& TSqliteDatabase::Options() const { return impl_->Options(); }

void PrepareSqliteForThreads() {
  // SQLITE_MISUSE once SQLite is running: then it stays as it is.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

void WriteBatchInto(TBatchOptions& options, TSqliteDatabase& db) {
  options.MakeWriter = [sqlite = db.Options()] {
    return std::make_unique<TSqliteRowWriter>(sqlite);
  };
  options.Output = [&db](std::string_view rows) { return db.Write(rows); };
}

}  // namespace mimesplit
