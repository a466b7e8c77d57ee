// The servers' run-time certificate and key, handed from the driver to the
// server processes through two files in the run's folder.
#pragma once

#include <filesystem>

#include "tests/support/certificates.h"

namespace signalling_bench {

void write_identity(const std::filesystem::path& dir, const pelora::tests::PemPair& identity);
pelora::tests::PemPair read_identity(const std::filesystem::path& dir);

}  // namespace signalling_bench
