#include "mimesplit/derived/smime.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <mimesplit/codec/codec.h>
#include <mimesplit/derived/derived_parts.h>

namespace mimesplit {
namespace {

// A key and a self-signed certificate made for the tests, and blobs signed
// with them by OpenSSL.
struct TSigner {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> Cert{nullptr, X509_free};
};

// Subject: C=DE, O=Example, CN=the given name (UTF-8).
TSigner MakeSigner(const std::string& common_name) {
  TSigner s;
  s.Key.reset(EVP_EC_gen("P-256"));
  s.Cert.reset(X509_new());
  X509* cert = s.Cert.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1234);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  const auto add = [&](const char* field, const std::string& value) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, 0);
  };
  add("C", "DE");
  add("O", "Example");
  add("CN", common_name);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, s.Key.get());
  X509_sign(cert, s.Key.get(), EVP_sha256());
  return s;
}

std::string Der(CMS_ContentInfo* cms) {
  unsigned char* out = nullptr;
  const int size = i2d_CMS_ContentInfo(cms, &out);
  std::string der(reinterpret_cast<char*>(out), size > 0 ? static_cast<std::size_t>(size) : 0);
  OPENSSL_free(out);
  CMS_ContentInfo_free(cms);
  return der;
}

// content signed non-detached (flags add to CMS_BINARY); with a signing
// time when one is given ("YYMMDDHHMMSSZ"), and the content type
// id-signedData when signed_type says so (as for content that is a blob).
std::string Sign(const TSigner& s, std::string_view content, unsigned flags = 0,
                 const char* signing_time = nullptr, bool signed_type = false) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(content.data(), static_cast<int>(content.size())), BIO_free);
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr,
                                  CMS_BINARY | CMS_PARTIAL | (flags & ~CMS_NOCERTS));
  EXPECT_NE(cms, nullptr);
  CMS_SignerInfo* info = CMS_add1_signer(cms, s.Cert.get(), s.Key.get(), EVP_sha256(),
                                         flags & (CMS_NOCERTS | CMS_NOATTR | CMS_USE_KEYID));
  EXPECT_NE(info, nullptr);
  if (signing_time) {
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> t(ASN1_UTCTIME_new(), ASN1_TIME_free);
    ASN1_UTCTIME_set_string(t.get(), signing_time);
    CMS_signed_add1_attr_by_NID(info, NID_pkcs9_signingTime, V_ASN1_UTCTIME, t.get(), -1);
  }
  if (signed_type) CMS_set1_eContentType(cms, OBJ_nid2obj(NID_pkcs7_signed));
  EXPECT_EQ(CMS_final(cms, in.get(), nullptr, CMS_BINARY | flags), 1);
  return Der(cms);
}

constexpr std::string_view kEntity =
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Hello.\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAw==\r\n"
    "--b--\r\n";

std::string Findings(const TSignedContent& c) {
  std::string text;
  for (const TCmsFinding& f : c.Findings) text += CmsFindingText(f) + "\n";
  return text;
}

bool HasFinding(const TSignedContent& c, TCmsFindingKind kind) {
  for (const TCmsFinding& f : c.Findings)
    if (f.Kind == kind) return true;
  return false;
}

class SmimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = new TSigner(MakeSigner("J\xC3\xB6rg Signer, Jr.+1")); }
  static void TearDownTestSuite() { delete signer_; }
  static TSigner* signer_;
};
TSigner* SmimeTest::signer_ = nullptr;

// RFC 2253: the most significant RDN last; ',' and '+' escaped with a
// backslash, bytes of UTF-8 as \XX.
constexpr std::string_view kSubject = "CN=J\\C3\\B6rg Signer\\, Jr.\\+1,O=Example,C=DE";

TEST_F(SmimeTest, SignedMessageRoundTripsItsContentAndSigner) {
  const std::string der = Sign(*signer_, kEntity, 0, "261231235958Z");
  EXPECT_EQ(ClassifyCms(der), TCmsKind::kSignedData);
  const TSignedContent c = ReadSignedData(der);
  EXPECT_EQ(Findings(c), "");
  EXPECT_EQ(c.Status, TSignatureStatus::kSignedNotVerified);
  EXPECT_EQ(SignatureStatusText(c.Status), "signed, not verified");
  EXPECT_EQ(c.Content, kEntity);
  EXPECT_EQ(c.ContentType, "1.2.840.113549.1.7.1");
  EXPECT_EQ(c.Depth, 1u);
  ASSERT_EQ(c.Signers.size(), 1u);
  EXPECT_EQ(c.Signers[0].Subject, kSubject);
  EXPECT_EQ(c.Signers[0].Issuer, kSubject);
  EXPECT_EQ(c.Signers[0].Serial, "1234");
  EXPECT_EQ(c.Signers[0].KeyId, "");
  EXPECT_EQ(c.Signers[0].SigningTime, (TCmsTime{2026, 12, 31, 23, 59, 58}));
}

