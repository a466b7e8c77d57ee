/*
 * Reads PELORA_PLATFORM_ROOT and creates that folder. Creation errors are ignored because only the
 * is_directory check that follows decides, so an existing folder passes and a plain file at that
 * path gives nullopt.
 */
#include "platform/process/platform_root.h"

#include <cstdlib>
#include <system_error>

namespace pelora::platform {

std::optional<std::filesystem::path> PlatformRoot() {
  const char* value = std::getenv(kPlatformRootVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path root(value);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (!std::filesystem::is_directory(root, ec)) return std::nullopt;
  return root;
}

}  // namespace pelora::platform
