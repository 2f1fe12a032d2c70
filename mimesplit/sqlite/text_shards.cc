// TTextShards: the full-text index of a new database built by threads of
// their own, then copied into it segment by segment.
#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <mimesplit/sqlite/internal/rows.h>
#include <mimesplit/sqlite/internal/text_shards.h>
#include <mimesplit/sqlite/sqlite_writer.h>

namespace mimesplit::sqlite_internal {
namespace {

// A run handed to a shard: some messages' texts, ids ascending. Larger runs
// mean fewer hand-overs; two in hand per shard keep it busy.
constexpr std::size_t kRunBytes = std::size_t{1} << 20;
constexpr uint64_t kRunMessages = 256;
constexpr std::size_t kRunsInHand = 2;

// FTS5's own limits, which the copy must keep.
constexpr uint64_t kMaxSegments = 2000;
constexpr uint64_t kMaxSegmentId = 65535;
constexpr uint64_t kMaxLevels = 64;
// A segment's rows in message_text_data are numbered segid << 37 | the rest.
constexpr int kSegmentIdShift = 37;
constexpr int64_t kAveragesRow = 1;
constexpr int64_t kStructureRow = 10;

void Check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw TSqliteError(std::string("the text index: ") + sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const std::string& sql) {
  Check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
}

class TQuery {
 public:
  TQuery(sqlite3* db, const char* sql) : db_(db) {
    Check(db, sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr));
  }
  ~TQuery() { sqlite3_finalize(stmt_); }
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  bool Step() {
    const int rc = sqlite3_step(stmt_);
    Check(db_, rc);
    return rc == SQLITE_ROW;
  }
  // Runs it and makes it ready again.
  void Run() {
    while (Step()) {
    }
    sqlite3_reset(stmt_);
  }
  sqlite3_stmt* operator*() const { return stmt_; }

