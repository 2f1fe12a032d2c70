// The full-text index of a new database, built by several threads.
//
// FTS5 indexes on the connection that inserts, and a database file takes
// one writer; one thread indexes some 50 MB of text a second, a fifth of
// what the workers make. So a new database's texts go, a run of messages
// at a time, to shards: each a thread with a private scratch database
// (deleted when closed, even by a kill) holding an FTS5 table of the same
// columns. At the end the shards' segments are copied into the database's
// own message_text, under new segment numbers, with one structure record
// that lists them all: the file then holds one ordinary FTS5 table that
// any SQLite reads, and nothing is tokenised twice.
//
// The copy knows FTS5's structure record (its first form, which SQLite
// writes while no merge is under way, as the shards' automerge=0 keeps it)
// and refuses any other; the caller then rebuilds the index from the
// stored texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace mimesplit::sqlite_internal {

// The declaration both the database's table and the shards' take.
inline constexpr const char* kTextColumns = "subject, addresses, body";

class TTextShards {
 public:
  // FTS5's pending terms before a shard writes a segment: twice its
  // default of 1 MB, fewer segments to merge (the shard's time was some 10 %
  // less with 8 MB, the run's no less, for 10 MB more a shard).
  static constexpr std::size_t kHashBytes = std::size_t{2} << 20;

  // Starts count threads (at least one). Throws TSqliteError when a
  // scratch database cannot be made.
  explicit TTextShards(unsigned count, std::size_t hash_bytes = kHashBytes);
  // Stops the threads; what they indexed goes.
  ~TTextShards();
  TTextShards(const TTextShards&) = delete;
  TTextShards& operator=(const TTextShards&) = delete;

  // The texts of the message id, ids ascending. Waits while every shard
  // has its runs in hand, so the texts held stay bounded.
  void Add(int64_t id, std::string_view subject, std::string_view addresses, std::string_view body);

  // Waits for the shards; the first error, or empty.
  std::string Finish();

  // After Finish, in a transaction of db: its message_text (empty, made
  // with kTextColumns) takes the shards' index. False, with nothing
  // written, when a shard's index has a form this does not know. Throws
  // TSqliteError.
  bool CopyInto(sqlite3* db);

 private:
  struct TShard;
  void Hand(std::size_t shard);
  // Ends the threads, dropping the runs not begun.
  void Stop();

  std::vector<std::unique_ptr<TShard>> shards_;
  // The run being gathered and the shard it goes to.
  std::string run_;
  uint64_t run_messages_ = 0;
  std::size_t next_ = 0;
};

}  // namespace mimesplit::sqlite_internal
