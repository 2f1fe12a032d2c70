#include "mimesplit/derived/derived_parts.h"

#include <array>
#include <memory>
#include <utility>

#include "mimesplit/ascii/ascii.h"
#include "mimesplit/codec/codec.h"
#include "mimesplit/derived/applefile.h"
#include "mimesplit/derived/binhex.h"
#include "mimesplit/derived/inline_blocks.h"
#include "mimesplit/derived/problems.h"
#include "mimesplit/derived/smime.h"
#include "mimesplit/derived/tnef.h"
#include "mimesplit/mime/mail_message.h"
#include "mimesplit/mime/part_source.h"
#include "mimesplit/mime/part_tree.h"
#include "mimesplit/mime/rfc2231.h"

namespace mimesplit {
namespace {

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii::ToLower(c);
  return out;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii::EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// The name after its last "/", "\" or ":", for telling a carrier by its name
// only (the name itself is kept whole).
std::string_view LastComponent(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string ProblemText(const TDecodeProblem& problem) {
  std::string text(DecodeProblemName(problem.Kind));
  if (!problem.Detail.empty()) text += " (" + problem.Detail + ")";
  text += " at offset " + std::to_string(problem.Offset);
  return text;
}

std::vector<std::string> ProblemTexts(const std::vector<TDecodeProblem>& problems) {
  std::vector<std::string> texts;
  texts.reserve(problems.size());
  for (const TDecodeProblem& problem : problems) texts.push_back(ProblemText(problem));
  return texts;
}

// What a carrier is, by its type and name.
enum class TCarrier : uint8_t { kNone, kTnef, kText, kBinHex, kAppleFile, kSmime };

// The parts a signed entity may have: the batch's part limit, far above any
// real message; the tree stops there with a problem.
constexpr std::size_t kSignedEntityPartLimit = 10000;

constexpr std::string_view kSignedNotVerified = "signed, not verified";
constexpr std::string_view kEncryptedNotOpened = "encrypted, not opened";

// A .p7m saved from a message and attached again often travels as the
// Base64 text it was, with no transfer encoding to say so. Taken as Base64
// only when nothing but its alphabet and blanks stand there and the values
// make whole groups: DER never looks like that, as its first byte is 0x30.
bool IsBase64Text(std::string_view bytes) {
  std::size_t values = 0, padding = 0;
  for (const char c : bytes) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0 || kBase64Alphabet.find(c) == std::string_view::npos) return false;
    ++values;
  }
  return values >= 4 && padding <= 2 && (values + padding) % 4 == 0;
}

TCarrier CarrierOf(std::string_view type, std::string_view name) {
  const std::string t = Lowered(type);
  const std::string_view base = LastComponent(name);
  if (t == "application/ms-tnef" || t == "application/vnd.ms-tnef" ||
      ascii::EqualsIgnoreCase(base, "winmail.dat") || EndsWithIgnoreCase(base, ".tnef"))
    return TCarrier::kTnef;
  if (t == "application/mac-binhex40" || t == "application/mac-binhex" ||
      t == "application/x-binhex40" || EndsWithIgnoreCase(base, ".hqx"))
    return TCarrier::kBinHex;
  if (t == "application/applefile" || t == "application/applesingle") return TCarrier::kAppleFile;
  if (t == "application/pkcs7-mime" || t == "application/x-pkcs7-mime" ||
      EndsWithIgnoreCase(base, ".p7m"))
    return TCarrier::kSmime;
  if (t == "text/plain" || t == "text" || t.empty()) return TCarrier::kText;
  return TCarrier::kNone;
}

std::string TypeText(const TMessagePart& part);

// A part waiting to be handed out, with what is still to be read inside it:
// its bytes by their carrier, or, for a TNEF container, the message of the
// stream it stands for.
struct TPending {
  TDerivedPart Part;
  std::shared_ptr<TTnefContent> Tnef;
  std::size_t Message = 0;
};

// The finding of one leaf: a queue of pending parts handed out in pre-order.
class TDeriver {
 public:
  TDeriver(std::size_t leaf_size, const TTypeGuess& guess)
      : budget_(leaf_size * kDerivedBytesFactor + kDerivedBytesExtra), guess_(guess) {}

  // Reads the leaf's bytes as a carrier of type and name.
  void Read(std::string_view bytes, std::string_view type, std::string_view name) {
    std::vector<TPending> children;
    ReadCarrier(bytes, type, name, "", 0, &result_.Problems, &children);
    Push(std::move(children));
    Drain();
  }

