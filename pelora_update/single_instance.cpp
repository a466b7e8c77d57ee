/*
 * Takes the single-instance mark as an exclusive, non-blocking flock on a file under the platform
 * root. The descriptor stays open for the object's whole life, so the lock lasts exactly as long
 * as the object does.
 */
#include "pelora_update/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/process/platform_root.h"

namespace pelora::updater {

SingleInstance::SingleInstance(std::string_view name) {
  const auto root = platform::PlatformRoot();
  if (!root) return;  // like a failed creation: nothing to tell
  const auto folder = *root / "BaseNamedObjects" / "Local";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  fd_ = ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  // Only EWOULDBLOCK, meaning another holder, sets already_existed; any other lock error drops the
  // descriptor and reports nothing.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    already_existed_ = errno == EWOULDBLOCK;
    ::close(fd_);
    fd_ = -1;
  }
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace pelora::updater
