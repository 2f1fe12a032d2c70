// What S/MIME and OpenPGP protection shows of a part without keys: the
// content an opaque-signed CMS blob (application/pkcs7-mime with
// smime-type=signed-data, or a .p7m file) wraps, which is a whole MIME
// entity, attachments and all, and who signed it; and a name for the kind of
// protection a media type announces.
//
// The CMS structures are read by OpenSSL (parse only: no signature is
// checked, no key is used, nothing is decrypted). ReadSignedData never
// throws and never refuses what it can read: damage is a finding beside
// whatever was read. A signed blob whose content is itself a signed blob is
// unwrapped in a loop, kCmsMaxDepth levels at most; each level is parsed
// once, so the cost is linear in the input times that bound, and the result
// holds the content once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mimesplit {

// How many signed blobs inside one another ReadSignedData opens; the content
// of the last one opened is the result, with a finding.
inline constexpr std::size_t kCmsMaxDepth = 16;

// What a CMS ContentInfo holds, told from its first bytes alone (its outer
// SEQUENCE and content type), so a blob cut short still tells.
enum class TCmsKind : uint8_t {
  // Neither a DER nor a BER ContentInfo.
  kNotCms,
  // id-signedData.
  kSignedData,
  // id-envelopedData, id-ct-authEnvelopedData or id-encryptedData: listed
  // as encrypted, never opened.
  kEncrypted,
  // Any other content type (data, digested, compressed, ...).
  kOther,
};

TCmsKind ClassifyCms(std::string_view bytes);

// "not CMS", "signed data", "encrypted, not opened", "other CMS content".
std::string_view CmsKindText(TCmsKind kind);

// A time as the blob gives it, in UTC.
struct TCmsTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  bool operator==(const TCmsTime&) const = default;
};

struct TCmsSigner {
  // The subject of the signer's certificate as an RFC 2253 string (the
  // most significant name last, non-ASCII bytes and specials escaped as
  // \XX, so the text is printable ASCII); empty when the blob does not
  // carry that certificate. Hostile as any name from a message.
  std::string Subject;
  // How the signer names its certificate: the issuer (RFC 2253) and serial
  // number (hex digits), or the subject key identifier (hex digits).
  std::string Issuer, Serial, KeyId;
  // The signing-time attribute, when signed attributes hold one.
  std::optional<TCmsTime> SigningTime;
};

// What ReadSignedData says of the signatures: they are read, never
// checked. A caller shows kSignedNotVerified as "signed, not verified".
enum class TSignatureStatus : uint8_t {
  kNotSigned,
  kSignedNotVerified,
};

std::string_view SignatureStatusText(TSignatureStatus status);

enum class TCmsFindingKind : uint8_t {
  // OpenSSL could not read the blob (Detail holds its reason); nothing
  // below this level was read.
  kUnreadable,
  // The blob is CMS but not signed data (Detail says which kind).
  kNotSignedData,
  // Signed data with detached content (the content travels beside it, as
  // in multipart/signed): there is no content here.
  kDetached,
  // A signer whose certificate the blob does not carry.
  kNoSignerCertificate,
  // A signing-time attribute that is not a time.
  kBadSigningTime,
  // Signed data nested deeper than kCmsMaxDepth; the content is the blob
  // of the level not opened.
  kTooDeep,
};

struct TCmsFinding {
  TCmsFindingKind Kind = TCmsFindingKind::kUnreadable;
  // The level of nesting it concerns: 0 the outermost blob.
  std::size_t Depth = 0;
  std::string Detail;
  bool operator==(const TCmsFinding&) const = default;
};

struct TSignedContent {
  TSignatureStatus Status = TSignatureStatus::kNotSigned;
  // The encapsulated content of the innermost signed data opened: for
  // S/MIME a MIME entity, to be read as a message. Empty when nothing could
  // be read (see Findings).
  std::string Content;
  // Its content type, in dotted form ("1.2.840.113549.1.7.1" for data).
  std::string ContentType;
  // How many signed-data levels were opened (0 when none could be read).
  std::size_t Depth = 0;
  // The signers of every level opened, outermost first.
  std::vector<TCmsSigner> Signers;
  std::vector<TCmsFinding> Findings;
};

// bytes: the DER or BER of a CMS ContentInfo, i.e. a part's body after its
// transfer encoding was undone.
TSignedContent ReadSignedData(std::string_view bytes);

// A finding in words, one line: what, the detail in parentheses when there
// is one, and the level, e.g. "not signed data (encrypted, not opened) at
// depth 1".
std::string CmsFindingText(const TCmsFinding& finding);

// The kind of protection a media type (type/subtype, any case, parameters
// ignored) announces, for a listing: "S/MIME" for an S/MIME signature
// (application/pkcs7-signature or its x- form), "OpenPGP" for
// application/pgp-signature, "encrypted, not opened" for
// application/pgp-encrypted and multipart/encrypted; empty otherwise.
// Multipart/signed names its signature part's kind through the type of that
// part (its second child) or its protocol parameter.
std::string_view ProtectionName(std::string_view media_type);

}  // namespace mimesplit
