// A whole message: load, Decode, the JSON view, the second Decompose the tool
// makes, and DecodeBody on every part of the tree. A TMimeError from Decode (a
// Date that does not exist) is an expected outcome. Properties: a second
// Decode gives the same tree and the same JSON, and the second Decompose the
// same tree; the JSON is one line of well-formed UTF-8; decoding a body twice
// gives the same bytes. The walks are iterative, since the tree may be deeper
// than any stack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef MIMESPLIT_HAVE_APPVIEW
#include <app/views/json_view.h>
#include <app/views/output_buffer.h>
#endif
#include "fuzz/fuzz_support.h"
#include "fuzz/reference_decompose.h"
#include <mimesplit/mime/mail_message.h>
#include <mimesplit/mime/message_part.h>
#include <mimesplit/platform/platform.h>
#include <mimesplit/text/error.h>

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
    const std::string first = p->DecodedContent.Bytes();
    FUZZ_CHECK(p->DecodedContent.Position() == 0, "decoded content is read from its start");
    p->DecodeBody();
    FUZZ_CHECK(p->DecodedContent.Bytes() == first, "decoding a body twice gives the same bytes");
    p->DecodedContent.Clear();
    for (int32_t i = 0; i < p->ChildCount(); ++i) stack.push_back(p->ChildAt(i));
  }
}

void PutLines(std::string& out, const fuzz::TLines& lines) {
  out += std::to_string(lines.size());
  out += '[';
  for (const std::string& line : lines) Put(out, line);
  out += ']';
}

// The line lists and the shape of the tree, from the library and from the
// plain model, in one form.
std::string Shape(const TMessagePart& root) {
  std::string out;
  std::vector<const TMessagePart*> stack = {&root};
  while (!stack.empty()) {
    const TMessagePart* p = stack.back();
    stack.pop_back();
    for (const TStringList* list :
         {&p->HeaderLines, &p->Preamble.List(), &p->Epilogue.List(), &p->BodyLines.List()})
      Put(out, *list);
    out += std::to_string(p->ChildCount()) + ";";
    for (int32_t i = p->ChildCount() - 1; i >= 0; --i) stack.push_back(p->ChildAt(i));
  }
  return out;
}

std::string Shape(const fuzz::TRefPart& root) {
  std::string out;
  std::vector<const fuzz::TRefPart*> stack = {&root};
  while (!stack.empty()) {
    const fuzz::TRefPart* p = stack.back();
    stack.pop_back();
    for (const fuzz::TLines* list : {&p->header, &p->preamble, &p->epilogue, &p->body})
      PutLines(out, *list);
    out += std::to_string(p->children.size()) + ";";
    for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

// The JSON view, or nothing in a build without the views.
std::string Json(TMailMessage& message) {
#ifdef MIMESPLIT_HAVE_APPVIEW
  TOutputBuffer out;
  WriteJsonView(message, out);
  return out.Bytes();
#else
  (void)message;
  return std::string();
#endif
}

// Well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF) without
// control characters, ending in its one newline.
bool IsOneUtf8Line(std::string_view text) {
  if (text.empty() || text.back() != '\n') return false;
  text.remove_suffix(1);
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (n == 0 || b > 0xF4 || i + n >= text.size()) return false;
    uint32_t cp = b & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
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
  const std::string json = Json(message);
#ifdef MIMESPLIT_HAVE_APPVIEW
  FUZZ_CHECK(IsOneUtf8Line(json), "the JSON view is one line of UTF-8");
#endif
  message.Decode();
  FUZZ_CHECK(Dump(message) == first, "a second Decode gives the same tree");
  FUZZ_CHECK(Json(message) == json, "a second Decode gives the same JSON");
  message.RootPart().Decompose();
  FUZZ_CHECK(Dump(message) == first, "a second Decompose gives the same tree");

  // The plain model recurses once per level: only moderate depths.
  fuzz::TRefPart model;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (fuzz::Decompose(fuzz::SplitLines(text), &model, 200))
    FUZZ_CHECK(Shape(message.RootPart()) == Shape(model), "the tree the plain model builds");
  DecodeEveryBody(message.RootPart());
  return 0;
}
