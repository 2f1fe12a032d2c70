#include "mime/mail_message.h"

namespace mimesplit {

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
}

// INCOMPLETE: the header fields are not read yet; the message reads as having
// none.
void TMessageHeader::ParseHeaders(const TStringList& /*lines*/) { Reset(); }

}  // namespace mimesplit
