// What decoding a message noticed without refusing it: each finding is a
// kind, where it stands and what it says, for a program to show in its own
// way or in the words of FindingText. TMailMessage::Decode collects them in
// the order met (mail_message.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mimesplit {

enum class TFindingKind : uint8_t {
  // The Date names a day that does not exist. Detail: what the strict
  // reading of the Date says.
  kNoSuchDate,
  // A NUL byte ends the text; nothing after it is read. Offset: where it
  // stands in the loaded bytes.
  kNulByte,
  // The lines look like an mbox of more than one message (a first line
  // beginning "From ", more of them after empty lines). Detail: how many
  // messages, in decimal.
  kLooksLikeMbox,
  // A declared character set the wide conversion does not know, in a text
  // body, in an encoded word (RFC 2047) or in an extended parameter value
  // (RFC 2231): its bytes are passed on unconverted. Detail: the name as the
  // message declares it, untouched (hostile: see FindingText).
  kUnknownCharset,
  // The tree reached the part limit and stops there. Detail: the refusal's
  // text.
  kPartLimit,
  // A multipart ends without its closing delimiter ("--" boundary "--"):
  // its lines run out first, as in a message cut short, or it has no
  // delimiter line at all. Its parts are read as far as they go. Offset:
  // where its text ends, at the start of the line after its last line that
  // is not blank (the enclosing delimiter, or blank lines before it), or the
  // end of the loaded text. Detail: its media type in lower case
  // ("multipart/mixed"), from the message (hostile: see FindingText).
  kUnclosedMultipart,
  // A reader of derived parts (the files inside a leaf: mimesplit/derived)
  // met a problem: a checksum that does not match, a stream cut short, a
  // bound reached. Found only when derived parts are asked for. Section:
  // the section of the leaf or of the derived part ("2~1") the problem is
  // of. Detail: the reader's words, plain ASCII.
  kDerivedProblem,
};

struct TFinding {
  TFindingKind Kind = TFindingKind::kNoSuchDate;
  // Empty for the message itself (its bytes, its header fields); else the
  // part's section ("0" the root, "2.1"), shortened past depth 20 as
  // ShortSectionText (part_tree.h) shortens it, so a finding's size never
  // grows with the depth.
  std::string Section;
  // Where the finding stands, counted in bytes of the message from 0, when
  // it stands at one place.
  std::optional<std::size_t> Offset;
  std::string Detail;

  bool operator==(const TFinding&) const = default;
};

// The finding in the words of mimeinfo's views, one line without a break:
//   the Date names a day that does not exist (DETAIL); everything else is shown
//   a NUL byte at offset N ends the text; nothing after it is read
//   looks like an mbox of N messages; showing the first
//   unknown character set NAME in section SECTION; bytes passed unconverted
//   unknown character set NAME in the header; bytes passed unconverted
//   DETAIL (the part limit)
//   section SECTION (TYPE) ends at offset N without its closing delimiter;
//     the message may be truncated ("ends without", no offset, when none)
//   section SECTION: DETAIL (a derived part's problem)
// NAME and TYPE are cut to 64 bytes ("..." follows a longer one) and every
// byte outside 0x21-0x7E shows as "?", so a hostile name never reaches a
// terminal as control sequences.
// The kind's name for machines ("no_such_date", "nul_byte",
// "looks_like_mbox", "unknown_charset", "part_limit", "unclosed_multipart",
// "derived_problem").
std::string_view FindingKindName(TFindingKind kind);

std::string FindingText(const TFinding& finding);

}  // namespace mimesplit
