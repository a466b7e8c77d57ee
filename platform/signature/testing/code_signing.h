// Tests: code-signing certificates made at run time with the openssl
// command-line tool, signatures made with `openssl cms`, and signed programs
// in the container of signed_file.h.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/signature/signed_file.h"
#include "platform/signature/trust_store.h"

namespace pelora::platform::testing {

// A leaf certificate and its private key as PEM file paths, in the form CmsSign takes.
struct CodeSigner {
  std::filesystem::path certificate;
  std::filesystem::path key;
  // The intermediates between it and its root (PEM), carried in each
  // signature; empty when the root issued it.
  std::filesystem::path chain{};
};

// Output is discarded, and any nonzero exit status throws, so a test stops at the first failed
// openssl step. The command goes through the shell, which is why every path is wrapped in single
// quotes.
inline void RunOpenssl(const std::string& arguments) {
  const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Copies the whole stream buffer in one step, in binary mode, so the bytes come back as stored.
inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Truncates first, so writing shorter bytes over an older file leaves none of the old bytes
// behind.
inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A certificate authority with a fresh P-256 key, kept in `folder`: a
// self-signed root, or an intermediate that a parent issued. Names must not
// hold a single quote.
class CodeSigningCa {
 public:
  // A self-signed root valid for two days. Its files are named after the slugged name, so two
  // roots in one folder need names that slug differently.
  explicit CodeSigningCa(std::filesystem::path folder, std::string name = "Pelora Test Root")
      : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    certificate_ = folder_ / (Slug(name) + ".pem");
    key_ = folder_ / (Slug(name) + ".key");
    RunOpenssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" +
               name + "' -keyout '" + key_.string() + "' -out '" + certificate_.string() + "'");
  }