  void ReadAppleDouble(std::string_view header, std::string_view data, std::string_view data_type,
                       std::string_view data_name) {
    TAppleFile file = ReadAppleFile(header);
    std::vector<TPending> children;
    if (file.Kind == TAppleFileKind::kAppleDouble) {
      TPending pending;
      pending.Part.Kind = TDerivedKind::kAppleDouble;
      pending.Part.Name =
          !file.RealName.empty() ? std::move(file.RealName) : std::string(data_name);
      pending.Part.Problems = ProblemTexts(file.Problems);
      std::string type(data_type);
      if (Lowered(type) == "application/octet-stream") type.clear();
      if (Take(data.size(), &result_.Problems)) {
        pending.Part.Bytes.assign(data);
        children.push_back(std::move(pending));
        Number(&children, "", 1, type);
      }
    }
    Push(std::move(children));
    Drain();
  }

  TDerivedParts Result() { return std::move(result_); }

 private:
  // Whether size more bytes fit the budget; else a problem in problems.
  bool Take(std::size_t size, std::vector<std::string>* problems) {
    if (size > budget_) {
      if (!budget_told_)
        problems->push_back("more derived bytes than the leaf's budget of " +
                            std::to_string(kDerivedBytesFactor) +
                            " times its size; the rest is not read");
      budget_told_ = true;
      return false;
    }
    budget_ -= size;
    return true;
  }

  // Sections, depths and types of the children of a part at section and
  // depth; type (when not empty) is the carrier's word for a single child.
  void Number(std::vector<TPending>* children, const std::string& section, std::size_t depth,
              std::string_view type = {}) {
    std::size_t n = 0;
    for (TPending& child : *children) {
      TDerivedPart& part = child.Part;
      part.Section = section + kDerivedSeparator + std::to_string(++n);
      part.Depth = depth;
      if (part.Type.empty()) part.Type = Lowered(type);
      if (part.Type.empty() && guess_ && !part.Name.empty())
        part.Type = Lowered(guess_(LastComponent(part.Name)));
      if (part.Type.empty()) part.Type = "application/octet-stream";
    }
  }

  // The parts inside bytes, as children of the part at section and depth
  // (empty and 0 for the leaf), problems of the reading itself into
  // problems.
  void ReadCarrier(std::string_view bytes, std::string_view type, std::string_view name,
                   const std::string& section, std::size_t depth,
                   std::vector<std::string>* problems, std::vector<TPending>* children) {
    if (depth + 1 > kMaxDerivedDepth) return;
    switch (CarrierOf(type, name)) {
      case TCarrier::kNone:
        return;
      case TCarrier::kTnef: {
        auto content = std::make_shared<TTnefContent>(ReadTnef(bytes));
        // A stream that is none (a winmail.dat by name only) is no finding.
        if (content->Messages.empty()) return;
        for (const TTnefFinding& finding : content->Findings)
          problems->push_back(TnefFindingText(finding));
        ReadTnefMessage(content, 0, problems, children);
        break;
      }
      case TCarrier::kText:
        ReadText(bytes, problems, children);
        break;
      case TCarrier::kBinHex:
        ReadBinHex(bytes, problems, children);
        break;
      case TCarrier::kAppleFile: {
        TAppleFile file = ReadAppleFile(bytes);
        if (file.Kind != TAppleFileKind::kAppleSingle || !file.DataFork) return;
        if (!Take(file.DataFork->size(), problems)) return;
        TPending pending;
        pending.Part.Kind = TDerivedKind::kAppleSingle;
        pending.Part.Name = std::move(file.RealName);
        pending.Part.Bytes = std::move(*file.DataFork);
        pending.Part.Problems = ProblemTexts(file.Problems);
        children->push_back(std::move(pending));
        break;
      }
      case TCarrier::kSmime:
        // Its parts are numbered as the entity numbers them.
        ReadSmime(bytes, section, depth, problems, children);
        return;
    }
    Number(children, section, depth + 1);
  }

  // What protects a part, for the leaf itself; a problem of a derived part.
  void Protect(std::string_view what, std::size_t depth, std::vector<std::string>* problems) {
    if (depth == 0)
      result_.Protection = what;
    else
      problems->emplace_back(what);
  }

