// message/partial across a batch (--reassemble): every piece met in the run,
// in any message and in any order, goes to a TPartialCollector in input
// order; when a set is whole, the message put together is read and written
// as a record of its own right after the record of the message whose piece
// completed it, so its place is the same for any number of workers. The
// record is the writer's for that message, with "reassembled_from": the
// sources of the messages that carried the pieces, in piece order, after
// its "source" (the completing message's). What the collector finds (a
// duplicate piece, a set dropped at its bounds, a set still incomplete at
// the end) is kept as a warning for after the run.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <mimesplit/batch/batch.h>
#include <mimesplit/batch/message_record.h>
#include <mimesplit/batch/record_writer.h>
#include <mimesplit/derived/partial.h>

namespace mimesplit {

class TReassembler final : public TRecordFollower {
 public:
  // make_writer: a writer of the run's format, for the records put together.
  TReassembler(std::function<std::unique_ptr<TRecordWriter>()> make_writer,
               const TMessageRecordOptions& options, TPartialLimits limits = {});

  std::any Take(TMailMessage& message, const TSourceInfo& source) override;
  void Follow(std::any taken, std::string& out) override;
  void Finish(std::string& out) override;

  // After Finish: the sets put together, the sets left incomplete, and
  // every finding in words ("message/partial: duplicate piece 2 of set
  // <id>"), the ids made safe to show.
  uint64_t Reassembled() const { return reassembled_; }
  uint64_t Incomplete() const { return incomplete_; }
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  void FollowPieces(std::any& taken, std::string& out);

  std::function<std::unique_ptr<TRecordWriter>()> make_writer_;
  TMessageRecordOptions options_;
  TPartialCollector collector_;
  // The sources of each open set's pieces met so far, by number; let go
  // with the set.
  std::unordered_map<std::string, std::vector<std::pair<uint32_t, TSourceInfo>>> sources_;
  uint64_t reassembled_ = 0, incomplete_ = 0;
  std::vector<std::string> warnings_;
};

}  // namespace mimesplit
