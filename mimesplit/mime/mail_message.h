// TMailMessage: one whole message, its source lines, its message-level header
// fields (TMessageHeader) and the root of its tree of parts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/charset/charset.h>
#include <mimesplit/mime/findings.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/mail_date.h>
#include <mimesplit/text/string_list.h>

namespace mimesplit {

// The header fields that name messages and people, which RFC 5322 (section
// 3.6) allows once each in a message; TMessageHeader keeps each one's value
// as written, for the readers of structured values (addresses.h).
enum class TStructuredField : uint8_t {
  kMessageId,
  kInReplyTo,
  kReferences,
  kFrom,
  kTo,
  kCc,
  kBcc,
  kReplyTo,
  kSender,
};
inline constexpr std::size_t kStructuredFields = 9;

// The field's name as written in a header, without its colon ("Message-ID",
// "Reply-To"); a fixed text that lives as long as the program.
std::string_view StructuredFieldName(TStructuredField field);

class TMessageHeader {
 public:
  TMessageHeader();

  std::string Sender;
  TStringList Recipients;
  TStringList CopyRecipients;
  std::string SubjectText;
  std::string OrganizationText;
  TStringList OtherHeaders;
  double SentAt = 0;
  std::string MailerName;
  // The last Date of the header block as read: its value unfolded and
  // trimmed, encoded words left alone (DateFields.Text), and the pieces read
  // from it; SentAt is their moment. Text empty when the block has no Date.
  // Kept even when the moment fails: a day that does not exist is read too.
  TMailDateFields DateFields;
  TCharsetId OutputCharset = TCharsetId::kWin1252;
  // How encoded words of the fields are converted; kBuiltin unless set.
  TConversion Conversion = TConversion::kBuiltin;
  // By TStructuredField: the value of the first field of that name in the
  // block, unfolded and trimmed, encoded words left alone (they are decoded
  // once the value's structure is read); unset when the block has none. A
  // second field of a name, which RFC 5322 does not allow, is passed over
  // here: the first is what the sender's program wrote, a second is mostly
  // added on the way. Either still goes where it always went (Sender,
  // Recipients and CopyRecipients for From, To and Cc, OtherHeaders for the
  // rest).
  std::array<std::optional<std::string>, kStructuredFields> StructuredValues;

  const std::optional<std::string>& Value(TStructuredField field) const {
    return StructuredValues[static_cast<std::size_t>(field)];
  }

  void Reset();
  // Reads the header block at the top of lines. Raises TMimeError when the
  // Date names a day that does not exist; the fields of earlier lines stay,
  // and of the later lines only the Dates are read, into DateFields.
  void ParseHeaders(const TStringList& lines);
  // The same, except that with date_error set a Date naming a day that does
  // not exist raises nothing: SentAt stays 0, *date_error receives what the
  // error would have said, and the later lines are read as usual. A later
  // Date that exists sets SentAt but keeps *date_error (the first such error):
  // ParseHeaders(lines) fails on that message all the same. *date_error is
  // emptied first. With date_error null it is ParseHeaders(lines).
  void ParseHeaders(const TStringList& lines, std::string* date_error);

 private:
  friend class TMailMessage;
  // The same, and the charset token of every encoded word of a decoded field
  // whose bytes went on unconverted appended to *unconverted (null: none).
  void ParseHeaders(const TStringList& lines, std::string* date_error,
                    std::vector<std::string>* unconverted);
};

// How Decode treats what it may refuse. The defaults are those of Decode():
// Decode(TDecodeOptions()) is Decode().
struct TDecodeOptions {
  // A Date that names a day that does not exist is a finding instead of a
  // TMimeError: the header fields after it and the tree are read too.
  bool DateAsFinding = false;
  // The part limit reached is a finding instead of a TMimeError: Decode
  // returns with the tree as far as it was built (TreeCut()).
  bool PartLimitAsFinding = false;
  // The loaded text is the first message of an mbox of this many, which the
  // caller found and cut (mimesplit/mailbox's OutlineMbox: the one rule of
  // where an mbox's messages begin); more than one is told as a finding.
  // This library reads one message and splits no mbox itself.
  std::size_t MboxMessages = 0;
  // A multipart that ends without its closing delimiter is a finding (see
  // kUnclosedMultipart). Without it nothing is said; the tree is the same.
  bool UnclosedMultipartAsFinding = false;
};

class TMailMessage {
 public:
  TMailMessage();
  TMailMessage(const TMailMessage&) = delete;
  TMailMessage& operator=(const TMailMessage&) = delete;
  // Moving hands over the lines, the header fields and the whole tree; parts
  // and the lines' bytes stay where they are, so pointers to parts and views
  // of lines stay valid and now belong to the target. The source is left
  // empty, as if new (no forced output charset either), and may be loaded
  // again. Both may throw std::bad_alloc, before anything has moved.
  TMailMessage(TMailMessage&& other);
  TMailMessage& operator=(TMailMessage&& other);