  void Int(int index, int64_t value) { Check(db_, sqlite3_bind_int64(stmt_, index, value)); }
  void Blob(int index, std::string_view bytes) {
    Check(db_, sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC));
  }
  void Text(int index, std::string_view text) {
    Check(db_,
          sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  int64_t ColumnInt(int index) const { return sqlite3_column_int64(stmt_, index); }
  std::string_view ColumnBlob(int index) const {
    const void* data = sqlite3_column_blob(stmt_, index);
    return data == nullptr
               ? std::string_view()
               : std::string_view(static_cast<const char*>(data),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  }
  // A value as it is stored: the terms of message_text_idx are blobs.
  sqlite3_value* ColumnValue(int index) const { return sqlite3_column_value(stmt_, index); }
  void Value(int index, sqlite3_value* value) {
    Check(db_, sqlite3_bind_value(stmt_, index, value));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// SQLite's varint, which FTS5's records use: big-endian groups of seven
// bits, a ninth byte of eight.
bool GetVarint(std::string_view bytes, std::size_t& at, uint64_t& value) {
  value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= bytes.size()) return false;
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    if (i == 8) {
      value = (value << 8) | byte;
      return true;
    }
    value = (value << 7) | (byte & 0x7Fu);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

void PutVarint(std::string& out, uint64_t value) {
  char bytes[9];
  if ((value >> 56) != 0) {
    bytes[8] = static_cast<char>(value & 0xFF);
    value >>= 8;
    for (int i = 7; i >= 0; --i) {
      bytes[i] = static_cast<char>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    out.append(bytes, 9);
    return;
  }
  int count = 0;
  do {
    bytes[count++] = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  } while (value != 0);
  bytes[0] = static_cast<char>(bytes[0] & 0x7F);
  for (int i = count - 1; i >= 0; --i) out.push_back(bytes[i]);
}

struct TSegment {
  uint64_t Id, FirstPage, LastPage;
};

struct TStructure {
  uint64_t Writes = 0;
  std::vector<std::vector<TSegment>> Levels;
};

// FTS5's structure record: a 4-byte cookie, the number of levels, of
// segments, of writes; then per level the segments of an ongoing merge,
// the number of segments and each one's id, first and last page. False for
// anything else, a merge under way included.
bool ParseStructure(std::string_view record, TStructure& out) {
  std::size_t at = 4;
  uint64_t levels = 0, segments = 0, seen = 0;
  if (record.size() < at || !GetVarint(record, at, levels) || !GetVarint(record, at, segments) ||
      !GetVarint(record, at, out.Writes) || levels > kMaxLevels || segments > kMaxSegments)
    return false;
  out.Levels.resize(levels);
  for (auto& level : out.Levels) {
    uint64_t merging = 0, count = 0;
    if (!GetVarint(record, at, merging) || !GetVarint(record, at, count) || merging != 0 ||
        count > segments - seen)
      return false;
    seen += count;
    level.resize(count);
    for (TSegment& segment : level)
      if (!GetVarint(record, at, segment.Id) || !GetVarint(record, at, segment.FirstPage) ||
          !GetVarint(record, at, segment.LastPage) || segment.Id == 0 ||
          segment.Id > kMaxSegmentId || segment.FirstPage == 0 ||
          segment.LastPage < segment.FirstPage)
        return false;
  }
  return at == record.size() && seen == segments;
}

// FTS5's averages record: the rows, then each column's tokens.
bool ParseAverages(std::string_view record, std::vector<uint64_t>& totals) {
  if (record.empty()) return true;  // a table that never had a row
  std::size_t at = 0;
  for (uint64_t& total : totals) {
    uint64_t value = 0;
    if (!GetVarint(record, at, value)) return false;
    total += value;
  }
  return at == record.size();
}

}  // namespace

struct TTextShards::TShard {
  sqlite3* Db = nullptr;
  sqlite3_stmt* Insert = nullptr;
  std::mutex Mutex;
  std::condition_variable Changed;  // a run came, one was done, or the end
  std::deque<std::string> Runs;     // the first is the one being indexed
  bool Closing = false;
  bool Abandoned = false;  // closed without Finish: no last segment wanted
  std::string Error;
  std::thread Thread;

  ~TShard() {
    sqlite3_finalize(Insert);
    sqlite3_close(Db);
  }

  void Open(std::size_t hash_bytes) {
    // A database of its own in a file SQLite unlinks as it opens it: its
    // pages may outgrow memory, and nothing is left behind.
    if (sqlite3_open_v2("", &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      throw TSqliteError(std::string("cannot make a scratch database for the text index: ") +
                         (Db != nullptr ? sqlite3_errmsg(Db) : "out of memory"));
    // Scratch: a crash loses it whole, so nothing need be journaled or
    // synced, and freed pages need no zeroing.
    Exec(Db, "PRAGMA journal_mode=OFF");
    Exec(Db, "PRAGMA synchronous=OFF");
    Exec(Db, "PRAGMA secure_delete=OFF");
    // The pages a crisis merge reads back; 16 MB took no less time.
    Exec(Db, "PRAGMA cache_size=-4096");
    // Contentless: the database stores the texts; the shard gives only
    // the index and the column sizes.
    Exec(Db, std::string("CREATE VIRTUAL TABLE message_text USING fts5(") + kTextColumns +
                 ", content='')");
    // No merge under way when the copy reads the structure: crisis merges
    // alone, which finish what they start.
    Exec(Db, "INSERT INTO message_text(message_text, rank) VALUES('automerge', 0)");
    Exec(Db, std::string("INSERT INTO message_text(message_text, rank) VALUES('hashsize', ") +
                 std::to_string(hash_bytes) + ")");
    Check(Db, sqlite3_prepare_v2(Db,
                                 "INSERT INTO message_text (rowid, subject, addresses, body) "
                                 "VALUES (?1, ?2, ?3, ?4)",
                                 -1, &Insert, nullptr));
    Exec(Db, "BEGIN");
  }

  void Index(std::string_view run) {
    TRowReader in(run);
    while (!in.AtEnd()) {
      sqlite3_bind_int64(Insert, 1, static_cast<int64_t>(in.Number()));
      for (int column = 2; column <= 4; ++column) {
        const std::string_view text = in.String();
        sqlite3_bind_text64(Insert, column, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      }
      const int rc = sqlite3_step(Insert);
      sqlite3_reset(Insert);
      Check(Db, rc);
    }
  }

  void Work() {
    std::unique_lock lock(Mutex);
    for (;;) {
      Changed.wait(lock, [this] { return !Runs.empty() || Closing; });
      if (Runs.empty()) break;
      const std::string_view run = Runs.front();
      // After an error the runs are let go: the run will not copy this
      // index.
      const bool failed = !Error.empty();
      lock.unlock();
      std::string error;
      try {
        if (!failed) Index(run);
      } catch (const std::exception& e) {
        error = e.what();
      }
      lock.lock();
      Runs.pop_front();
      if (!error.empty() && Error.empty()) Error = error;
      Changed.notify_all();
    }
    if (Error.empty() && !Abandoned) {
      lock.unlock();
      // The pending terms become the last segment.
      if (sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        lock.lock();
        Error = std::string("the text index: ") + sqlite3_errmsg(Db);
      }
    }
  }
};

TTextShards::TTextShards(unsigned count, std::size_t hash_bytes) {
  for (unsigned i = 0; i < std::max(count, 1u); ++i) {
    auto shard = std::make_unique<TShard>();
    shard->Open(hash_bytes);
    shards_.push_back(std::move(shard));
  }
  try {
    for (auto& shard : shards_) shard->Thread = std::thread([s = shard.get()] { s->Work(); });
  } catch (const std::system_error& error) {
    Stop();
    throw TSqliteError(std::string("cannot start the text index's threads: ") + error.what());
  }
}

TTextShards::~TTextShards() { Stop(); }

void TTextShards::Stop() {
  for (auto& shard : shards_) {
    {
      std::lock_guard lock(shard->Mutex);
      shard->Closing = true;
      shard->Abandoned = true;
      // What is not indexed yet is not wanted any more.
      while (shard->Runs.size() > 1) shard->Runs.pop_back();
    }
    shard->Changed.notify_all();
  }
  for (auto& shard : shards_)
    if (shard->Thread.joinable()) shard->Thread.join();
}

void TTextShards::Add(int64_t id, std::string_view subject, std::string_view addresses,
                      std::string_view body) {
  PutNumber(run_, static_cast<uint64_t>(id));
  PutString(run_, subject);
  PutString(run_, addresses);
  PutString(run_, body);
  if (++run_messages_ >= kRunMessages || run_.size() >= kRunBytes) Hand(next_);
}

void TTextShards::Hand(std::size_t index) {
  if (run_.empty()) return;
  TShard& shard = *shards_[index];
  {
    std::unique_lock lock(shard.Mutex);
    shard.Changed.wait(lock, [&shard] { return shard.Runs.size() < kRunsInHand; });
    shard.Runs.push_back(std::move(run_));
  }
  shard.Changed.notify_all();
  run_.clear();
  run_messages_ = 0;
  next_ = (next_ + 1) % shards_.size();
}

std::string TTextShards::Finish() {
  Hand(next_);
  for (auto& shard : shards_) {
    {
      std::lock_guard lock(shard->Mutex);
      shard->Closing = true;
    }
    shard->Changed.notify_all();
  }
  std::string error;
  for (auto& shard : shards_) {
    if (shard->Thread.joinable()) shard->Thread.join();
    if (error.empty()) error = shard->Error;
  }
  return error;
}

bool TTextShards::CopyInto(sqlite3* db) {
  // The segments of every shard under numbers of the database's, given in
  // shard order and each shard's own order, so every row goes in at the
  // end of its table.
  TStructure merged;
  std::vector<uint64_t> totals(4, 0);  // rows, then each column's tokens
  std::vector<std::map<uint64_t, uint64_t>> renumber(shards_.size());
  uint64_t next_id = 1;
  for (std::size_t i = 0; i < shards_.size(); ++i) {
    sqlite3* shard = shards_[i]->Db;
    TQuery records(shard, "SELECT id, block FROM message_text_data WHERE id IN (1, 10)");
    bool have_structure = false, have_averages = false;
    TStructure structure;
    while (records.Step()) {
      if (records.ColumnInt(0) == kStructureRow) {
        if (!ParseStructure(records.ColumnBlob(1), structure)) return false;
        have_structure = true;
      } else {
        if (!ParseAverages(records.ColumnBlob(1), totals)) return false;
        have_averages = true;
      }
    }
    if (!have_structure || !have_averages) return false;
    merged.Writes += structure.Writes;
    if (structure.Levels.size() > merged.Levels.size())
      merged.Levels.resize(structure.Levels.size());
    for (const auto& level : structure.Levels)
      for (const TSegment& segment : level) renumber[i].emplace(segment.Id, 0);
    for (auto& [old_id, new_id] : renumber[i]) new_id = next_id++;
    for (std::size_t l = 0; l < structure.Levels.size(); ++l)
      for (TSegment segment : structure.Levels[l]) {
        segment.Id = renumber[i][segment.Id];
        merged.Levels[l].push_back(segment);
      }
  }
  if (next_id - 1 > kMaxSegments) return false;

  TQuery put_data(db, "INSERT OR REPLACE INTO message_text_data (id, block) VALUES (?1, ?2)");
  TQuery put_term(db, "INSERT INTO message_text_idx (segid, term, pgno) VALUES (?1, ?2, ?3)");
  TQuery put_size(db, "INSERT INTO message_text_docsize (id, sz) VALUES (?1, ?2)");
  constexpr int64_t kLowBits = (int64_t{1} << kSegmentIdShift) - 1;
  for (std::size_t i = 0; i < shards_.size(); ++i) {
    sqlite3* shard = shards_[i]->Db;
    const auto& ids = renumber[i];
    TQuery blocks(shard, "SELECT id, block FROM message_text_data WHERE id > 10 ORDER BY id");
    while (blocks.Step()) {
      const int64_t id = blocks.ColumnInt(0);
      const auto found = ids.find(static_cast<uint64_t>(id >> kSegmentIdShift));
      // A page of a segment the structure does not list: a form not known.
      if (found == ids.end()) return false;
      put_data.Int(1, static_cast<int64_t>(found->second << kSegmentIdShift) | (id & kLowBits));
      put_data.Value(2, blocks.ColumnValue(1));
      put_data.Run();
    }
    TQuery terms(shard, "SELECT segid, term, pgno FROM message_text_idx ORDER BY segid, term");
    while (terms.Step()) {
      const auto found = ids.find(static_cast<uint64_t>(terms.ColumnInt(0)));
      if (found == ids.end()) return false;
      put_term.Int(1, static_cast<int64_t>(found->second));
      put_term.Value(2, terms.ColumnValue(1));
      put_term.Value(3, terms.ColumnValue(2));
      put_term.Run();
    }
    TQuery sizes(shard, "SELECT id, sz FROM message_text_docsize ORDER BY id");
    while (sizes.Step()) {
      put_size.Value(1, sizes.ColumnValue(0));
      put_size.Value(2, sizes.ColumnValue(1));
      put_size.Run();
    }
  }
  std::string averages;
  for (uint64_t total : totals) PutVarint(averages, total);
  put_data.Int(1, kAveragesRow);
  put_data.Blob(2, averages);
  put_data.Run();
  uint64_t segments = 0;
  for (const auto& level : merged.Levels) segments += level.size();
  std::string structure(4, '\0');  // the cookie: any value makes FTS5 read its settings again
  PutVarint(structure, merged.Levels.size());
  PutVarint(structure, segments);
  PutVarint(structure, merged.Writes);
  for (const auto& level : merged.Levels) {
    PutVarint(structure, 0);
    PutVarint(structure, level.size());
    for (const TSegment& segment : level) {
      PutVarint(structure, segment.Id);
      PutVarint(structure, segment.FirstPage);
      PutVarint(structure, segment.LastPage);
    }
  }
  put_data.Int(1, kStructureRow);
  put_data.Blob(2, structure);
  put_data.Run();
  return true;
}

}  // namespace mimesplit::sqlite_internal
