// The batch's readers on bytes from the fuzzer: TMboxSplitter fed in pieces
// whose sizes come from the input (some read in through Room and Commit,
// taken after every piece or only at the end, with or without a size limit),
// TMboxReader over the same bytes as a file, and TInputListReader on them as
// a list of names, LF and NUL separated. Each is checked against a plain
// line-by-line model of its rule.
//
// Input: byte 0 holds flags (bits 0 and 4 both: the file and the list
// repeated past the readers' 64 KiB pieces; bit 1: taken only at the end;
// bit 2: a size limit of 1 to 1024 from bytes 1-2; bit 3: every other piece
// through Room and Commit); byte 3 the count (mod 16) of piece sizes that
// follow, each 1 to 255 (0: 4096), used in turn; the rest is the mbox.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include <mimesplit/mailbox/mbox.h>
#include <mimesplit/mailbox/walk.h>
#include <mimesplit/platform/directory.h>

namespace mimesplit {
namespace {

struct TSpan {
  uint64_t Offset = 0;
  uint64_t Size = 0;
  bool Envelope = false;
  bool TooLong = false;
  bool operator==(const TSpan&) const = default;
};

bool IsEmptyLine(std::string_view line) { return line == "\n" || line == "\r\n"; }

// The rule read line by line: a line ends after its LF (the last one may have
// none); a line beginning "From " that is the first line or follows an empty
// line ("\n", "\r\n") begins a message at its first byte, and a message runs
// to the next one or the end. What lies before the first such line is a
// message without envelope unless each of its lines is empty. With a limit,
// a message of more bytes than it is too long.
std::vector<TSpan> ModelSplit(std::string_view mbox, uint64_t limit) {
  std::vector<std::size_t> line_starts;
  for (std::size_t at = 0; at < mbox.size();) {
    line_starts.push_back(at);
    const std::size_t nl = mbox.find('\n', at);
    at = nl == std::string_view::npos ? mbox.size() : nl + 1;
  }
  const auto line = [&](std::size_t i) {
    const std::size_t end = i + 1 < line_starts.size() ? line_starts[i + 1] : mbox.size();
    return mbox.substr(line_starts[i], end - line_starts[i]);
  };
  std::vector<std::size_t> begins;  // of the separator lines
  for (std::size_t i = 0; i < line_starts.size(); ++i) {
    if (line(i).substr(0, 5) == "From " && (i == 0 || IsEmptyLine(line(i - 1))))
      begins.push_back(line_starts[i]);
  }
  std::vector<TSpan> spans;
  const auto add = [&](std::size_t begin, std::size_t end, bool envelope) {
    spans.push_back({begin, end - begin, envelope, limit != 0 && end - begin > limit});
  };
  const std::size_t first = begins.empty() ? mbox.size() : begins[0];
  if (first > 0) {
    bool only_empty = true;
    for (std::size_t i = 0; i < line_starts.size() && line_starts[i] < first; ++i)
      only_empty = only_empty && IsEmptyLine(line(i));
    if (!only_empty) add(0, first, false);
  }
  for (std::size_t k = 0; k < begins.size(); ++k)
    add(begins[k], k + 1 < begins.size() ? begins[k + 1] : mbox.size(), true);
  return spans;
}

// The names of a list: cut at each separator, the empty ones left out.
std::vector<std::string> ModelList(std::string_view list, char separator) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(separator, at);
    if (end == std::string_view::npos) end = list.size();
    if (end > at) names.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

struct TPieces {
  std::vector<std::size_t> Sizes;
  bool RoomAndCommit = false;
  bool TakeAtEnd = false;
  uint64_t Limit = 0;
};

std::vector<TSpan> Split(std::string_view mbox, const TPieces& pieces) {
  TMboxSplitter splitter;
  splitter.SetSizeLimit(pieces.Limit);
  std::vector<TSpan> spans;
  TMboxBlock block;
  std::size_t largest = 0;
  const auto take = [&] {
    if (!splitter.Take(&block)) return;
    FUZZ_CHECK(!block.Stretches.empty(), "a block taken holds a stretch");
    // Taken after every piece, a block holds what was unfinished the time
    // before (at most the limit, or the three bytes kept of a stretch past it,
    // and the four bytes not yet told) and a piece.
    if (pieces.Limit != 0 && !pieces.TakeAtEnd) {
      FUZZ_CHECK(block.Bytes.size() <= std::max<uint64_t>(pieces.Limit, 3) + 4 + largest,
                 "memory within the limit");
    }
    for (const TMboxStretch& s : block.Stretches) {
      spans.push_back({s.Offset, s.Size, s.HasEnvelope, s.TooLong});
      if (s.TooLong) continue;
      FUZZ_CHECK(s.Begin <= block.Bytes.size() && s.Size <= block.Bytes.size() - s.Begin,
                 "a kept stretch lies in its block");
      FUZZ_CHECK(
          std::string_view(block.Bytes).substr(s.Begin, s.Size) == mbox.substr(s.Offset, s.Size),
          "a kept stretch holds the mbox's bytes");
    }
  };
  std::size_t at = 0;
  for (std::size_t i = 0; at < mbox.size(); ++i) {
    const std::size_t want =
        pieces.Sizes.empty() ? mbox.size() : pieces.Sizes[i % pieces.Sizes.size()];
    const std::string_view piece = mbox.substr(at, want);
    largest = std::max(largest, piece.size());
    if (pieces.RoomAndCommit && i % 2 == 1) {
      // More room than is filled, as a read that comes short leaves it.
      char* room = splitter.Room(piece.size() + 7);
      std::memcpy(room, piece.data(), piece.size());
      std::memset(room + piece.size(), 'F', 7);
      splitter.Commit(piece.size());
    } else {
      splitter.Feed(piece);
    }
    at += piece.size();
    FUZZ_CHECK(splitter.Pending() <= at, "the unfinished stretch begins in what was fed");
    if (!pieces.TakeAtEnd) take();
  }
  splitter.Finish();
  take();
  FUZZ_CHECK(splitter.Pending() == mbox.size(), "after the end nothing is unfinished");
  FUZZ_CHECK(!splitter.Take(&block), "nothing more to take");
  return spans;
}

// A file holding bytes, by a path any reader opens afresh.
class TMemoryFile {
 public:
  explicit TMemoryFile(std::string_view bytes) : fd_(memfd_create("mbox_split", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0, "memfd_create");
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      FUZZ_CHECK(n > 0, "write to the memory file");
      done += static_cast<std::size_t>(n);
    }
  }
  ~TMemoryFile() { close(fd_); }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

void CheckMboxReader(std::string_view mbox, const std::vector<TSpan>& model) {
  const TMemoryFile file(mbox);
  platform::TPieceReader in(file.Path());
  TMboxReader reader(in);
  TMboxMessage got, expected;
  std::size_t i = 0;
  for (; reader.Next(&got); ++i) {
    FUZZ_CHECK(i < model.size(), "the reader gives no more messages than the model");
    const TSpan& span = model[i];
    ParseMboxStretch(mbox.substr(span.Offset, span.Size), span.Envelope, &expected);
    FUZZ_CHECK(got.Index == i + 1 && got.Offset == span.Offset && got.Size == span.Size &&
                   got.HasEnvelope == span.Envelope,
               "the reader's message lies where the model's does");
    FUZZ_CHECK(got.Bytes == expected.Bytes && got.EnvelopeSender == expected.EnvelopeSender &&
                   got.EnvelopeDate == expected.EnvelopeDate,
               "the reader's message is its stretch taken apart");
    FUZZ_CHECK(reader.Consumed() == span.Offset + span.Size, "consumed up to the message's end");
  }
  FUZZ_CHECK(i == model.size(), "the reader gives every message of the model");
}

void CheckListReader(std::string_view list, bool null_separated) {
  const TMemoryFile file(list);
  TInputListReader reader(file.Path(), null_separated);
  const std::vector<std::string> expected = ModelList(list, null_separated ? '\0' : '\n');
  std::string name, error;
  std::size_t i = 0;
  for (; reader.Next(&name, &error); ++i) {
    FUZZ_CHECK(i < expected.size(), "no name beyond the model's");
    // A name no system call would open is told, with its first bytes.
    const bool too_long = expected[i].size() > platform::kLongestPath;
    FUZZ_CHECK(error.empty() != too_long, "a name too long, and only that, is an error");
    FUZZ_CHECK(name == expected[i].substr(0, platform::kLongestPath),
               "each name of the list as the model's");
  }
  FUZZ_CHECK(i == expected.size(), "every name of the list");
}

}  // namespace
}  // namespace mimesplit

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace mimesplit;
  fuzz::TInput input(data, size);
  const uint8_t flags = input.Byte();
  const uint8_t limit_high = input.Byte();
  const uint8_t limit_low = input.Byte();
  TPieces pieces;
  pieces.TakeAtEnd = (flags & 2) != 0;
  pieces.RoomAndCommit = (flags & 8) != 0;
  if ((flags & 4) != 0) pieces.Limit = 1 + (uint64_t{limit_high} << 8 | limit_low) % 1024;
  const std::size_t count = input.Byte() % 16;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t b = input.Byte();
    pieces.Sizes.push_back(b == 0 ? 4096 : b);
  }
  const std::string_view mbox = input.Rest();

  const std::vector<TSpan> model = ModelSplit(mbox, pieces.Limit);
  FUZZ_CHECK(Split(mbox, pieces) == model, "the stretches in pieces are the model's");
  // Whole, and byte by byte: the same stretches.
  TPieces whole;
  whole.Limit = pieces.Limit;
  FUZZ_CHECK(Split(mbox, whole) == model, "the stretches of the whole are the model's");
  TPieces bytes = whole;
  bytes.Sizes = {1};
  FUZZ_CHECK(Split(mbox, bytes) == model, "the stretches byte by byte are the model's");

  // Repeated past the 64 KiB pieces the readers read their files in (one
  // input in four: it costs a hundred times as much).
  const bool repeat = (flags & 0x11) == 0x11 && !mbox.empty();
  std::string repeated(mbox);
  while (repeat && repeated.size() <= (std::size_t{1} << 16) + 64) repeated += mbox;
  CheckMboxReader(repeated, repeat ? ModelSplit(repeated, 0) : ModelSplit(mbox, 0));
  CheckListReader(repeated, false);
  CheckListReader(repeated, true);
  return 0;
}