  // The content of signed data as a MIME entity: the entity at section~1,
  // its parts below it under the entity's own sections (section~1.2.1), in
  // pre-order, each read again by its type as any derived part is.
  void ReadSmime(std::string_view bytes, const std::string& section, std::size_t depth,
                 std::vector<std::string>* problems, std::vector<TPending>* children) {
    std::string decoded;
    TCmsKind kind = ClassifyCms(bytes);
    if (kind == TCmsKind::kNotCms && IsBase64Text(bytes)) {
      decoded = Base64Decode(bytes);
      kind = ClassifyCms(decoded);
      if (kind != TCmsKind::kNotCms) bytes = decoded;
    }
    if (kind == TCmsKind::kEncrypted) return Protect(kEncryptedNotOpened, depth, problems);
    if (kind != TCmsKind::kSignedData) return;
    TSignedContent signed_content = ReadSignedData(bytes);
    decoded = std::string();
    for (const TCmsFinding& finding : signed_content.Findings)
      problems->push_back(CmsFindingText(finding));
    if (signed_content.Status != TSignatureStatus::kSignedNotVerified) return;
    // The words and the signers are a problem too, so a listing that shows
    // no protection still tells that nothing was verified.
    if (depth == 0) result_.Protection = kSignedNotVerified;
    std::vector<std::string> signers;
    std::string told(kSignedNotVerified);
    for (TCmsSigner& signer : signed_content.Signers) {
      told += signers.empty() ? " (signer " : "; signer ";
      told += signer.Subject.empty() ? std::string("not included") : signer.Subject;
      signers.push_back(std::move(signer.Subject));
    }
    if (!signers.empty()) told += ")";
    problems->push_back(std::move(told));
    // Signed data still inside at the reader's bound is no MIME entity.
    if (signed_content.Content.empty() || ClassifyCms(signed_content.Content) != TCmsKind::kNotCms)
      return;

    TMailMessage entity;
    entity.ForceOutputCharset(csUtf8);
    entity.SetPartLimit(kSignedEntityPartLimit);
    entity.LoadFromText(std::move(signed_content.Content));
    try {
      TDecodeOptions options;
      options.DateAsFinding = true;
      options.PartLimitAsFinding = true;
      entity.Decode(options);
    } catch (const TMimeError& e) {
      problems->push_back(std::string("signed content: ") + e.what());
      return;
    }
    if (entity.TreeCut())
      problems->push_back("signed content has more than " + std::to_string(kSignedEntityPartLimit) +
                          " parts; the rest is not read");
    const std::string base = section + kDerivedSeparator + "1";
    bool over_budget = false;
    ForEachPart(entity.RootPart(), [&](TMessagePart& part, const TPartPath& path) {
      if (over_budget) return false;
      TPending pending;
      TDerivedPart& derived = pending.Part;
      derived.Kind = TDerivedKind::kSmimeSigned;
      // Shortened past the full depth as MIME sections are in the views, so
      // an entity nested a million deep costs sections linear in its parts.
      derived.Section = path.empty() ? base : base + "." + ShortSectionText(path, "...");
      derived.Depth = depth + 1 + path.size();
      derived.Type = TypeText(part);
      if (path.empty()) derived.Signers = std::move(signers);
      if (part.MediaKind == mkMultipart || part.MediaKind == mkMessage) {
        derived.Container = true;
      } else {
        derived.Name = AttachmentFileName(part);
        std::string file = LeafFileBytes(part);
        if (!Take(file.size(), problems)) {
          over_budget = true;
          return false;
        }
        derived.Bytes = std::move(file);
      }
      if (derived.Type.empty() && guess_ && !derived.Name.empty())
        derived.Type = Lowered(guess_(LastComponent(derived.Name)));
      if (derived.Type.empty()) derived.Type = derived.Container ? "multipart/mixed" : "text/plain";
      children->push_back(std::move(pending));
      return true;
    });
  }

  void ReadText(std::string_view text, std::vector<std::string>* problems,
                std::vector<TPending>* children) {
    for (TInlineBlock& block : FindInlineBlocks(text)) {
      if (!Take(block.Bytes.size(), problems)) break;
      TPending pending;
      pending.Part.Kind =
          block.Kind == TInlineBlockKind::kYenc ? TDerivedKind::kYenc : TDerivedKind::kUUencode;
      pending.Part.Name = std::move(block.Name);
      pending.Part.Bytes = std::move(block.Bytes);
      pending.Part.Problems = ProblemTexts(block.Problems);
      children->push_back(std::move(pending));
    }
    // Old Macintosh mail sends BinHex as plain text, with its telltale line.
    if (text.find("(This file must be converted with BinHex") != std::string_view::npos)
      ReadBinHex(text, problems, children);
  }