  CodeSigningCa(std::filesystem::path folder, const std::string& name, const CodeSigningCa& parent)
      : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    // The parent issues it with CA and certificate-signing usage. The empty extra subject gives it
    // only a common name.
    const CodeSigner issued = parent.IssueWith(
        name, "", "basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n",
        false, folder_);
    certificate_ = issued.certificate;
    key_ = issued.key;
    // What a signature below this one carries: this certificate and every
    // intermediate above it.
    chain_ = folder_ / "chain.pem";
    // This certificate comes first, then the parent's chain. A leaf below a second-level
    // intermediate therefore carries both intermediates.
    WriteBytes(chain_, ReadBytes(certificate_) +
                           (parent.chain_.empty() ? std::string() : ReadBytes(parent.chain_)));
  }

  const std::filesystem::path& certificate() const { return certificate_; }

  // Makes the root trusted for code signing under `platform_root`.
  void TrustIn(const std::filesystem::path& platform_root) const {
    // The file keeps its own name, and overwrite_existing lets a repeated call replace it.
    // LoadTrustedRoots picks it up by its .pem extension.
    const auto folder = platform_root / signature::kTrustedRootsFolder;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(certificate_, folder / certificate_.filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }

  struct LeafOptions {
    bool code_signing = true;
    bool expired = false;
  };
  // By default the leaf gets the code-signing extended key usage. With code_signing false it gets
  // server authentication instead, which the verifier reports as wrong usage. Both keep
  // digital-signature key usage.
  CodeSigner Issue(const std::string& common_name, LeafOptions options) const {
    return IssueWith(common_name, "/O=Ostrel",
                     options.code_signing
                         ? "extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n"
                         : "extendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature\n",
                     options.expired, folder_);
  }
  CodeSigner Issue(const std::string& common_name) const { return Issue(common_name, {}); }

  struct ListOptions {
    std::vector<std::filesystem::path> revoked{};  // certificates this authority issued
    bool expired = false;                          // next update already past
    bool der = false;                              // else PEM
  };
  // Writes this authority's certificate revocation list to `file`.
  void WriteRevocationList(const std::filesystem::path& file, const ListOptions& options) const {
    // The revocation database is rebuilt empty on each call, and its .attr side file is removed.
    // Only the certificates in options.revoked end up on the list.
    const auto database = folder_ / "revoked.txt";
    const auto config = folder_ / "list.cnf";
    std::filesystem::remove(database.string() + ".attr");
    WriteBytes(database, "");
    WriteBytes(config, "[ca]\ndefault_ca = list\n[list]\ndatabase = " + database.string() +
                           "\ndefault_md = sha256\nunique_subject = no\n");
    const std::string ca = "ca -config '" + config.string() + "' -keyfile '" + key_.string() +
                           "' -cert '" + certificate_.string() + "' ";
    for (const auto& certificate : options.revoked) {
      // Each revoke records the certificate in the database that -gencrl reads next, so the
      // revocations must run before the list is generated.
      RunOpenssl(ca + "-revoke '" + certificate.string() + "'");
    }
    const std::string pem = folder_.string() + "/list.pem";
    // An expired list gets fixed last and next update times far in the past. Otherwise the list is
    // valid for two days.
    RunOpenssl(ca + "-gencrl -out '" + pem + "' " +
               (options.expired ? "-crl_lastupdate 20000101000000Z -crl_nextupdate 20000102000000Z"
                                : "-crldays 2"));
    // DER output is converted by openssl crl. PEM output is copied as generated.
    if (options.der) {
      RunOpenssl("crl -in '" + pem + "' -outform DER -out '" + file.string() + "'");
    } else {
      std::filesystem::copy_file(pem, file, std::filesystem::copy_options::overwrite_existing);
    }
  }

 private:
  CodeSigner IssueWith(const std::string& common_name, const std::string& more_subject,
                       const std::string& extensions, bool expired,
                       const std::filesystem::path& into) const {
    // serial_ is incremented before use, so the first certificate issued gets serial 2. Each issue
    // from one authority gets a distinct serial and distinct file names, even for a repeated
    // common name.
    const std::string base = (into / Slug(common_name + std::to_string(++serial_))).string();
    // The leaf carries this authority's chain, which is empty for a root, so CmsSign embeds the
    // intermediates.
    CodeSigner signer{base + ".pem", base + ".key", chain_};
    RunOpenssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" +
               common_name + more_subject + "' -keyout '" + signer.key.string() + "' -out '" +
               base + ".csr'");
    WriteBytes(base + ".ext", extensions);
    // A -days value of -1 puts the end of validity before now, which gives an already expired
    // certificate.
    RunOpenssl("x509 -req -in '" + base + ".csr' -CA '" + certificate_.string() + "' -CAkey '" +
               key_.string() + "' -set_serial " + std::to_string(serial_) + " -days " +
               (expired ? "-1" : "2") + " -extfile '" + base + ".ext' -out '" +
               signer.certificate.string() + "'");
    return signer;
  }

  // Letters and digits stay, and everything else becomes an underscore. A name with spaces, dots
  // or commas thus becomes a plain file name.
  static std::string Slug(std::string text) {
    for (char& c : text) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return text;
  }

  std::filesystem::path folder_;
  std::filesystem::path certificate_;
  std::filesystem::path key_;
  std::filesystem::path chain_;
  // It is mutable because Issue is const but must still advance the serial.
  mutable int serial_ = 1;
};

// A detached CMS SignedData (DER) over the bytes of `payload`.
inline std::string CmsSign(const std::filesystem::path& payload, const CodeSigner& signer) {
  // The output is named after the payload and the signer's certificate stem, so different signers
  // over one payload write different files.
  const auto out = payload.string() + ".sig-" + signer.certificate.stem().string();
  // -binary signs the bytes unchanged, which matches the verifier's CMS_BINARY. When a chain is
  // present, -certfile embeds it as extra certificates.
  RunOpenssl("cms -sign -binary -md sha256 -in '" + payload.string() + "' -signer '" +
             signer.certificate.string() + "' -inkey '" + signer.key.string() + "' " +
             (signer.chain.empty() ? "" : "-certfile '" + signer.chain.string() + "' ") +
             "-outform DER -out '" + out + "'");
  return ReadBytes(out);
}

// `payload` followed by the signature container.
inline std::string SignedProgram(const std::string& payload,
                                 const std::vector<std::string>& signatures) {
  // The container goes right after the payload, where ReadLayout looks for it.
  return payload + signature::MakeSignatureBlock(signatures);
}

}  // namespace pelora::platform::testing
