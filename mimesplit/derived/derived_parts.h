// Derived parts: the files a person's mail client shows that are no MIME
// leaf of their own but stand inside one: the attachments of a TNEF stream
// (winmail.dat), uuencoded and yEnc blocks inside a text/plain body, the
// data fork of a BinHex text or an AppleSingle file, the file of a
// multipart/appledouble pair. Each is named by a section of its own: the
// section of the MIME part it was found in, then "~" and its number among
// the parts found there, from 1 ("2~1", "0~3"); a part found inside a
// derived part adds its own "~n" ("2~1~2"). A derived part that is a MIME
// entity (the content of S/MIME signed data) numbers its own parts as MIME
// does, after a "." ("2~1.1", "2~1.2.1"), so "~" always starts a found part
// and "." a part of an entity. A MIME section is digits and dots only, so no
// derived section is ever a MIME one.
//
// Finding goes on inside what was found, by the same rules (an attachment of
// a message embedded in a TNEF stream, a uuencoded file inside a TNEF body, a
// winmail.dat inside a TNEF stream), iteratively, to kMaxDerivedDepth levels;
// and the bytes derived from one leaf stay within a budget
// (kDerivedBytesFactor times the leaf and kDerivedBytesExtra), so nesting
// never multiplies the memory a message needs. What was cut by either bound
// is a problem of the part it would have come from.
//
// Linear in the bytes of the leaf and the bytes derived from it; no
// recursion. Never throws for bad input (std::bad_alloc passes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/mime/message_part.h>
#include <mimesplit/mime/part_tree.h>

