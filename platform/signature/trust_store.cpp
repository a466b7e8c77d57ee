/*
 * Joins kTrustedRootsFolder onto the platform root, or returns nullopt when PlatformRoot gives
 * none.
 */
#include "platform/signature/trust_store.h"

#include "platform/process/platform_root.h"

namespace pelora::platform::signature {

std::optional<std::filesystem::path> TrustedRootsFolder() {
  const auto root = PlatformRoot();
  if (!root) return std::nullopt;
  return *root / kTrustedRootsFolder;
}

}  // namespace pelora::platform::signature