  void ReadBinHex(std::string_view text, std::vector<std::string>* problems,
                  std::vector<TPending>* children) {
    TBinHexFile file = DecodeBinHex(text);
    if (!file.Found || !Take(file.DataFork.size(), problems)) return;
    TPending pending;
    pending.Part.Kind = TDerivedKind::kBinHex;
    pending.Part.Name = std::move(file.Name);
    pending.Part.Bytes = std::move(file.DataFork);
    pending.Part.Problems = ProblemTexts(file.Problems);
    children->push_back(std::move(pending));
  }

  // The attachments of message index of content, then the blocks inline in
  // its plain body.
  void ReadTnefMessage(const std::shared_ptr<TTnefContent>& content, std::size_t index,
                       std::vector<std::string>* problems, std::vector<TPending>* children) {
    TTnefMessage& message = content->Messages[index];
    for (TTnefAttachment& attachment : message.Attachments) {
      TPending pending;
      pending.Part.Kind = TDerivedKind::kTnef;
      if (attachment.Embedded) {
        TTnefMessage& embedded = content->Messages[*attachment.Embedded];
        pending.Part.Container = true;
        pending.Part.Name = !embedded.Subject.empty() ? embedded.Subject : attachment.Name();
        pending.Part.Type = "application/ms-tnef";
        pending.Tnef = content;
        pending.Message = *attachment.Embedded;
      } else {
        if (!Take(attachment.Data.size(), problems)) break;
        pending.Part.Name = attachment.Name();
        pending.Part.Type = Lowered(attachment.MimeTag);
        // Each attachment is handed out once: its bytes move.
        pending.Part.Bytes = std::move(attachment.Data);
      }
      children->push_back(std::move(pending));
    }
    ReadText(message.Body, problems, children);
  }

  // Pending parts go onto the stack last first, so the first comes off first.
  void Push(std::vector<TPending> children) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack_.push_back(std::move(*it));
  }

  void Drain() {
    while (!stack_.empty()) {
      TPending pending = std::move(stack_.back());
      stack_.pop_back();
      TDerivedPart& part = pending.Part;
      std::vector<TPending> children;
      if (pending.Tnef) {
        if (part.Depth + 1 <= kMaxDerivedDepth) {
          ReadTnefMessage(pending.Tnef, pending.Message, &part.Problems, &children);
          Number(&children, part.Section, part.Depth + 1);
        }
      } else {
        ReadCarrier(part.Bytes, part.Type, part.Name, part.Section, part.Depth, &part.Problems,
                    &children);
      }
      if (part.Depth + 1 > kMaxDerivedDepth && CarrierOf(part.Type, part.Name) != TCarrier::kNone)
        part.Problems.push_back("deeper than " + std::to_string(kMaxDerivedDepth) +
                                " levels of derived parts: not read");
      result_.Parts.push_back(std::move(part));
      Push(std::move(children));
    }
  }

  std::size_t budget_;
  bool budget_told_ = false;
  const TTypeGuess& guess_;
  std::vector<TPending> stack_;
  TDerivedParts result_;
};

std::string TypeText(const TMessagePart& part) {
  std::string type = part.MediaType;
  if (!part.MediaSubtype.empty()) type += "/" + part.MediaSubtype;
  return Lowered(type);
}

}  // namespace

std::string_view DerivedKindName(TDerivedKind kind) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "tnef", "uuencode", "yenc", "binhex", "appledouble", "applesingle", "smime-signed", "partial",
  };
  return kNames[static_cast<std::size_t>(kind)];
}

TDerivedParts FindDerivedParts(std::string_view bytes, std::string_view type, std::string_view name,
                               const TTypeGuess& guess) {
  TDeriver deriver(bytes.size(), guess);
  deriver.Read(bytes, type, name);
  return deriver.Result();
}

TDerivedParts FindAppleDoubleParts(std::string_view header, std::string_view data,
                                   std::string_view data_type, std::string_view data_name,
                                   const TTypeGuess& guess) {
  TDeriver deriver(header.size() + data.size(), guess);
  deriver.ReadAppleDouble(header, data, data_type, data_name);
  return deriver.Result();
}

