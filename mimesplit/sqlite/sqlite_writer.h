// A batch into an SQLite database (the schema: docs/sqlite.md). SQLite takes
// its writes on one connection, in order, while a batch builds its records
// on many workers; so the work is cut in two:
//   TSqliteRowWriter, a record writer like any other (one per worker), turns
//   each message into compact rows inside the records;
//   TSqliteDatabase, the batch's output (TBatchOptions::Output), executes
//   those rows in input order on the batch's output thread.
// WriteBatchInto wires both into a batch's options.
//
// Transactions end between messages only (every kMessagesPerCommit
// messages or kBytesPerCommit bytes of rows), the journal is a write-ahead
// log: a run killed at any moment leaves a database that opens and holds
// whole messages.
//
// A run over inputs already in the database: a file recorded whole with
// the same size and modification time is skipped; one that changed, or
// that an earlier run did not finish, has its rows replaced; standard input
// is always added. Prune removes the files recorded whole that no longer
// exist.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <mimesplit/batch/batch.h>
#include <mimesplit/batch/record_writer.h>

namespace mimesplit {

// The schema's version, PRAGMA user_version of a database this writes.
inline constexpr int kSqliteSchemaVersion = 3;

inline constexpr uint64_t kMessagesPerCommit = 1000;
inline constexpr uint64_t kBytesPerCommit = uint64_t{64} << 20;

class TSqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TSqliteOptions {
  // Remove the rows of the files recorded whole that no longer exist.
  bool Prune = false;
  // Rows in the full-text table; without them a run takes some half the
  // time and the database a sixth of the room (docs/sqlite.md).
  bool FullText = true;
  // The leaves' digests in parts.sha256 (else NULL), which hashing every
  // decoded byte costs.
  bool Sha256 = true;
  // Threads that build the full-text index of a new database beside the
  // writer's, each a share of the messages, copied into the file at Finish
  // (docs/sqlite.md); 0: the writer's thread indexes each message as it
  // writes it, as it does for a database that holds messages already.
  unsigned TextThreads = 0;
};

// TextThreads for a batch of jobs workers: one for two workers, at most
// four (docs/sqlite.md has the figures).
constexpr unsigned TextThreadsFor(unsigned jobs) {
  return jobs < 2 ? 1 : jobs / 2 < 4 ? jobs / 2 : 4;
}

// Turns SQLite's memory statistics off: every allocation of every
// connection takes their one lock, so the index's threads and the
// writer's queue on it. Call before the process's first use of SQLite,
// while no other thread uses it; after that it changes nothing.
void PrepareSqliteForThreads();

class TSqliteRowWriter final : public TRecordWriter {
 public:
  // Of options, Sha256 and FullText: what the rows carry.
  explicit TSqliteRowWriter(const TSqliteOptions& options = TSqliteOptions())
      : sha256_(options.Sha256), full_text_(options.FullText) {}

  void BeginMessage(const TSourceInfo& source, std::string& out) override;
  void Header(const TMessageHeader& header, std::string& out) override;
  void Body(TMailMessage& message, std::string& out) override;
  void BeginPart(const TMessagePart& part, const TPartPath& path, std::string& out) override;
  void Saved(const TMessagePart& part, std::string_view where, std::string& out) override;
  void EndPart(const TMessagePart& part, std::string& out) override;
  void DerivedPart(const TPartPath& leaf, const TDerivedPart& part, std::string& out) override;
  void DerivedSaved(std::string_view where, std::string& out) override;
  void Thread(std::string_view thread_id, std::string_view thread_parent,
              std::string& out) override;
  void EndMessage(const TMessageEnd& end, std::string& out) override;
  void Error(const TSourceInfo& source, std::string_view error, std::string& out) override;
  void Skipped(const TSourceInfo& source, std::string_view reason, std::string& out) override;

 private:
  bool sha256_, full_text_;
  // Of the message being written; its row goes last, after its parts.
  std::string subject_, date_, date_iso_, message_id_, in_reply_to_;
  bool threaded_ = false;
  std::string thread_id_, thread_parent_;
  // What a person reads of it, for the full-text table.
  std::string body_text_;
  TCharsetId charset_ = csUtf8;
  TConversion conversion_ = TConversion::kBuiltin;
  uint64_t parts_ = 0;
};

class TSqliteDatabase {
 public:
  // Opens path, creating it and the schema when it does not exist. Throws
  // TSqliteError when it cannot be opened, is no database, or has a schema
  // of another version.
  explicit TSqliteDatabase(const std::string& path, TSqliteOptions options = TSqliteOptions());
  // Without Finish, what was not committed is rolled back.
  ~TSqliteDatabase();
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  // Executes rows a TSqliteRowWriter appended (whole items); the error, or
  // empty. After an error nothing more is written.
  std::string Write(std::string_view rows);
  // Commits the rest (and prunes); the error, or empty.
  std::string Finish();

  // Items whose file was skipped as unchanged.
  uint64_t SkippedItems() const;

  const TSqliteOptions& Options() const;

 private:
  class TImpl;
  std::unique_ptr<TImpl> impl_;
};

// Sets options.MakeWriter and options.Output to write the batch into db,
// which must outlive the run; call db.Finish() after RunBatch.
void WriteBatchInto(TBatchOptions& options, TSqliteDatabase& db);

}  // namespace mimesplit
