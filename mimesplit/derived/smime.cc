#include "mimesplit/derived/smime.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <climits>
#include <ctime>
#include <memory>
#include <utility>

namespace mimesplit {
namespace {

// The content types by their DER value bytes (without tag and length).
constexpr std::string_view kPkcs7 = "\x2A\x86\x48\x86\xF7\x0D\x01\x07";
constexpr std::string_view kSmimeCt = "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01";

struct TCmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
struct TBioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct TCertsFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

// The length octets of a DER or BER header at the front of text: how many
// there are (0 when malformed) and the length they give (none for the
// indefinite form, and for lengths too long to matter here). BER lets the
// long form say a short length, with leading zero octets; OpenSSL reads
// that, so this does too.
struct TLength {
  std::size_t Octets = 0;
  std::optional<std::size_t> Value;
};
TLength ReadLength(std::string_view text) {
  if (text.empty()) return {};
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {1, first};
  if (first == 0x80) return {1, std::nullopt};
  const std::size_t n = first & 0x7F;
  if (n == 0x7F || text.size() <= n) return {};
  std::size_t value = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    if (value > (std::size_t{1} << 48)) return {n + 1, std::nullopt};
    value = value << 8 | static_cast<unsigned char>(text[i]);
  }
  return {n + 1, value};
}

std::string Hex(const unsigned char* data, int size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::string NameText(const X509_NAME* name) {
  std::unique_ptr<BIO, TBioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string ObjectText(const ASN1_OBJECT* object) {
  std::array<char, 128> buffer{};
  const int size = OBJ_obj2txt(buffer.data(), buffer.size(), object, 1);
  if (size <= 0) return {};
  // A longer OID is cut by OBJ_obj2txt; its full length says so.
  if (static_cast<std::size_t>(size) >= buffer.size()) return std::string(buffer.data()) + "...";
  return std::string(buffer.data(), static_cast<std::size_t>(size));
}

// OpenSSL's reason for the latest failure, and the queue emptied (it is per
// thread and would otherwise carry into the next call).
std::string TakeError() {
  const unsigned long code = ERR_peek_last_error();
  std::string reason = "unknown reason";
  if (code != 0) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    reason = buffer.data();
  }
  ERR_clear_error();
  return reason;
}

void ReadSigner(CMS_SignerInfo* info, STACK_OF(X509) * certs, std::size_t depth,
                TSignedContent& out) {
  TCmsSigner signer;
  ASN1_OCTET_STRING* key_id = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (CMS_SignerInfo_get0_signer_id(info, &key_id, &issuer, &serial) == 1) {
    if (issuer) signer.Issuer = NameText(issuer);
    if (serial) signer.Serial = Hex(ASN1_STRING_get0_data(serial), ASN1_STRING_length(serial));
    if (key_id) signer.KeyId = Hex(ASN1_STRING_get0_data(key_id), ASN1_STRING_length(key_id));
  }
  for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    if (CMS_SignerInfo_cert_cmp(info, cert) == 0) {
      signer.Subject = NameText(X509_get_subject_name(cert));
      break;
    }
  }
  if (signer.Subject.empty())
    out.Findings.push_back(
        {TCmsFindingKind::kNoSignerCertificate, depth,
         signer.KeyId.empty() ? "serial " + signer.Serial : "key id " + signer.KeyId});
  const int at = CMS_signed_get_attr_by_NID(info, NID_pkcs9_signingTime, -1);
  if (at >= 0) {
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(info, at), 0);
    std::tm tm{};
    if (value && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME) &&
        ASN1_TIME_to_tm(value->value.utctime, &tm) == 1) {
      signer.SigningTime =
          TCmsTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    } else {
      out.Findings.push_back({TCmsFindingKind::kBadSigningTime, depth, {}});
    }
  }
  out.Signers.push_back(std::move(signer));
}

}  // namespace

TCmsKind ClassifyCms(std::string_view bytes) {
  // SEQUENCE { contentType OBJECT IDENTIFIER, [0] ... }: the outer length
  // may run past the bytes at hand, the OID may not.
  if (bytes.size() < 2 || bytes[0] != '\x30') return TCmsKind::kNotCms;
  const TLength outer = ReadLength(bytes.substr(1));
  if (outer.Octets == 0) return TCmsKind::kNotCms;
  const std::size_t at = 1 + outer.Octets;
  if (bytes.size() <= at || bytes[at] != '\x06') return TCmsKind::kNotCms;
  const TLength oid_size = ReadLength(bytes.substr(at + 1));
  const std::size_t oid_at = at + 1 + oid_size.Octets;
  if (oid_size.Octets == 0 || !oid_size.Value || *oid_size.Value == 0 ||
      bytes.size() - oid_at < *oid_size.Value)
    return TCmsKind::kNotCms;
  const std::string_view oid = bytes.substr(oid_at, *oid_size.Value);
  if (oid.size() == kPkcs7.size() + 1 && oid.starts_with(kPkcs7)) {
    switch (oid.back()) {
      case 2:
        return TCmsKind::kSignedData;
      case 3:  // enveloped
      case 4:  // signed and enveloped
      case 6:  // encrypted
        return TCmsKind::kEncrypted;
      default:
        return TCmsKind::kOther;
    }
  }
  if (oid.size() == kSmimeCt.size() + 1 && oid.starts_with(kSmimeCt) && oid.back() == 23)
    return TCmsKind::kEncrypted;  // authEnvelopedData
  return TCmsKind::kOther;
}