TEST_F(SmimeTest, WhatTheBlobLacks) {
  {
    // Without the certificate the signer is named by issuer and serial.
    const TSignedContent c = ReadSignedData(Sign(*signer_, kEntity, CMS_NOCERTS | CMS_NOATTR));
    EXPECT_EQ(c.Content, kEntity);
    ASSERT_EQ(c.Signers.size(), 1u);
    EXPECT_EQ(c.Signers[0].Subject, "");
    EXPECT_EQ(c.Signers[0].Issuer, kSubject);
    EXPECT_EQ(c.Signers[0].SigningTime, std::nullopt);
    EXPECT_EQ(Findings(c), "signer certificate not included (serial 1234) at depth 0\n");
  }
  {
    const TSignedContent c = ReadSignedData(Sign(*signer_, kEntity, CMS_DETACHED));
    EXPECT_EQ(c.Status, TSignatureStatus::kSignedNotVerified);
    EXPECT_EQ(c.Content, "");
    ASSERT_EQ(c.Signers.size(), 1u);
    EXPECT_EQ(c.Signers[0].Subject, kSubject);
    EXPECT_EQ(Findings(c), "detached content, not in the blob at depth 0\n");
  }
  {
    // A signing time that is not a time.
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(kEntity.data(), static_cast<int>(kEntity.size())), BIO_free);
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_PARTIAL);
    CMS_SignerInfo* info =
        CMS_add1_signer(cms, signer_->Cert.get(), signer_->Key.get(), EVP_sha256(), 0);
    ASSERT_NE(info, nullptr);
    CMS_signed_add1_attr_by_NID(info, NID_pkcs9_signingTime, V_ASN1_IA5STRING, "yesterday", 9);
    ASSERT_EQ(CMS_final(cms, in.get(), nullptr, CMS_BINARY), 1);
    const TSignedContent c = ReadSignedData(Der(cms));
    EXPECT_EQ(c.Content, kEntity);
    ASSERT_EQ(c.Signers.size(), 1u);
    EXPECT_EQ(c.Signers[0].SigningTime, std::nullopt);
    EXPECT_EQ(Findings(c), "bad signing time at depth 0\n");
  }
}

TEST_F(SmimeTest, EncryptedIsNamedNotOpened) {
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> recipients(
      sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_free(s); });
  sk_X509_push(recipients.get(), signer_->Cert.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(kEntity.data(), static_cast<int>(kEntity.size())), BIO_free);
  CMS_ContentInfo* cms = CMS_encrypt(recipients.get(), in.get(), EVP_aes_128_cbc(), CMS_BINARY);
  ASSERT_NE(cms, nullptr);
  const std::string der = Der(cms);
  EXPECT_EQ(ClassifyCms(der), TCmsKind::kEncrypted);
  const TSignedContent c = ReadSignedData(der);
  EXPECT_EQ(c.Status, TSignatureStatus::kNotSigned);
  EXPECT_EQ(c.Content, "");
  EXPECT_EQ(Findings(c), "not signed data (encrypted, not opened) at depth 0\n");

  // As a leaf: named, no parts, nothing else said.
  const TDerivedParts found = FindDerivedParts(der, "application/pkcs7-mime", "smime.p7m");
  EXPECT_TRUE(found.Parts.empty());
  EXPECT_TRUE(found.Problems.empty());
  EXPECT_EQ(found.Protection, "encrypted, not opened");
}