  TMessagePart& RootPart() { return *root_; }
  const TMessagePart& RootPart() const { return *root_; }
  TStringList& RawLines() { return raw_lines_; }
  const TStringList& RawLines() const { return raw_lines_; }
  TMessageHeader& HeaderFields() { return *header_; }
  const TMessageHeader& HeaderFields() const { return *header_; }

  // Fills RawLines from the bytes by the loading rule of TStringList::FromText.
  // Each load notes where a NUL ends the text, which the next Decode tells
  // as a finding; lines put into RawLines by hand carry no such note (the
  // last load's stays).
  void LoadFromText(std::string bytes);
  // The same over bytes that owner keeps alive (TStringList::FromBytes); the
  // lines share owner.
  void LoadFromBytes(std::shared_ptr<const void> owner, const char* data, std::size_t size);
  // Reads the whole file into RawLines, stopping at a NUL; throws
  // std::system_error when it cannot be read.
  void LoadFromFile(const std::string& path);

  // Header fields, then the tree of parts. Throws TMimeError when the header
  // reading fails (a date that does not exist), before the tree is touched,
  // or at the part limit (SetPartLimit).
  void Decode();
  // The older form of Decode with DateAsFinding, kept for its callers: a Date
  // naming a day that does not exist is no error, so the header fields after
  // it and the tree are built too, and *date_error receives its finding's
  // Detail (empty when the Date was fine). With date_error null it is
  // Decode().
  void Decode(std::string* date_error);
  // Decode with a choice of what is refused and what is told (see
  // TDecodeOptions). Pass a named TDecodeOptions: Decode({}) is the pointer
  // form above with null, which is the same as Decode(TDecodeOptions()).
  void Decode(const TDecodeOptions& options);

  // What the last Decode noticed, in the order met: a NUL that ended the
  // loaded text, an mbox (MboxMessages), a Date that does not exist
  // (DateAsFinding), unknown character sets of the header fields' encoded
  // words, then part by part those of its body, its attachment name's
  // encoded words and its RFC 2231 name parameters, one finding per name and
  // place, and a multipart's missing closing delimiter
  // (UnclosedMultipartAsFinding) after them, before its children's findings;
  // last the part limit (told even when it is raised). Character sets
  // are looked at under the wide conversion only: the builtin one reads every
  // name as one of its sets. Every Decode starts the list afresh; linear in
  // the tree, one iconv lookup per distinct name.
  const std::vector<TFinding>& Findings() const { return findings_; }

  // At most limit parts in the tree Decode builds (the root counted); past it
  // Decode raises TMimeError once the header fields are read. No limit unless
  // set.
  void SetPartLimit(std::size_t limit) { part_limit_ = limit; }
  // True when the last Decode raised its TMimeError while building the tree
  // (at the part limit), not while reading the header fields. The parts made
  // before the first one too many stay in the tree, each read whole (its
  // header, its body lines), so a caller may show or save what was read; a
  // multipart or enclosed message there may lack its later children.
  bool TreeCut() const { return tree_cut_; }

  // Converts every decoded text of this message (header values, attachment
  // names, text bodies) into id instead of the system character set.
  void ForceOutputCharset(TCharsetId id);
  // The conversion of every decoded text of this message (header values,
  // attachment names, text bodies), for the next Decode; kBuiltin (the
  // built-in sets, exactly) unless set. kWide: see wide_convert.h.
  void SetConversion(TConversion mode);
  TConversion Conversion() const { return header_->Conversion; }

 private:
  std::unique_ptr<TMessagePart> root_;
  TStringList raw_lines_;
  std::unique_ptr<TMessageHeader> header_;
  std::size_t part_limit_ = TMessagePart::kNoPartLimit;
  bool tree_cut_ = false;
  // Where the last load found a NUL.
  std::optional<std::size_t> nul_offset_;
  std::vector<TFinding> findings_;
};

}  // namespace mimesplit
