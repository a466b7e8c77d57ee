// Signed programs made with `openssl cms` against a root made for the run.
#include <gtest/gtest.h>

#include "platform/process/testing/scoped_platform_root.h"
#include "platform/signature/testing/code_signing.h"
#include "platform/signature/verify.h"

namespace pelora::platform::signature {
namespace {

namespace fs = std::filesystem;
using testing::CmsSign;
using testing::CodeSigner;
using testing::CodeSigningCa;
using testing::SignedProgram;
using testing::WriteBytes;

class SignatureTest : public ::testing::Test {
 protected:
  // The body runs after all members are built. Members are built in declaration order, so root_
  // exists before ca_ and stranger_ create their folders under it. Only ca_ is made trusted.
  SignatureTest() {
    ca_.TrustIn(root_.path());
    // The payload file must exist before any CmsSign call, because CmsSign reads it from disk.
    WriteBytes(payload_, kPayload);
  }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path file = root_.path() / name;
    WriteBytes(file, bytes);
    return file;
  }

  static constexpr std::string_view kPayload = "#!/bin/sh\nexit 0\n";
  platform::testing::ScopedPlatformRoot root_;
  CodeSigningCa ca_{root_.path() / "ca"};
  // It is never trusted, so its leaves chain to an unknown root.
  CodeSigningCa stranger_{root_.path() / "other", "Somebody Else Root"};
  fs::path payload_ = root_.path() / "payload";
};

TEST_F(SignatureTest, TrustedSignatureNamesItsSigner) {
  const auto file = Write("ok", SignedProgram(std::string(kPayload),
                                              {CmsSign(payload_, ca_.Issue("Ostrel Corp."))}));
  const SignatureCheck check = VerifySignature(file, 0);
  EXPECT_EQ(check.result, kTrusted);
  EXPECT_EQ(check.signer_name, "Ostrel Corp.");
  // There is only one signature, so no secondaries are counted.
  EXPECT_EQ(check.secondary_signature_count, 0u);
}

TEST_F(SignatureTest, EachFaultHasItsOwnCode) {
  const CodeSigner good = ca_.Issue("Ostrel Corp.");
  const std::string signature = CmsSign(payload_, good);
  std::string tampered = SignedProgram(std::string(kPayload), {signature});
  // Flips one bit of a program byte and leaves the signature intact. The digest check then fails
  // with last_error 0.
  tampered[3] ^= 0x01;
  std::string bad_trailer = SignedProgram(std::string(kPayload), {signature});
  // The byte 12 from the end is the low byte of the signature count. A count of 9 claims sizes the
  // file cannot hold, so ReadLayout reports a bad trailer, which comes back as
  // CRYPT_E_ASN1_BADTAG.
  bad_trailer[bad_trailer.size() - 12] = 9;  // more signatures than the file holds
  struct Case {
    const char* name;
    std::string bytes;
    TrustResult result;
    std::uint32_t last_error;
  };
  // The "not a signature" case has a well-formed trailer around bytes that fail DER decoding. Its
  // last_error matches the bad trailer case, but it comes from VerifyMapped.
  const std::vector<Case> cases{
      {"unsigned", std::string(kPayload), TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE},
      {"empty", "", TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE},
      {"tampered", tampered, TRUST_E_BAD_DIGEST, 0},
      {"untrusted root",
       SignedProgram(std::string(kPayload), {CmsSign(payload_, stranger_.Issue("Ostrel Corp."))}),
       CERT_E_UNTRUSTEDROOT, CERT_E_UNTRUSTEDROOT},
      {"expired",
       SignedProgram(std::string(kPayload),
                     {CmsSign(payload_, ca_.Issue("Ostrel Corp.", {.expired = true}))}),
       CERT_E_EXPIRED, CERT_E_EXPIRED},
      {"not for code signing",
       SignedProgram(std::string(kPayload),
                     {CmsSign(payload_, ca_.Issue("Ostrel Corp.", {.code_signing = false}))}),
       CERT_E_WRONG_USAGE, CERT_E_WRONG_USAGE},
      {"not a signature", SignedProgram(std::string(kPayload), {"garbage, not DER"}),
       TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG},
      {"bad trailer", bad_trailer, TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignatureCheck check = VerifySignature(Write(c.name, c.bytes), 0);
    EXPECT_EQ(check.result, c.result);
    EXPECT_EQ(check.last_error, c.last_error);
    // A failed check never names a signer.
    EXPECT_EQ(check.signer_name, "");
  }
  // A file that cannot be opened differs from an unsigned one only in last_error.
  const SignatureCheck missing = VerifySignature(root_.path() / "missing", 0);
  EXPECT_EQ(missing.result, TRUST_E_NOSIGNATURE);
  EXPECT_EQ(missing.last_error, TRUST_E_SUBJECT_FORM_UNKNOWN);
}

TEST_F(SignatureTest, SecondarySignaturesAreCheckedByIndex) {
  const auto file =
      Write("three", SignedProgram(std::string(kPayload),
                                   {CmsSign(payload_, ca_.Issue("Ostrel Corp.")),
                                    CmsSign(payload_, ca_.Issue("Ostrel Co., Ltd.")),
                                    CmsSign(payload_, stranger_.Issue("Ostrel Corp."))}));
  const SignatureCheck first = VerifySignature(file, 0);
  EXPECT_EQ(first.result, kTrusted);
  // Only the check of index 0 counts the two blocks after it.
  EXPECT_EQ(first.secondary_signature_count, 2u);
  const SignatureCheck second = VerifySignature(file, 1);
  EXPECT_EQ(second.result, kTrusted);
  EXPECT_EQ(second.signer_name, "Ostrel Co., Ltd.");
  EXPECT_EQ(second.secondary_signature_count, 0u);
  // The third block is signed under the untrusted root. Each index is judged on its own, whatever
  // the others give.
  EXPECT_EQ(VerifySignature(file, 2).result, CERT_E_UNTRUSTEDROOT);
  // One past the last block counts as no signature at all.
  const SignatureCheck beyond = VerifySignature(file, 3);
  EXPECT_EQ(beyond.result, TRUST_E_NOSIGNATURE);
  EXPECT_EQ(beyond.last_error, TRUST_E_NOSIGNATURE);
}

}  // namespace
}  // namespace pelora::platform::signature
