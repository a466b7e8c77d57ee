// The machine's trusted roots for code signing: every PEM certificate in
// $PELORA_PLATFORM_ROOT/code-signing-roots/, with the revocation lists kept
// beside them (PEM in *.pem files, PEM or DER in *.crl files). Only a
// process that may write under the platform root can add either.
#pragma once

#include <filesystem>
#include <optional>

namespace pelora::platform::signature {

inline constexpr const char* kTrustedRootsFolder = "code-signing-roots";

// The folder; nullopt without a platform root.
std::optional<std::filesystem::path> TrustedRootsFolder();

}  // namespace pelora::platform::signature
