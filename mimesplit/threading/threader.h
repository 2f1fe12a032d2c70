// Conversation threads of a run's messages: which message each one answers,
// and which thread it belongs to, from the Message-ID, In-Reply-To and
// References of every message, fed in input order. docs/threads.md gives the
// rules with their reasons; in short:
//
// - A message's references are its References ids, or when it has none its
//   first In-Reply-To id; its own Message-ID among them is left out. Each id
//   of the list is taken as the parent of the next, unless that one has a
//   parent already, and the last as the parent of the message itself,
//   replacing what earlier lists said of it. An id no message holds is a
//   placeholder.
// - The first message with a Message-ID holds it; a later one with the same
//   id (a copy), like one with none, can be nobody's parent.
// - Links that close a loop are cut at the end, each loop at the link made
//   last; loops never stop the run.
// - Placeholders vanish: a message's parent is its nearest ancestor that is a
//   message. The messages under one placeholder at the top stay one thread.
// - With GroupBySubject, threads whose first messages share a base subject
//   (base_subject.h) are joined as RFC 5256 joins them: under a placeholder,
//   or a reply under the thread that is none. Off by default.
// - Siblings stand in input order. A thread's first message is its root, or
//   under a placeholder the earliest of the messages below it.
//
// The result depends on the messages and their order only, never on a hash
// key or on how the caller came to know them. Linear time in the number of
// ids fed; nothing recurses, so a chain of a million replies threads like
// any other.
//
// Memory: each distinct id (Message-IDs and the ids only referenced) is
// stored once: its bytes with a 4-byte length, an 8-byte pointer and 16 to
// 24 bytes of hash slots (intern_table.h), and 12 bytes of links. Each
// message adds 4 bytes, and 4 more with GroupBySubject (whose base subjects
// are stored once each the same way). Finish gives the hash slots back
// before it takes its working room (about what they held), and keeps 12
// bytes a message for the answers. Measured (bench/thread_memory.cc): 1,000,000
// messages with ids of 24 to 30 bytes and References of up to ten ids peak
// at 72 bytes a message (81 with GroupBySubject).
// At most 2^30 distinct ids and 2^30 messages: Add throws std::length_error
// beyond, after which the threader is good only for destroying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace mimesplit {

namespace threading_internal {
class TInternTable;
}

struct TThreadOptions {
  // Joins threads whose first messages have the same base subject.
  bool GroupBySubject = false;
};

class TThreader {
 public:
  static constexpr std::size_t kNoMessage = static_cast<std::size_t>(-1);

  explicit TThreader(TThreadOptions options = {});
  ~TThreader();
  TThreader(const TThreader&) = delete;
  TThreader& operator=(const TThreader&) = delete;

  // Feeds the message numbered index, which must be the number of messages
  // fed before it (0 for the first): messages come in input order. Ids come
  // parsed, without angle brackets, and are compared byte for byte; an empty
  // one counts as none. subject is read only with GroupBySubject. Nothing
  // given is kept but copies. Throws std::invalid_argument for another
  // index, std::logic_error after Finish.
  void Add(std::size_t index, std::string_view message_id,
           std::span<const std::string_view> in_reply_to,
           std::span<const std::string_view> references, std::string_view subject = {});

  // Threads what was fed. Once; Add is refused afterwards and the questions
  // below may be asked.
  void Finish();

  std::size_t Size() const { return own_.size(); }

  // For a message (by index) after Finish:
  // the message it answers, its nearest ancestor that is a message, or
  // kNoMessage for the first message of a thread and for a message right
  // under a placeholder;
  std::size_t ParentOf(std::size_t index) const;
  // the first message of its thread (itself for that one), the same for all
  // messages of one thread and for no two threads;
  std::size_t ThreadOf(std::size_t index) const;
  // the Message-ID its ParentOf holds, empty when it has none (or holds none:
  // a message can answer a Message-ID-less one only by the subject);
  std::string_view ThreadParent(std::size_t index) const;
  // the Message-ID of its thread: that of the first message of the thread, in
  // tree order (a message before what answers it, siblings in input order),
  // that holds one. Empty only when none of the thread does: a message
  // without a Message-ID (or with an earlier message's) that nothing joins.
  std::string_view ThreadId(std::size_t index) const;

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  // own_ of a message that holds no Message-ID: this bit, and the container
  // its references name last (or kNone's low bits).
  static constexpr uint32_t kNoOwnId = 0x80000000;

  uint32_t Container(std::string_view id);
  void Link(uint32_t child, uint32_t parent);
  std::string_view OwnId(uint32_t message) const;
  void CheckIndex(std::size_t index) const;

  TThreadOptions options_;
  bool finished_ = false;
  // One container per distinct id, numbered as the id table numbers them.
  std::unique_ptr<threading_internal::TInternTable> ids_;
  std::vector<uint32_t> parent_;   // container, or kNone
  std::vector<uint32_t> linked_;   // when parent_ was set (a count of links)
  std::vector<uint32_t> message_;  // the message holding the id, or kNone
  uint32_t clock_ = 0;
  std::vector<uint32_t> own_;  // per message: its container, or kNoOwnId | last reference
  std::unique_ptr<threading_internal::TInternTable> subjects_;  // with GroupBySubject
  std::vector<uint32_t> subject_;  // per message: base subject number | kReplyBit, or kNone
  std::vector<uint32_t> scratch_;  // one message's references, between calls
  // The results, per message.
  std::vector<uint32_t> parent_of_, thread_of_, thread_id_of_;
};

}  // namespace mimesplit
