// Decomposition: a part's RawLines split into header lines, content fields and
// either body lines, or preamble, body parts and epilogue, or one enclosed
// message, for the whole subtree in one call.
//
// Three things keep this linear in the input however deep the nesting goes:
// - an explicit stack of frames instead of one call per level;
// - every list a part gets from its parent (a child's RawLines, BodyLines,
//   Preamble, Epilogue) is a window of the parent's lines, right-trimmed where
//   the rule asks, never a copy; so is the header block while none of its
//   lines is folded, and after that, unfolded lines are shared views where
//   they stand on one raw line;
// - delimiter lines are found through one index of the lines beginning with
//   "--" (internal/delimiter_index.h), built once per call, instead of
//   rescanning a body part's lines at every enclosing level.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/internal/delimiter_index.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/text/error.h>

namespace mimesplit {
namespace {

// A part's delimiter D is "--" + its boundary and its closing delimiter C is
// D + "--"; lines are compared with them without building them.
bool BeginsWithDelimiter(std::string_view line, std::string_view boundary) {
  return line.size() >= boundary.size() + 2 && line[0] == '-' && line[1] == '-' &&
         line.substr(2, boundary.size()) == boundary;
}

bool IsDelimiter(std::string_view line, std::string_view boundary) {
  return line.size() == boundary.size() + 2 && BeginsWithDelimiter(line, boundary);
}

bool IsClosingDelimiter(std::string_view line, std::string_view boundary) {
  return line.size() == boundary.size() + 4 && BeginsWithDelimiter(line, boundary) &&
         line.substr(boundary.size() + 2) == "--";
}

// The next logical header line, right-trimmed. A line that continues nothing
// comes back as a view into its entry; joined lines are built in *scratch and
// the view points there.
std::string_view UnfoldView(const TStringList& lines, std::size_t* index, std::string* scratch) {
  std::string_view first = lines[*index];
  ++*index;
  if (first.empty()) return first;
  const std::size_t count = lines.Count();
  // A tab counts as the blank it is turned into.
  auto continues = [&](std::size_t i) {
    std::string_view next = lines[i];
    return !next.empty() && (next[0] == ' ' || next[0] == '\t');
  };
  // The continuation lines are *index..end-1.
  std::size_t end = *index;
  std::size_t size = first.size();
  for (; end < count && continues(end); ++end) size += 1 + ascii::Trim(lines[end]).size();
  if (end == *index) return RightTrimmed(first);
  // Sized once: a header folded over a million lines is one append each.
  scratch->clear();
  scratch->reserve(size);
  scratch->append(first);
  for (; *index < end; ++*index) {
    scratch->push_back(' ');
    const std::string_view piece = ascii::Trim(lines[*index]);
    const std::size_t at = scratch->size();
    scratch->append(piece);
    // Tabs inside a line are rare; a vector search finds that out faster
    // than a byte-by-byte replace.
    if (std::memchr(piece.data(), '\t', piece.size()) != nullptr)
      std::replace(scratch->begin() + static_cast<std::ptrdiff_t>(at), scratch->end(), '\t', ' ');
  }
  return RightTrimmed(*scratch);
}

// The index of the first line at or after index that is not empty once
// right-trimmed, or the count.
std::size_t SkipBlankLines(const TStringList& lines, std::size_t index) {
  while (index < lines.Count() && RightTrimmed(lines[index]).empty()) ++index;
  return index;
}

// The end of lines first..last-1 once the trailing lines that are empty, as a
// list right-trimmed (trim) or as stored would read them, are dropped.
std::size_t WithoutTrailingEmpty(const TStringList& lines, std::size_t first, std::size_t last,
                                 bool trim) {
  while (last > first) {
    std::string_view line = lines[last - 1];
    if (!(trim ? RightTrimmed(line) : line).empty()) break;
    --last;
  }
  return last;
}

enum class TDelimiterTest : uint8_t {
  kFirst,  // equals D once right-trimmed: the delimiter that ends the preamble
  kLater,  // begins with D: every delimiter after that one
};

// The index of the first line of lines at or after from that passes the test
// for boundary, as the list reads its lines; the count when none does.
// *lookup keeps the part's lines of the index between calls.
std::size_t FindDelimiter(TDelimiterIndex& index, const TStringList& lines, std::size_t from,
                          std::string_view boundary, TDelimiterTest test,
                          TDelimiterIndex::TLookup* lookup, uint32_t* cursor) {
  auto passes = [&](std::string_view line) {
    return test == TDelimiterTest::kFirst ? IsDelimiter(RightTrimmed(line), boundary)
                                          : BeginsWithDelimiter(line, boundary);
  };
  const std::size_t count = lines.Count();
  if (from >= count) return count;
  // A few lines are read faster than the index is searched twice (the
  // boundary's stretch, then the window's candidates in it): a part of a
  // multipart that holds nothing but a short body looks no further.
  constexpr std::size_t kFewLines = 16;
  if (count - from <= kFewLines || !index.Covers(lines)) {
    for (std::size_t i = from; i < count; ++i)
      if (passes(lines[i])) return i;
    return count;
  }
  if (*lookup == TDelimiterIndex::kNotLookedUp) *lookup = index.Lookup(boundary);
  // A line that passes as the list reads it (perhaps right-trimmed) begins
  // with D as stored, so the candidates are a superset: each is checked.
  for (std::size_t i : index.Candidates(*lookup, lines, from, cursor))
    if (passes(lines[i])) return i;
  return count;
}

// Fills part.HeaderLines from the header block at the start of its RawLines
// and gives the index of the line after the empty line that ends the block,
// or the count.
std::size_t ReadHeaderBlock(TMessagePart& part, std::string* scratch) {
  const TStringList& lines = part.RawLines;
  const std::size_t count = lines.Count();
  std::size_t at = 0;
  // While no header line is folded, the header lines are the raw lines
  // 0..window_end-1 right-trimmed, kept as a window of RawLines. The first
  // folded line turns them into a list of their own, which then grows by
  // appending.
  std::size_t window_end = 0;
  bool folded = false;
  while (at < count) {
    const std::size_t start = at;
    std::string_view line = UnfoldView(lines, &at, scratch);
    if (line.empty()) break;
    const bool one_raw_line = at == start + 1;
    if (one_raw_line && !folded) {
      ++window_end;
      continue;
    }
    if (!folded) {
      for (std::size_t i = 0; i < window_end; ++i)
        part.HeaderLines.AppendShared(lines, RightTrimmed(lines[i]));
      folded = true;
    }
    if (one_raw_line) {
      part.HeaderLines.AppendShared(lines, line);
    } else {
      // The joined line is the scratch itself, right-trimmed: handed over
      // instead of copied, which for a header folded over a million lines
      // saves a copy of tens of megabytes.
      scratch->resize(line.size());
      part.HeaderLines.Append(std::move(*scratch));
      scratch->clear();
    }
  }
  if (!folded) part.HeaderLines = TStringList::Window(lines, 0, window_end, true);
  return at;
}

// What a frame does when it comes off the stack.
enum class TPhase : uint8_t {
  kHeader,       // Reset, read the header block, then begin the part's case
  kChildHeader,  // the same for a part NewChild has just made: nothing to reset
  kBodyPart,     // collect the next body part of a multipart
  kEpilogue,     // the lines after a multipart's closing delimiter
};

// One part under decomposition.
struct TFrame {
  TMessagePart* part;
  // Where the part goes on in its RawLines; only ever grows.
  std::size_t index;
  // The lines of the index that begin with the part's delimiter, kept
  // between its body parts.
  TDelimiterIndex::TLookup lookup;
  TPhase phase;
  // Where the part's last search stopped among the lines of its lookup.
  uint32_t cursor = 0;
  // A multipart has met its closing delimiter, right-trimmed: one with
  // blanks after it is no close to the decomposition, which reads on, but
  // it closes the multipart all the same.
  bool met_close = false;
};

}  // namespace

std::string UnfoldHeaderLine(const TStringList& lines, std::size_t* index) {
  std::string scratch;
  return std::string(UnfoldHeaderLine(lines, index, &scratch));
}

std::string_view UnfoldHeaderLine(const TStringList& lines, std::size_t* index,
                                  std::string* scratch) {
  if (*index >= lines.Count()) return {};
  return UnfoldView(lines, index, scratch);
}

void TMessagePart::Decompose(std::size_t part_limit) { Decompose(part_limit, nullptr); }

void TMessagePart::Decompose(std::size_t part_limit, std::vector<const TMessagePart*>* unclosed) {
  TDelimiterIndex delimiters(RawLines);
  std::size_t parts = 1;
  const TCharsetId system_charset = SystemCharset();
  const auto new_child = [&parts, part_limit, system_charset](TMessagePart& parent) {
    if (parts >= part_limit)
      RaiseMimeError("the message has more than " + std::to_string(part_limit) + " parts");
    ++parts;
    return parent.NewChild(system_charset);
  };
  std::string scratch;
  // One frame per level of nesting: a deque grows without copying, so a
  // million levels never hold an old and a new copy of the stack at once.
  std::deque<TFrame> stack;
  // The top of the stack, held out of the deque: nearly every step pushes
  // one frame that the very next step pops (a part's header, then its first
  // body part, then that child's header), and a deque that gives a block
  // back at each pop and takes one at each push across a block's edge would
  // pay an allocation per part.
  TFrame top{this, 0, TDelimiterIndex::kNotLookedUp, TPhase::kHeader};
  bool have_top = true;
  const auto push = [&](const TFrame& frame) {
    if (have_top) stack.push_back(top);
    top = frame;
    have_top = true;
  };
  const auto pop = [&] {
    if (have_top) {
      have_top = false;
      return top;
    }
    const TFrame frame = stack.back();
    stack.pop_back();
    return frame;
  };
  while (have_top || !stack.empty()) {
    // The frame is copied out: it is popped before the frames it pushes.
    TFrame frame = pop();
    TMessagePart& part = *frame.part;
    const TStringList& lines = part.RawLines;
    const std::size_t count = lines.Count();

    switch (frame.phase) {
      case TPhase::kHeader:
        part.Reset();
        [[fallthrough]];
      case TPhase::kChildHeader: {
        const std::size_t body = SkipBlankLines(lines, ReadHeaderBlock(part, &scratch));
        part.ParseContentHeaders();
        if (part.MediaKind == TMediaKind::kMultipart) {
          // The preamble runs up to the first delimiter; the body parts
          // follow it.
          const std::size_t found =
              FindDelimiter(delimiters, lines, body, part.Boundary, TDelimiterTest::kFirst,
                            &frame.lookup, &frame.cursor);
          part.Preamble = TStringList::Window(lines, body, found, true);
          push({&part, found < count ? found + 1 : count, frame.lookup, TPhase::kBodyPart,
                frame.cursor});
        } else if (part.MediaKind == TMediaKind::kMessage) {
          // One child holds the enclosed message; nothing of this part is
          // left to do once that child is done.
          TMessagePart* child = new_child(part);
          child->RawLines = TStringList::Window(
              lines, body, WithoutTrailingEmpty(lines, body, count, true), true);
          push({child, 0, TDelimiterIndex::kNotLookedUp, TPhase::kChildHeader});
        } else {
          part.BodyLines = TStringList::Window(
              lines, body, WithoutTrailingEmpty(lines, body, count, true), true);
        }
        break;
      }

      case TPhase::kBodyPart: {
        TMessagePart* child = new_child(part);
        const std::size_t found =
            FindDelimiter(delimiters, lines, frame.index, part.Boundary, TDelimiterTest::kLater,
                          &frame.lookup, &frame.cursor);
        child->RawLines = TStringList::Window(
            lines, frame.index, WithoutTrailingEmpty(lines, frame.index, found, false), false);
        const std::size_t next = found < count ? found + 1 : count;
        const bool closed = next >= count || IsClosingDelimiter(lines[found], part.Boundary);
        const bool met_close =
            frame.met_close ||
            (found < count && IsClosingDelimiter(RightTrimmed(lines[found]), part.Boundary));
        // The child's whole subtree is built before this part goes on. A
        // last body part with nothing after the closing delimiter but blank
        // lines leaves this part nothing to do, as its Epilogue is already
        // the empty list: no frame then waits for the child. So a nesting
        // bomb, whose levels each hold one body part, needs no stack.
        if (!closed) {
          push({&part, next, frame.lookup, TPhase::kBodyPart, frame.cursor, met_close});
        } else {
          // The lines ran out, or ended on a delimiter that opens no body
          // part, before any closing delimiter.
          if (unclosed != nullptr && !met_close) unclosed->push_back(&part);
          const std::size_t at = SkipBlankLines(lines, next);
          if (WithoutTrailingEmpty(lines, at, count, true) > at)
            push({&part, at, frame.lookup, TPhase::kEpilogue, frame.cursor});
        }
        push({child, 0, TDelimiterIndex::kNotLookedUp, TPhase::kChildHeader});
        break;
      }

      case TPhase::kEpilogue: {
        const std::size_t at = SkipBlankLines(lines, frame.index);
        part.Epilogue =
            TStringList::Window(lines, at, WithoutTrailingEmpty(lines, at, count, true), true);
        break;
      }
    }
  }
}

}  // namespace mimesplit
