// A whole message: load, Decode, the second Decompose the tool makes, and
// DecodeBody on every part of the tree. A TMimeError from Decode (a Date that
// does not exist) is an expected outcome. Properties: a second Decode, and the
// second Decompose, rebuild the same tree; decoding a body twice gives the
// same bytes. The walks are iterative, since the tree may be deeper than any
// stack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mime/mail_message.h"
#include "mime/message_part.h"
#include "platform/platform.h"
#include "text/error.h"

namespace {

using namespace mimesplit;

void Put(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

void Put(std::string& out, const TStringList& lines) {
  out += std::to_string(lines.Count());
  out += '[';
  for (std::size_t i = 0; i < lines.Count(); ++i) Put(out, lines[i]);
  out += ']';
}

// Every field of the header and of every part, children in order.
std::string Dump(const TMailMessage& message) {
  std::string out;
  const TMessageHeader& h = message.HeaderFields();
  Put(out, h.Sender);
  Put(out, h.Recipients);
  Put(out, h.CopyRecipients);
  Put(out, h.SubjectText);
  Put(out, h.OrganizationText);
  Put(out, h.OtherHeaders);
  out += std::to_string(h.SentAt);
  Put(out, h.MailerName);
  std::vector<const TMessagePart*> stack = {&message.RootPart()};
  while (!stack.empty()) {
    const TMessagePart* p = stack.back();
    stack.pop_back();
    for (std::string_view text :
         {std::string_view(p->MediaType), std::string_view(p->MediaSubtype),
          std::string_view(p->TransferEncoding), std::string_view(p->FallbackCharset),
          std::string_view(p->CharsetName), std::string_view(p->DescriptionText),
          std::string_view(p->DispositionType), std::string_view(p->ContentId),
          std::string_view(p->Boundary), std::string_view(p->AttachmentName)})
      Put(out, text);
    for (int code : {int(p->MediaKind), int(p->TransferKind), int(p->SourceCharset),
                     int(p->OutputCharset), int(p->ChildCount())}) {
      out += std::to_string(code);
      out += ',';
    }
    Put(out, p->HeaderLines);
    Put(out, p->Preamble);
    Put(out, p->Epilogue);
    Put(out, p->BodyLines);
    for (int32_t i = p->ChildCount() - 1; i >= 0; --i) stack.push_back(p->ChildAt(i));
  }
  return out;
}

void DecodeEveryBody(TMessagePart& root) {
  std::vector<TMessagePart*> stack = {&root};
  while (!stack.empty()) {
    TMessagePart* p = stack.back();
    stack.pop_back();
    p->DecodeBody();
    const std::string first = p->DecodedContent.Bytes;
    FUZZ_CHECK(p->DecodedContent.Position == 0, "decoded content is read from its start");
    p->DecodeBody();
    FUZZ_CHECK(p->DecodedContent.Bytes == first, "decoding a body twice gives the same bytes");
    p->DecodedContent.Clear();
    for (int32_t i = 0; i < p->ChildCount(); ++i) stack.push_back(p->ChildAt(i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetCodePageForTesting(1252);
  platform::SetUtcOffsetForTesting(60);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  TMailMessage message;
  // The input's length picks the output set (or none), so every target set
  // meets every kind of body without a byte of the message spent on it.
  if (size % (kCharsetCount + 1) != kCharsetCount)
    message.ForceOutputCharset(static_cast<TCharsetId>(size % (kCharsetCount + 1)));
  message.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
  try {
    message.Decode();
  } catch (const TMimeError&) {
    return 0;
  }
  const std::string first = Dump(message);
  message.Decode();
  FUZZ_CHECK(Dump(message) == first, "a second Decode gives the same tree");
  message.RootPart().Decompose();
  FUZZ_CHECK(Dump(message) == first, "a second Decompose gives the same tree");
  DecodeEveryBody(message.RootPart());
  return 0;
}