std::string LeafFileBytes(TMessagePart& part) {
  if (part.TransferKind != teUU && part.TransferKind != teXX)
    if (const std::optional<std::string_view> body = PartSourceBody(part))
      return DecodeSourceBody(*body, part.TransferKind);
  part.DecodeBody();
  std::string bytes(part.DecodedContent.Bytes());
  part.DecodedContent.Clear();
  return bytes;
}

TDerivedParts TDerivedFinder::Enter(TMessagePart& part, const TPartPath& path, bool scan) {
  const TMessagePart* was_double = double_;
  TMessagePart* was_header = header_;
  const std::size_t was_header_depth = header_depth_;
  double_ = nullptr;
  header_ = nullptr;
  if (part.MediaKind == mkMultipart) {
    if (ascii::EqualsIgnoreCase(part.MediaSubtype, "appledouble")) double_ = &part;
    TDerivedParts protection;
    if (ascii::EqualsIgnoreCase(part.MediaSubtype, "encrypted")) {
      protection.Protection = kEncryptedNotOpened;
    } else if (ascii::EqualsIgnoreCase(part.MediaSubtype, "signed")) {
      // The signature is the second part; its type names the kind.
      const TMessagePart* signature = part.ChildAt(1);
      std::string_view kind =
          signature != nullptr ? ProtectionName(TypeText(*signature)) : std::string_view();
      // Else what the protocol parameter announces (a signature part cut off).
      if (kind.empty()) {
        std::string_view content_type;
        for (std::size_t i = 0; i < part.HeaderLines.Count(); ++i)
          if (ascii::StartsWithUpper(part.HeaderLines[i], "CONTENT-TYPE:"))
            content_type = part.HeaderLines[i];
        kind = ProtectionName(PlainParameterValue(content_type, "protocol"));
      }
      if (!kind.empty()) protection.Protection = "signature " + std::string(kind);
    }
    return protection;
  }
  if (part.MediaKind == mkMessage) return {};
  const std::string type = TypeText(part);
  if (type == "application/pgp-encrypted") {
    TDerivedParts protection;
    protection.Protection = kEncryptedNotOpened;
    return protection;
  }
  if (was_double != nullptr && type == "application/applefile") {
    // The header waits for its data part, the next sibling.
    header_ = &part;
    header_depth_ = path.size();
    return {};
  }
  if (!scan) return {};
  if (was_header != nullptr && path.size() == was_header_depth) {
    const std::string header = LeafFileBytes(*was_header);
    return FindAppleDoubleParts(header, LeafFileBytes(part), type, AttachmentFileName(part),
                                guess_);
  }
  const std::string name = AttachmentFileName(part);
  if (CarrierOf(type, name) == TCarrier::kNone) return {};
  return FindDerivedParts(LeafFileBytes(part), type, name, guess_);
}

void ForEachDerivedParts(TMessagePart& root, const TTypeGuess& guess,
                         const std::function<void(TMessagePart& part, const TPartPath& path,
                                                  TDerivedParts& found)>& visit) {
  TDerivedFinder finder(guess);
  ForEachPart(root, [&](TMessagePart& part, const TPartPath& path) {
    TDerivedParts found = finder.Enter(part, path);
    if (!found.Parts.empty() || !found.Problems.empty()) visit(part, path, found);
  });
}

std::optional<TDerivedSection> SplitDerivedSection(std::string_view section) {
  const std::size_t cut = section.find(kDerivedSeparator);
  if (cut == std::string_view::npos) return std::nullopt;
  return TDerivedSection{section.substr(0, cut), section.substr(cut)};
}

std::optional<TDerivedPart> FindDerivedPart(TMessagePart& root, std::string_view section,
                                            const TTypeGuess& guess) {
  const std::optional<TDerivedSection> split = SplitDerivedSection(section);
  if (!split) return std::nullopt;
  const TMessagePart* owner = FindPart(root, split->Mime);
  if (owner == nullptr) return std::nullopt;
  std::optional<TDerivedPart> found;
  TDerivedFinder finder(guess);
  ForEachPart(root, [&](TMessagePart& part, const TPartPath& path) {
    TDerivedParts parts = finder.Enter(part, path, &part == owner);
    if (&part != owner) return true;
    for (TDerivedPart& derived : parts.Parts)
      if (derived.Section == split->Derived) {
        found = std::move(derived);
        break;
      }
    return false;
  });
  return found;
}

}  // namespace mimesplit
