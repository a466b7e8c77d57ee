/*
 * Hands the servers' certificate and key between processes as server.pem and server.key in a given
 * folder: write_identity stores both, and read_identity reads each file whole, in binary, back
 * into a PemPair.
 */
#include "bench/signalling_round_trip/identity_files.h"

#include <fstream>
#include <sstream>
#include <string>

namespace signalling_bench {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

void write_identity(const std::filesystem::path& dir, const pelora::tests::PemPair& identity) {
  write_file(dir / "server.pem", identity.certificate);
  write_file(dir / "server.key", identity.private_key);
  // After the key is written, its file is limited to owner read and write.
  std::filesystem::permissions(
      dir / "server.key", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

pelora::tests::PemPair read_identity(const std::filesystem::path& dir) {
  return {read_file(dir / "server.pem"), read_file(dir / "server.key")};
}

}  // namespace signalling_bench