std::string_view CmsKindText(TCmsKind kind) {
  switch (kind) {
    case TCmsKind::kNotCms:
      return "not CMS";
    case TCmsKind::kSignedData:
      return "signed data";
    case TCmsKind::kEncrypted:
      return "encrypted, not opened";
    case TCmsKind::kOther:
      return "other CMS content";
  }
  return "not CMS";
}

std::string_view SignatureStatusText(TSignatureStatus status) {
  return status == TSignatureStatus::kSignedNotVerified ? "signed, not verified" : "not signed";
}

TSignedContent ReadSignedData(std::string_view bytes) {
  TSignedContent out;
  ERR_clear_error();
  // The blob of the level at hand: the input, then the content of the level
  // above. Levels are opened one after another; the content of the last one
  // opened is the result.
  std::string inner;
  std::string_view blob = bytes;
  for (std::size_t depth = 0;; ++depth) {
    const TCmsKind kind = ClassifyCms(blob);
    if (depth > 0 && kind != TCmsKind::kSignedData) break;
    if (kind != TCmsKind::kSignedData && kind != TCmsKind::kNotCms) {
      out.Findings.push_back(
          {TCmsFindingKind::kNotSignedData, depth, std::string(CmsKindText(kind))});
      break;
    }
    if (depth == kCmsMaxDepth) {
      out.Findings.push_back({TCmsFindingKind::kTooDeep, depth, {}});
      break;
    }
    if (blob.size() > static_cast<std::size_t>(LONG_MAX)) {
      out.Findings.push_back({TCmsFindingKind::kUnreadable, depth, "too large"});
      break;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
    std::unique_ptr<CMS_ContentInfo, TCmsFree> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(blob.size())));
    if (!cms) {
      out.Findings.push_back({TCmsFindingKind::kUnreadable, depth, TakeError()});
      break;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
      out.Findings.push_back({TCmsFindingKind::kNotSignedData, depth, "other CMS content"});
      break;
    }
    out.Status = TSignatureStatus::kSignedNotVerified;
    out.Depth = depth + 1;
    out.ContentType = ObjectText(CMS_get0_eContentType(cms.get()));
    std::unique_ptr<STACK_OF(X509), TCertsFree> certs(CMS_get1_certs(cms.get()));
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    for (int i = 0; infos && i < sk_CMS_SignerInfo_num(infos); ++i)
      ReadSigner(sk_CMS_SignerInfo_value(infos, i), certs.get(), depth, out);
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (!content || !*content) {
      out.Findings.push_back({TCmsFindingKind::kDetached, depth, {}});
      inner.clear();
      break;
    }
    inner.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                 static_cast<std::size_t>(ASN1_STRING_length(*content)));
    blob = inner;
  }
  ERR_clear_error();
  out.Content = std::move(inner);
  return out;
}

std::string CmsFindingText(const TCmsFinding& finding) {
  std::string text;
  switch (finding.Kind) {
    case TCmsFindingKind::kUnreadable:
      text = "unreadable CMS";
      break;
    case TCmsFindingKind::kNotSignedData:
      text = "not signed data";
      break;
    case TCmsFindingKind::kDetached:
      text = "detached content, not in the blob";
      break;
    case TCmsFindingKind::kNoSignerCertificate:
      text = "signer certificate not included";
      break;
    case TCmsFindingKind::kBadSigningTime:
      text = "bad signing time";
      break;
    case TCmsFindingKind::kTooDeep:
      text = "signed data nested too deep, not opened";
      break;
  }
  if (!finding.Detail.empty()) text += " (" + finding.Detail + ")";
  return text + " at depth " + std::to_string(finding.Depth);
}

std::string_view ProtectionName(std::string_view media_type) {
  const std::size_t end = media_type.find(';');
  std::string type;
  for (char c : media_type.substr(0, end)) {
    if (static_cast<unsigned char>(c) <= 32) continue;
    type += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (type == "application/pkcs7-signature" || type == "application/x-pkcs7-signature")
    return "S/MIME";
  if (type == "application/pgp-signature") return "OpenPGP";
  if (type == "application/pgp-encrypted" || type == "multipart/encrypted")
    return "encrypted, not opened";
  return {};
}

}  // namespace mimesplit