namespace mimesplit {

// Where a derived part comes from. kSmimeSigned: the content of an
// application/pkcs7-mime signed-data leaf (or a .p7m file), a MIME entity
// whose own parts are derived parts too. kPartial (a message/partial set put
// back together) names the batch's reassembled records; no leaf holds one.
enum class TDerivedKind : uint8_t {
  kTnef,
  kUUencode,
  kYenc,
  kBinHex,
  kAppleDouble,
  kAppleSingle,
  kSmimeSigned,
  kPartial,
};

// "tnef", "uuencode", "yenc", "binhex", "appledouble", "applesingle",
// "smime-signed", "partial".
std::string_view DerivedKindName(TDerivedKind kind);

// The separator of a derived section's numbers.
inline constexpr char kDerivedSeparator = '~';
// Levels of derived parts below a MIME leaf: twice the TNEF reader's own
// chain of embedded messages (one level each), with room for files nested
// inside their attachments.
inline constexpr std::size_t kMaxDerivedDepth = 2 * 32 + 4;
// The bytes all the parts derived from one leaf may hold together.
inline constexpr std::size_t kDerivedBytesFactor = 8;
inline constexpr std::size_t kDerivedBytesExtra = std::size_t{1} << 20;

struct TDerivedPart {
  TDerivedKind Kind = TDerivedKind::kTnef;
  // The part's own numbers, "~1" or "~1~2": the full section is the MIME
  // section of the leaf it was found in followed by this.
  std::string Section;
  // 1 for a part found in the leaf, 2 for one found in that part...
  std::size_t Depth = 1;
  // The name the carrier gives (a TNEF attachment's long name, a begin
  // line's name, a BinHex or AppleDouble name): the input's bytes, hostile;
  // may be empty.
  std::string Name;
  // Lower-case type/subtype: the one the carrier states (a TNEF MIME tag),
  // else the guess from the name (TDerivedFinder), else
  // application/octet-stream.
  std::string Type;
  // The file: decoded, whole.
  std::string Bytes;
  // A message embedded in a TNEF stream: no file of its own, its
  // attachments are the parts below it. Name is its subject.
  bool Container = false;
  // The root of a signed entity: the subjects of its signers' certificates
  // (TCmsSigner::Subject, mimesplit/derived/smime.h: printable ASCII, still
  // hostile), outermost first, one "" for a signer whose certificate the
  // blob lacks. The signatures are read, never checked.
  std::vector<std::string> Signers;
  // What the reader met, in words (plain ASCII, never bytes of the input):
  // "checksum mismatch (crc32 declared 1234abcd, computed 00000000) at
  // offset 40".
  std::vector<std::string> Problems;
};

struct TDerivedParts {
  // In pre-order: a part, then the parts found inside it.
  std::vector<TDerivedPart> Parts;
  // What the readers met in the leaf itself (a TNEF stream's findings, a
  // bound reached), in the words of TDerivedPart::Problems.
  std::vector<std::string> Problems;
  // What protects the part itself, in words for a listing: "signed, not
  // verified" (S/MIME signed data), "encrypted, not opened" (S/MIME
  // enveloped data, multipart/encrypted, application/pgp-encrypted),
  // "signature S/MIME" or "signature OpenPGP" (multipart/signed, by its
  // signature part); empty for none.
  std::string Protection;
};

// The type a name suggests ("report.pdf" -> "application/pdf"), or empty.
using TTypeGuess = std::function<std::string(std::string_view name)>;

// What is found inside bytes, the decoded file of a leaf of type (type/
// subtype, any case) and name (its file name, may be empty):
//  - application/ms-tnef, application/vnd.ms-tnef, or a name "winmail.dat"
//    or ending ".tnef": the stream's attachments, an embedded message as a
//    container with its attachments below it, and the blocks inline in each
//    message's plain body;
//  - text/plain (or no type): the uuencode and yEnc blocks (inline_blocks.h),
//    and a BinHex text when the body says it must be converted with BinHex;
//  - application/mac-binhex40 or a name ending ".hqx": the data fork;
//  - application/applefile, application/applesingle: an AppleSingle file's
//    data fork (an AppleDouble header carries none: TDerivedFinder pairs it
//    with its data part);
//  - application/pkcs7-mime, application/x-pkcs7-mime or a name ending
//    ".p7m" (DER or BER, or Base64 text that was sent without a transfer
//    encoding): of signed data, its content read as a MIME entity, the
//    entity and each of its parts a derived part (kSmimeSigned), the
//    signers on the entity; encrypted content is named, never opened.
// guess may be empty.
TDerivedParts FindDerivedParts(std::string_view bytes, std::string_view type, std::string_view name,
                               const TTypeGuess& guess = {});

// The file a multipart/appledouble pair carries: the data part's bytes
// under the header's real name, else the data part's own name (data_name).
TDerivedParts FindAppleDoubleParts(std::string_view header, std::string_view data,
                                   std::string_view data_type, std::string_view data_name,
                                   const TTypeGuess& guess = {});

// The bytes a leaf's file is: its body with the transfer encoding undone,
// the sender's bytes and line ends, no charset conversion (for a tree whose
// lines are no views into a loaded text, and uu and xx bodies, DecodeBody's
// bytes).
std::string LeafFileBytes(TMessagePart& part);

// The derived parts of a message for a caller that walks its tree itself in
// pre-order (ForEachPart): Enter is told every part entered, in that order,
// and gives what was found in it, which is nothing for a multipart or an
// enclosed message (a multipart/signed or multipart/encrypted gets its
// Protection). The data part of a multipart/appledouble (the part
// after its application/applefile header) is where the pair's file is found.
// With scan false only the walk is followed and nothing is decoded.
class TDerivedFinder {
 public:
  explicit TDerivedFinder(TTypeGuess guess = {}) : guess_(std::move(guess)) {}
  TDerivedParts Enter(TMessagePart& part, const TPartPath& path, bool scan = true);

 private:
  TTypeGuess guess_;
  // The multipart/appledouble just entered, then its header leaf; each
  // stands only until the next part is entered.
  const TMessagePart* double_ = nullptr;
  TMessagePart* header_ = nullptr;
  std::size_t header_depth_ = 0;
};

// Every part of root's tree with derived parts, in pre-order, with them.
void ForEachDerivedParts(TMessagePart& root, const TTypeGuess& guess,
                         const std::function<void(TMessagePart& part, const TPartPath& path,
                                                  TDerivedParts& found)>& visit);

// A derived section split: the MIME section before its first "~" and the
// derived numbers from there on ("2~1~3" -> "2", "~1~3"); nullopt when the
// text has no "~".
struct TDerivedSection {
  std::string_view Mime;
  std::string_view Derived;
};
std::optional<TDerivedSection> SplitDerivedSection(std::string_view section);

// The derived part a full section ("2~1") names, or nullopt.
std::optional<TDerivedPart> FindDerivedPart(TMessagePart& root, std::string_view section,
                                            const TTypeGuess& guess = {});

}  // namespace mimesplit
