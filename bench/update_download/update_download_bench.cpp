// Download plus signature check of a large signed installer over loopback
// HTTPS: the updater's own path (2048-byte reads into an owner-only folder,
// then every CMS signature through the held handle) against the curl and
// `openssl cms -verify` command-line tools doing the same work on the same
// server in the same run.
//
//   update_download_bench [--installer-mb=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "pelora_update/channel.h"
#include "pelora_update/download.h"
#include "pelora_update/installer_files.h"
#include "pelora_update/registry_functions.h"
#include "pelora_update/signature_verifier.h"
#include "pelora_update/system_ids.h"
#include "platform/internet/internet.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "platform/signature/testing/code_signing.h"
#include "tests/support/certificates.h"
#include "tests/support/internet_settings.h"
#include "tests/support/update_server.h"

namespace {

namespace fs = std::filesystem;
namespace net = pelora::platform::internet;
namespace ptest = pelora::platform::testing;
using namespace pelora::updater;

// Payload size in MiB (shifted left by 20 in World). It is set from --installer-mb before any
// benchmark runs, which matters because world() builds only once.
std::size_t g_installer_mb = 256;

// Shared by both benchmarks: a platform root, a code-signing CA trusted in it, a signed random
// payload and a TLS server that serves it. The recorded sizes let both benchmarks check and report
// the same byte count.
struct World {
  ptest::ScopedPlatformRoot root;
  pelora::tests::TestCa tls_ca;
  std::unique_ptr<pelora::tests::UpdateServer> server;
  std::string host{kUpdaterChannels[0].check_host};
  std::string url;
  std::size_t signed_size = 0;
  std::size_t payload_size = 0;
  std::size_t signature_size = 0;

  World() {
    const fs::path dir = root.path();
    ptest::CodeSigningCa code_signing(dir / "code-signing");
    code_signing.TrustIn(dir);
    // Filled with 8-byte words from a fixed seed of 42, so every run serves the same bytes. A
    // whole number of MiB is a multiple of 8, so no tail is left unfilled.
    std::string payload(g_installer_mb << 20, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= payload.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(payload.data() + i, &word, 8);
    }
    ptest::WriteBytes(dir / "payload", payload);
    const std::string signature = ptest::CmsSign(dir / "payload", code_signing.Issue("Ostrel Corp."));
    std::string file = ptest::SignedProgram(payload, {signature});
    payload_size = payload.size();
    signature_size = signature.size();
    signed_size = file.size();
    // This copy of the code-signing root is the -CAfile of the openssl step in the tool command.
    fs::copy_file(code_signing.certificate(), dir / "code-signing-root.pem");

    tls_ca.write_certificate(dir / "tls-ca.pem");
    server = std::make_unique<pelora::tests::UpdateServer>(tls_ca.issue({.names = {host}}));
    // The settings point the channel host at the local server's port and trust the test TLS CA, so
    // the updater's session reaches this server through its usual host name.
    pelora::tests::write_internet_settings(
        dir, {.ca_file = dir / "tls-ca.pem", .hosts = {host}, .port = server->port()});
    server->serve_file("/installer.exe", std::move(file));
    url = "https://" + host + "/installer.exe";
  }
};

// Function-local static, built on the first call, which comes after main has parsed
// --installer-mb.
World& world() {
  static World w;
  return w;
}

void BM_UpdaterDownloadAndVerify(benchmark::State& state) {
  World& w = world();
  const std::string temp = *GetTempPathText();
  for (auto _ : state) {
    InstallerFolder folder;
    if (!folder.Create(temp + NewGuidText())) state.SkipWithError("no folder");
    auto session = net::Session::open("pelora_update");
    auto response = net::open_url(*session, w.url);
    if (!response) state.SkipWithError("no response");
    // The announced length goes to DownloadBody together with a progress counter and a progress
    // callback that does nothing.
    const std::int64_t announced = ParseAnnouncedLength(response->content_length_text());
    const int fd = folder.CreateInstallerFile();
    std::int32_t progress = 0;
    const DownloadOutcome outcome = DownloadBody(
        [&](std::span<char> into) -> std::optional<std::size_t> {
          auto got = response->read(into);
          if (!got) return std::nullopt;
          return *got;
        },
        [&](std::span<const char> bytes) {
          return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        },
        announced, progress, [](std::int32_t) {});
    // Sealing comes before verifying, and the verifier gets sealed_fd, so the signatures are
    // checked through the held handle rather than by reopening the path.
    folder.Seal(fd);
    std::string message;
    SignatureVerifier verifier(folder.installer_path(), AcceptedSignerNames(), message,
                               folder.sealed_fd());
    // Both must hold: the byte count equals the signed file size and every signature verifies.
    // message carries the verifier's reason.
    if (outcome.downloaded != w.signed_size || !verifier.VerifyAllSignatures()) {
      state.SkipWithError(("not verified: " + message).c_str());
    }
    folder.Close();
    DeletePathRecursive(folder.path());
  }
  // Iterations times the signed file size, matching the tool benchmark, so the two throughputs
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.signed_size));
}

void BM_CurlAndOpensslCms(benchmark::State& state) {
  World& w = world();
  const std::string dir = w.root.path().string();
  const std::string command =
      "set -e; cd '" + dir + "'; curl -sS --fail --cacert tls-ca.pem --connect-to '" + w.host +
      "::127.0.0.1:" + std::to_string(w.server->port()) + "' -o tool.exe '" + w.url + "'; " +
      "head -c " + std::to_string(w.payload_size) + " tool.exe > tool.payload; " +
      "tail -c +" + std::to_string(w.payload_size + 1) + " tool.exe | head -c " +
      std::to_string(w.signature_size) + " > tool.sig; " +
      "openssl cms -verify -binary -inform DER -in tool.sig -content tool.payload "
      "-CAfile code-signing-root.pem -purpose any -out /dev/null 2>/dev/null; "
      "rm -f tool.exe tool.payload tool.sig";
  for (auto _ : state) {
    // A non-zero status from the shell, from any step, marks the run as failed.
    if (std::system(command.c_str()) != 0) state.SkipWithError("tools failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.signed_size));
}

// Five fixed iterations in wall time, because the tool benchmark's work runs in child processes
// that this process's CPU time would not include.
BENCHMARK(BM_UpdaterDownloadAndVerify)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlAndOpensslCms)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The prefix "--installer-mb=" is 15 characters, and the number follows it.
    if (std::strncmp(argv[i], "--installer-mb=", 15) == 0) g_installer_mb = std::stoul(argv[i] + 15);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