TEST(SmimeClassifyTest, FromTheFirstBytes) {
  struct TCase {
    std::string_view Bytes;
    TCmsKind Kind;
  };
  // The content types' DER (RFC 5652 and RFC 5083), behind a SEQUENCE
  // header of each length form.
  const TCase cases[] = {
      {"", TCmsKind::kNotCms},
      {"Content-Type: text/plain\r\n", TCmsKind::kNotCms},
      {{"\x30\x80\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 13}, TCmsKind::kSignedData},
      {{"\x30\x82\x10\x00\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 15}, TCmsKind::kSignedData},
      {{"\x30\x10\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03", 13}, TCmsKind::kEncrypted},
      {{"\x30\x10\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x06", 13}, TCmsKind::kEncrypted},
      {{"\x30\x10\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x17", 15}, TCmsKind::kEncrypted},
      {{"\x30\x10\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 13}, TCmsKind::kOther},
      {{"\x30\x10\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x09", 15}, TCmsKind::kOther},
      // BER's long form for short lengths, leading zeros and all.
      {{"\x30\x89\x00\x00\x00\x00\x00\x00\x00\x00\x10\x06\x81\x09\x2A\x86\x48\x86\xF7\x0D\x01"
        "\x07\x02",
        23},
       TCmsKind::kSignedData},
      // The OID cut short, an empty OID, no OID, the reserved length form.
      {{"\x30\x10\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07", 12}, TCmsKind::kNotCms},
      {{"\x30\x10\x06\x00", 4}, TCmsKind::kNotCms},
      {{"\x30\x10\x04\x01\x00", 5}, TCmsKind::kNotCms},
      {{"\x30\xFF\x06\x01\x00", 5}, TCmsKind::kNotCms},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ClassifyCms(c.Bytes), c.Kind) << ::testing::PrintToString(std::string(c.Bytes));
  }
}

TEST_F(SmimeTest, DamagedBlobsGiveFindings) {
  const std::string der = Sign(*signer_, kEntity, 0, "261231235958Z");
  // Every cut: OpenSSL's reader refuses it; nothing is read.
  for (std::size_t size = 0; size < der.size(); ++size) {
    const TSignedContent c = ReadSignedData(std::string_view(der).substr(0, size));
    ASSERT_TRUE(HasFinding(c, TCmsFindingKind::kUnreadable)) << size;
    ASSERT_EQ(c.Content, "") << size;
    ASSERT_EQ(c.Status, TSignatureStatus::kNotSigned) << size;
  }
  // Every byte changed: whatever is read, nothing breaks, and what is not
  // read says so.
  for (std::size_t at = 0; at < der.size(); ++at) {
    std::string bad = der;
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    const TSignedContent c = ReadSignedData(bad);
    if (c.Status == TSignatureStatus::kNotSigned) {
      ASSERT_FALSE(c.Findings.empty()) << at;
    }
    for (const TCmsFinding& f : c.Findings) ASSERT_FALSE(CmsFindingText(f).empty());
  }
  EXPECT_TRUE(HasFinding(ReadSignedData("not a blob"), TCmsFindingKind::kUnreadable));
}

TEST_F(SmimeTest, NestedSignedDataIsUnwrappedToTheBound) {
  // levels[k] holds k + 1 signatures around the entity; every other level
  // says its content is signed data, the rest call it data.
  std::vector<std::string> levels{Sign(*signer_, kEntity, CMS_NOCERTS)};
  while (levels.size() < kCmsMaxDepth + 1)
    levels.push_back(Sign(*signer_, levels.back(), CMS_NOCERTS, nullptr, levels.size() % 2 == 1));

  const TSignedContent all = ReadSignedData(levels[kCmsMaxDepth - 1]);
  EXPECT_EQ(all.Content, kEntity);
  EXPECT_EQ(all.Depth, kCmsMaxDepth);
  EXPECT_EQ(all.Signers.size(), kCmsMaxDepth);
  EXPECT_FALSE(HasFinding(all, TCmsFindingKind::kTooDeep));

  const TSignedContent deep = ReadSignedData(levels[kCmsMaxDepth]);
  EXPECT_EQ(deep.Depth, kCmsMaxDepth);
  EXPECT_EQ(deep.Content, levels[0]);
  EXPECT_TRUE(HasFinding(deep, TCmsFindingKind::kTooDeep));
  EXPECT_EQ(deep.ContentType, "1.2.840.113549.1.7.2");
}

// One DER item at the front of der: header and content sizes.
struct TItem {
  std::size_t Header = 0, Content = 0;
  std::size_t Size() const { return Header + Content; }
};
TItem Item(std::string_view der) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der.at(i)); };
  if (byte(1) < 0x80) return {2, byte(1)};
  TItem item{2 + (byte(1) & 0x7Fu), 0};
  for (std::size_t i = 2; i < item.Header; ++i) item.Content = item.Content << 8 | byte(i);
  return item;
}

std::string DerLength(std::size_t size) {
  if (size < 0x80) return std::string(1, static_cast<char>(size));
  std::string bytes;
  for (; size > 0; size >>= 8) bytes.insert(bytes.begin(), static_cast<char>(size & 0xFF));
  return static_cast<char>(0x80 | bytes.size()) + bytes;
}

TEST_F(SmimeTest, TenThousandLevelsDeep) {
  // Signing 10^4 levels one after another hashes each level's content
  // again, quadratic in the depth; the blob is built instead from the shell
  // of one signature OpenSSL made, in BER with indefinite lengths, so only
  // the eContent OCTET STRING's length depends on what it wraps. The outer
  // signatures then do not match their content, which is not checked.
  const std::string der = Sign(*signer_, "X", CMS_NOCERTS);
  // ContentInfo { OID, [0] { SignedData { version, digestAlgorithms,
  // encapContentInfo { OID, [0] { OCTET STRING } }, signerInfos } } }
  std::size_t at = Item(der).Header;
  const std::string content_info_oid = der.substr(at, Item(der.substr(at)).Size());
  at += content_info_oid.size();
  at += Item(der.substr(at)).Header;  // [0]
  const TItem signed_data = Item(der.substr(at));
  const std::size_t signed_data_end = at + signed_data.Size();
  at += signed_data.Header;
  const std::size_t fields_start = at;
  at += Item(der.substr(at)).Size();  // version
  at += Item(der.substr(at)).Size();  // digestAlgorithms
  const std::string fields = der.substr(fields_start, at - fields_start);
  const TItem encap = Item(der.substr(at));
  const std::size_t encap_end = at + encap.Size();
  at += encap.Header;
  const std::string econtent_oid = der.substr(at, Item(der.substr(at)).Size());
  const std::string after = der.substr(encap_end, signed_data_end - encap_end);
  const std::string open = "\x30\x80" + content_info_oid + "\xA0\x80\x30\x80" + fields +
                           "\x30\x80" + econtent_oid + "\xA0\x80\x04";
  const std::string close_econtent(4, '\0');
  const std::string close_rest = after + std::string(6, '\0');

  constexpr std::size_t kLevels = 10000;
  std::vector<std::size_t> sizes{kEntity.size()};
  for (std::size_t k = 1; k <= kLevels; ++k)
    sizes.push_back(open.size() + DerLength(sizes.back()).size() + sizes.back() +
                    close_econtent.size() + close_rest.size());
  std::string blob;
  blob.reserve(sizes.back());
  for (std::size_t k = kLevels; k >= 1; --k) blob += open + DerLength(sizes[k - 1]);
  blob += kEntity;
  for (std::size_t k = 1; k <= kLevels; ++k) blob += close_econtent + close_rest;
  ASSERT_EQ(blob.size(), sizes.back());

  const TSignedContent c = ReadSignedData(blob);
  EXPECT_EQ(c.Depth, kCmsMaxDepth);
  EXPECT_EQ(c.Signers.size(), kCmsMaxDepth);
  // The shell carries no certificate: each level opened says so.
  ASSERT_EQ(c.Findings.size(), kCmsMaxDepth + 1) << Findings(c);
  EXPECT_EQ(CmsFindingText(c.Findings.back()),
            "signed data nested too deep, not opened at depth 16");
  EXPECT_EQ(c.Content.size(), sizes[kLevels - kCmsMaxDepth]);
  EXPECT_EQ(ClassifyCms(c.Content), TCmsKind::kSignedData);

  // The innermost levels, as deep as the bound lets, give the entity back.
  std::string shallow;
  for (std::size_t k = kCmsMaxDepth; k >= 1; --k) shallow += open + DerLength(sizes[k - 1]);
  shallow += kEntity;
  for (std::size_t k = 1; k <= kCmsMaxDepth; ++k) shallow += close_econtent + close_rest;
  const TSignedContent s = ReadSignedData(shallow);
  EXPECT_EQ(s.Findings.size(), kCmsMaxDepth);
  EXPECT_FALSE(HasFinding(s, TCmsFindingKind::kTooDeep));
  EXPECT_EQ(s.Content, kEntity);

  // As a leaf's derived parts: the blob still inside at the bound is no
  // entity to read, and says why; the shallow one gives the entity.
  const TDerivedParts deep = FindDerivedParts(blob, "application/pkcs7-mime", "");
  EXPECT_TRUE(deep.Parts.empty());
  EXPECT_EQ(deep.Protection, "signed, not verified");
  EXPECT_NE(std::find(deep.Problems.begin(), deep.Problems.end(),
                      "signed data nested too deep, not opened at depth 16"),
            deep.Problems.end());
  EXPECT_EQ(FindDerivedParts(shallow, "application/pkcs7-mime", "").Parts.size(), 3u);
}

// "SECTION KIND NAME TYPE SIZE-or-container" of each derived part.
std::string Dump(const TDerivedParts& found) {
  std::string out;
  for (const TDerivedPart& p : found.Parts) {
    if (!out.empty()) out += ", ";
    out += p.Section + " " + std::string(DerivedKindName(p.Kind)) + " " + p.Name + " " + p.Type +
           (p.Container ? " container" : " " + std::to_string(p.Bytes.size()));
  }
  return out;
}

TEST_F(SmimeTest, SignedContentIsAnEntityOfDerivedParts) {
  const std::string der = Sign(*signer_, kEntity);
  // The entity's root is ~1, its parts numbered as MIME numbers them.
  const std::string entity =
      "~1 smime-signed  multipart/mixed container, ~1.1 smime-signed  text/plain 6, "
      "~1.2 smime-signed a.bin application/octet-stream 4";
  struct TCase {
    std::string Bytes, Type, Name;
  };
  const std::vector<TCase> cases = {
      {der, "application/pkcs7-mime", ""},
      {der, "APPLICATION/X-PKCS7-MIME", ""},
      {der, "application/octet-stream", "forward.p7m"},
      // A .p7m sent as its Base64 text without a transfer encoding.
      {Base64Encode(der), "application/octet-stream", "forward.p7m"},
      {"  " + Base64Encode(der) + "\r\n", "application/pkcs7-mime", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type + " " + c.Name);
    const TDerivedParts found = FindDerivedParts(c.Bytes, c.Type, c.Name);
    EXPECT_EQ(Dump(found), entity);
    EXPECT_EQ(found.Protection, "signed, not verified");
    ASSERT_EQ(found.Problems.size(), 1u);
    EXPECT_EQ(found.Problems[0], "signed, not verified (signer " + std::string(kSubject) + ")");
    ASSERT_EQ(found.Parts.size(), 3u);
    EXPECT_EQ(found.Parts[0].Signers, std::vector<std::string>{std::string(kSubject)});
    EXPECT_EQ(found.Parts[1].Bytes, "Hello.");
    EXPECT_EQ(found.Parts[2].Bytes, std::string("\0\1\2\3", 4));
    EXPECT_EQ(found.Parts[2].Depth, 2u);
  }
  // Text that only looks like Base64 in part, or a blob's bytes broken, is
  // no entity.
  EXPECT_TRUE(
      FindDerivedParts("QUJD!" + Base64Encode(der), "application/pkcs7-mime", "").Parts.empty());
  EXPECT_TRUE(
      FindDerivedParts(der.substr(0, der.size() / 3), "application/pkcs7-mime", "").Parts.empty());
}

TEST_F(SmimeTest, EntitiesInsideEntitiesAndWhatIsFoundInThem) {
  // A signed entity whose leaves carry a uuencoded file and, as a .p7m, a
  // signed entity of its own: each found below its carrier with "~".
  const std::string inner = Sign(*signer_, "Content-Type: text/plain\r\n\r\ninner\r\n");
  const std::string outer_entity =
      "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
      "--o\r\nContent-Type: text/plain\r\n\r\nbegin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n"
      "--o\r\nContent-Type: application/pkcs7-mime; smime-type=signed-data; name=in.p7m\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      Base64Encode(inner) + "\r\n--o--\r\n";
  const TDerivedParts found =
      FindDerivedParts(Sign(*signer_, outer_entity), "application/pkcs7-mime", "");
  EXPECT_EQ(Dump(found),
            "~1 smime-signed  multipart/mixed container, ~1.1 smime-signed  text/plain 32, "
            "~1.1~1 uuencode cat.txt application/octet-stream 3, "
            "~1.2 smime-signed in.p7m application/pkcs7-mime " +
                std::to_string(inner.size()) + ", ~1.2~1 smime-signed  text/plain 7");
  ASSERT_EQ(found.Parts.size(), 5u);
  EXPECT_EQ(found.Parts[4].Depth, 3u);
  // A part that runs to the end of its text keeps its last line break.
  EXPECT_EQ(found.Parts[4].Bytes, "inner\r\n");
  // The inner signature is told on the part that carries it.
  EXPECT_EQ(found.Parts[3].Problems, std::vector<std::string>{"signed, not verified (signer " +
                                                              std::string(kSubject) + ")"});
}

// Survival: an entity of multiparts nested 5,000 deep inside a signed blob
// gives a derived part a level, each section of bounded size (shortened
// past the full depth, as the views shorten MIME sections).
TEST_F(SmimeTest, DeeplyNestedSignedEntity) {
  constexpr int kLevels = 5000;
  std::string entity;
  for (int i = 0; i < kLevels; ++i)
    entity += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "x\r\n\r\n--b" +
              std::to_string(i) + "x\r\n";
  entity += "Content-Type: text/plain\r\n\r\nbottom\r\n";
  // No boundary is the start of another (RFC 2046 5.1.1).
  for (int i = kLevels; i-- > 0;) entity += "--b" + std::to_string(i) + "x--\r\n";
  const TDerivedParts found =
      FindDerivedParts(Sign(*signer_, entity), "application/pkcs7-mime", "");
  ASSERT_EQ(found.Parts.size(), static_cast<std::size_t>(kLevels) + 1);
  std::size_t section_bytes = 0;
  for (const TDerivedPart& part : found.Parts) section_bytes += part.Section.size();
  EXPECT_LE(section_bytes, 40 * found.Parts.size());
  const TDerivedPart& bottom = found.Parts.back();
  EXPECT_EQ(bottom.Depth, static_cast<std::size_t>(kLevels) + 1);
  // "~1", ".", then the section shortened: "1.1", ".", "...", ".", "1".
  EXPECT_EQ(bottom.Section, "~1.1.1.....1");
  EXPECT_EQ(bottom.Bytes, "bottom");
}

TEST_F(SmimeTest, DeepBerInsideOneLevelStopsOpenSsl) {
  // An eContent of constructed OCTET STRINGs 10^4 deep, indefinite
  // lengths: OpenSSL's reader bounds the nesting of strings itself.
  const std::string der = Sign(*signer_, "X", CMS_NOCERTS);
  const std::size_t x = der.find(std::string("\x04\x01X", 3));
  ASSERT_NE(x, std::string::npos);
  // The lengths around it grow; rewritten in the indefinite form, with
  // their ends after the eContent ([0], encapContentInfo) or at the end.
  // Headers before the string: ContentInfo, [0], SignedData, encap, [0].
  std::vector<std::size_t> headers;
  std::size_t at = 0;
  headers.push_back(at);
  at += Item(der).Header;
  at += Item(der.substr(at)).Size();  // OID
  headers.push_back(at);
  at += Item(der.substr(at)).Header;
  headers.push_back(at);
  at += Item(der.substr(at)).Header;
  at += Item(der.substr(at)).Size();  // version
  at += Item(der.substr(at)).Size();  // digestAlgorithms
  headers.push_back(at);
  at += Item(der.substr(at)).Header;
  at += Item(der.substr(at)).Size();  // eContentType
  headers.push_back(at);
  ASSERT_EQ(at + Item(der.substr(at)).Header, x);
  std::string rebuilt;
  std::size_t from = 0;
  for (std::size_t h : headers) {
    rebuilt += der.substr(from, h - from);
    rebuilt += der[h];
    rebuilt += '\x80';
    from = h + Item(der.substr(h)).Header;
  }
  const auto with_strings = [&](std::size_t depth) {
    std::string strings;
    for (std::size_t i = 0; i < depth; ++i) strings += "\x24\x80";
    strings += std::string("\x04\x01X", 3) + std::string(2 * depth, '\0');
    return rebuilt + strings + std::string(4, '\0') + der.substr(x + 3) + std::string(6, '\0');
  };
  // One level of constructed string is BER OpenSSL reads.
  EXPECT_EQ(ReadSignedData(with_strings(1)).Content, "X");
  const TSignedContent c = ReadSignedData(with_strings(10000));
  EXPECT_TRUE(HasFinding(c, TCmsFindingKind::kUnreadable)) << Findings(c);
  EXPECT_EQ(c.Content, "");
}

TEST(SmimeProtectionTest, NamesTheKind) {
  struct TCase {
    std::string_view Type, Name;
  };
  const TCase cases[] = {
      {"application/pkcs7-signature", "S/MIME"},
      {"Application/X-PKCS7-Signature; name=smime.p7s", "S/MIME"},
      {"application/pgp-signature", "OpenPGP"},
      {"application/pgp-encrypted", "encrypted, not opened"},
      {"Multipart/Encrypted; protocol=\"application/pgp-encrypted\"", "encrypted, not opened"},
      {"multipart/signed", ""},
      {"application/pkcs7-mime", ""},
      {"text/plain", ""},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ProtectionName(c.Type), c.Name) << c.Type;
}

}  // namespace
}  // namespace mimesplit
