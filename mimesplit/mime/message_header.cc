#include <array>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/ascii/ascii.h>
#include <mimesplit/mime/encoded_words.h>
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/text/error.h>
#include <mimesplit/text/mail_date.h>
#include <mimesplit/text/text_helpers.h>

namespace mimesplit {
namespace {

enum class THeaderAction {
  Mailer,
  Sender,
  Subject,
  Organization,
  Recipients,
  CopyRecipients,
  Date,
  Ignore,
};

struct THeaderRow {
  std::string_view name;  // upper case, colon included
  THeaderAction action;
};

// The first row whose name begins the line wins. The content headers belong to
// the root part, which reads them itself.
constexpr std::array<THeaderRow, 13> kHeaderRows = {{
    {"X-MAILER:", THeaderAction::Mailer},
    {"FROM:", THeaderAction::Sender},
    {"SUBJECT:", THeaderAction::Subject},
    {"ORGANIZATION:", THeaderAction::Organization},
    {"TO:", THeaderAction::Recipients},
    {"CC:", THeaderAction::CopyRecipients},
    {"DATE:", THeaderAction::Date},
    {"MIME-VERSION:", THeaderAction::Ignore},
    {"CONTENT-TYPE:", THeaderAction::Ignore},
    {"CONTENT-DESCRIPTION:", THeaderAction::Ignore},
    {"CONTENT-DISPOSITION:", THeaderAction::Ignore},
    {"CONTENT-ID:", THeaderAction::Ignore},
    {"CONTENT-TRANSFER-ENCODING:", THeaderAction::Ignore},
}};

const THeaderRow* FindRow(std::string_view line) {
  for (const THeaderRow& row : kHeaderRows)
    if (ascii::StartsWithUpper(line, row.name)) return &row;
  return nullptr;
}

// Appends every non-empty decoded entry of a comma-separated address list.
// Commas between double quotes belong to a display name. The rest is only
// advanced, so a list of a million addresses is read in one pass.
void SplitAddressList(std::string_view value, TCharsetId target, TConversion mode,
                      TStringList* list, std::vector<std::string>* unconverted) {
  std::string_view rest = value;
  do {
    const std::string entry = TakeQuotedToken(&rest, ",", "\"");
    std::string decoded = DecodeEncodedWords(entry, target, mode, unconverted);
    if (!decoded.empty()) list->Append(std::move(decoded));
  } while (!rest.empty());
}

// In TStructuredField order, upper case, colon included.
constexpr std::array<std::string_view, kStructuredFields> kStructuredNames = {
    "MESSAGE-ID:", "IN-REPLY-TO:", "REFERENCES:", "FROM:",   "TO:",
    "CC:",         "BCC:",         "REPLY-TO:",   "SENDER:",
};

// The structured field the line is, or kStructuredFields.
std::size_t FindStructured(std::string_view line) {
  for (std::size_t i = 0; i < kStructuredNames.size(); ++i)
    if (ascii::StartsWithUpper(line, kStructuredNames[i])) return i;
  return kStructuredFields;
}

}  // namespace

std::string_view StructuredFieldName(TStructuredField field) {
  static constexpr std::array<std::string_view, kStructuredFields> kNames = {
      "Message-ID", "In-Reply-To", "References", "From", "To", "Cc", "Bcc", "Reply-To", "Sender",
  };
  return kNames[static_cast<std::size_t>(field)];
}

TMessageHeader::TMessageHeader() : OutputCharset(SystemCharset()) {}

void TMessageHeader::Reset() {
  Sender.clear();
  Recipients.Clear();
  CopyRecipients.Clear();
  SubjectText.clear();
  OrganizationText.clear();
  OtherHeaders.Clear();
  SentAt = 0;
  MailerName.clear();
  DateFields = TMailDateFields();
  for (std::optional<std::string>& value : StructuredValues) value.reset();
}

void TMessageHeader::ParseHeaders(const TStringList& lines) { ParseHeaders(lines, nullptr); }

void TMessageHeader::ParseHeaders(const TStringList& lines, std::string* date_error) {
  ParseHeaders(lines, date_error, nullptr);
}

void TMessageHeader::ParseHeaders(const TStringList& lines, std::string* date_error,
                                  std::vector<std::string>* unconverted) {
  if (date_error != nullptr) date_error->clear();
  const TCharsetId target = OutputCharset;
  const TConversion mode = Conversion;
  Reset();
  std::size_t index = 0;
  // Lines and values are views: a folded address list of tens of megabytes
  // is read where it was joined, never copied whole.
  std::string scratch;
  // The strict reading's error, raised once the block's last Date is kept.
  std::exception_ptr date_failure;
  while (index < lines.Count()) {
    const std::string_view line = UnfoldHeaderLine(lines, &index, &scratch);
    if (line.empty()) break;  // the header block has ended

    const THeaderRow* row = FindRow(line);
    // Past a Date that failed the strict reading, no field is filled but
    // the Date itself: the views show the last one of the block whatever
    // stopped the reading.
    if (date_failure && (row == nullptr || row->action != THeaderAction::Date)) continue;
    if (const std::size_t field = FindStructured(line); field < kStructuredFields) {
      std::optional<std::string>& kept = StructuredValues[field];
      if (!kept) kept.emplace(TrimmedView(line.substr(line.find(':') + 1)));
    }
    if (row == nullptr) {
      OtherHeaders.Append(line);
      continue;
    }
    if (row->action == THeaderAction::Ignore) continue;

    // Taken from the line itself, so the value keeps its letter case.
    const std::size_t colon = line.find(':');
    const std::string_view value =
        TrimmedView(colon == std::string_view::npos ? line : line.substr(colon + 1));
    switch (row->action) {
      case THeaderAction::Mailer:
        MailerName = value;
        break;
      case THeaderAction::Sender:
        Sender = DecodeEncodedWords(value, target, mode, unconverted);
        break;
      case THeaderAction::Subject:
        SubjectText = DecodeEncodedWords(value, target, mode, unconverted);
        break;
      case THeaderAction::Organization:
        OrganizationText = DecodeEncodedWords(value, target, mode, unconverted);
        break;
      case THeaderAction::Recipients:
        SplitAddressList(value, target, mode, &Recipients, unconverted);
        break;
      case THeaderAction::CopyRecipients:
        SplitAddressList(value, target, mode, &CopyRecipients, unconverted);
        break;
      case THeaderAction::Date:
        DateFields = ReadMailDate(value);
        if (date_failure) break;
        // A day that does not exist fails the strict reading, raised once the
        // block's last Date is kept; the fields of the lines before stay
        // filled. Asked to be told instead, a later Date replaces an earlier
        // one's moment, but not its error: the strict reading stops at the
        // first Date that does not exist, so that one is what is told.
        try {
          SentAt = MailDateMoment(DateFields);
        } catch (const TMimeError& error) {
          if (date_error == nullptr) {
            date_failure = std::current_exception();
            break;
          }
          SentAt = 0;
          if (date_error->empty()) *date_error = error.what();
        }
        break;
      case THeaderAction::Ignore:
        break;
    }
  }
  if (date_failure) std::rethrow_exception(date_failure);
}

}  // namespace mimesplit
