// Reassembly of messages sent in pieces as message/partial: the pieces of
// one message share an id and are numbered from 1; the last one (at least)
// says the total. A TPartialCollector is fed the pieces as they are met, in
// any order and from any number of messages, and hands back the whole
// message when the last missing piece of a set arrives.
//
// The message put together is the body of piece 1, whose header is the
// enclosed message's, merged with the header of the message that carried
// piece 1: from that outer header every field except Subject, Message-ID,
// Encrypted, MIME-Version and the Content-* fields, in order; those listed
// fields come from the enclosed header instead, each standing where the
// outer header had a field of its name (the enclosed fields of names the
// outer header lacks follow at the end, in their order), and the enclosed
// header's other fields are dropped. The bodies of pieces 2, 3, ... follow
// piece 1's body unchanged. The headers of the other carrying messages are
// not used. Fields are kept byte for byte, folding and line ends included.
//
// Nothing is thrown. What is held (the pieces' bytes and piece 1's outer
// header) is bounded by TPartialLimits: a piece that would pass a bound
// drops the oldest incomplete sets first, each with a finding. Each piece
// costs time linear in its size plus a logarithm of the pieces of its set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mimesplit {

struct TPartialLimits {
  // The bytes held in all incomplete sets together.
  std::size_t MaxBytes = std::size_t{256} << 20;
  // The number of incomplete sets held at once.
  std::size_t MaxOpenSets = 1024;
};

enum class TPartialFindingKind : uint8_t {
  // A number below 1: the piece is not used.
  kBadNumber,
  // A number met before in the set: the later piece is not used.
  kDuplicate,
  // A total other than the one the set was given first (kept).
  kTotalDisagrees,
  // A number above the set's total: the piece is not used.
  kNumberPastTotal,
  // The set was dropped, its pieces with it, to keep within the limits
  // (Detail says which).
  kDropped,
  // A piece that would make its set larger than MaxBytes: the set is
  // dropped with it.
  kTooLarge,
  // At Finish, a set still missing pieces (Detail says how many it has).
  kIncomplete,
};

struct TPartialFinding {
  TPartialFindingKind Kind = TPartialFindingKind::kIncomplete;
  // The set's id, as given: hostile as any text from a message.
  std::string Id;
  // The piece's number, 0 when the finding is about the whole set.
  uint32_t Number = 0;
  std::string Detail;
  bool operator==(const TPartialFinding&) const = default;
};

// One piece: the parameters of its Content-Type, the header of the message
// (or entity) whose Content-Type said message/partial, and that entity's
// body. Only piece 1's header is used.
struct TPartialPiece {
  std::string_view Id;
  uint32_t Number = 0;
  std::optional<uint32_t> Total;
  std::string_view OuterHeader;
  std::string_view Body;
};

class TPartialCollector {
 public:
  explicit TPartialCollector(TPartialLimits limits = {});

  // Takes a piece (its bytes are copied); when it completes its set, the
  // whole message, and the set is let go (a later piece of the same id
  // starts a new set).
  std::optional<std::string> Add(const TPartialPiece& piece);

  // Ends the input: every set still incomplete becomes a kIncomplete
  // finding and is let go.
  void Finish();

  // The findings since the last call, in the order they arose.
  std::vector<TPartialFinding> TakeFindings();

  std::size_t HeldBytes() const { return held_bytes_; }
  std::size_t OpenSets() const { return sets_.size(); }

 private:
  struct TSet {
    std::optional<uint32_t> Total;
    std::string OuterHeader;
    std::map<uint32_t, std::string> Pieces;
    std::size_t Bytes = 0;
    std::list<std::string>::iterator Age;
  };

  void Drop(const std::string& id, TPartialFindingKind kind, uint32_t number, std::string detail);
  void Finding(TPartialFindingKind kind, std::string_view id, uint32_t number, std::string detail);

  TPartialLimits limits_;
  std::unordered_map<std::string, TSet> sets_;
  // The ids of the open sets, the oldest (first piece met earliest) first.
  std::list<std::string> ages_;
  std::size_t held_bytes_ = 0;
  std::vector<TPartialFinding> findings_;
};

// Puts a complete set together: pieces[0] the body of piece 1, and so on;
// outer_header the header that carried piece 1. What Add returns.
std::string ReassemblePartial(std::string_view outer_header,
                              const std::vector<std::string_view>& pieces);

// A finding in words, one line: e.g. "duplicate piece 2 of set <id>". The
// id is shown as given; a caller that prints it escapes it as any text of
// a message.
std::string PartialFindingText(const TPartialFinding& finding);

}  // namespace mimesplit
