/*
 * Finds the temporary path and manages the life of one attempt's installer file. The order of use
 * is: Create the folder, CreateInstallerFile, write the file, Seal it, check StillSealed before
 * each run, then Close (the destructor also closes). Every file step goes through the folder's
 * handle, and the sealed file's device, inode and size are kept so that later checks can compare
 * them.
 */
#include "pelora_update/installer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process/platform_root.h"

namespace pelora::updater {

// nullopt only when no platform root is known.
std::optional<std::string> GetTempPathText() {
  const auto root = platform::PlatformRoot();
  if (!root) return std::nullopt;
  const std::filesystem::path temp = *root / "Temp";
  // Like the system's call, the answer is not checked: a path that is no
  // folder fails when the attempt's folder is made in it.
  std::error_code ec;
  std::filesystem::create_directories(temp, ec);
  // The trailing "/" lets callers append a name directly.
  return temp.string() + "/";
}

bool InstallerFolder::Create(const std::filesystem::path& path) {
  // mkdir fails on an existing name, so a folder made earlier is never reused.
  if (::mkdir(path.c_str(), 0700) != 0) return false;
  path_ = path;
  // O_NOFOLLOW refuses a symbolic link put in the folder's place after mkdir.
  folder_fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  // The folder must be the one just made: ours, and closed to everyone else
  // whatever the umask made of it.
  return folder_fd_ >= 0 && ::fstat(folder_fd_, &info) == 0 && info.st_uid == ::geteuid() &&
         ::fchmod(folder_fd_, 0700) == 0;
}

InstallerFolder::~InstallerFolder() { Close(); }

int InstallerFolder::CreateInstallerFile() {
  if (folder_fd_ < 0) return -1;
  // O_EXCL fails on an existing name. -1 is also returned when Create did not open the folder.
  return ::openat(folder_fd_, kInstallerFileName.data(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool InstallerFolder::Seal(int write_fd) {
  struct stat info {};
  // 0500 removes every write bit. fsync runs before the file is reopened, and fstat records the
  // identity of the written file.
  const bool ok = write_fd >= 0 && ::fchmod(write_fd, 0500) == 0 && ::fsync(write_fd) == 0 &&
                  ::fstat(write_fd, &info) == 0;
  if (write_fd >= 0) ::close(write_fd);
  if (!ok) return false;
  // The name is opened again through the folder handle. Comparing device and inode with the file
  // just written catches a swap between closing and reopening.
  sealed_fd_ = ::openat(folder_fd_, kInstallerFileName.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat sealed {};
  if (sealed_fd_ < 0 || ::fstat(sealed_fd_, &sealed) != 0 || sealed.st_ino != info.st_ino ||
      sealed.st_dev != info.st_dev) {
    return false;
  }
  device_ = sealed.st_dev;
  inode_ = sealed.st_ino;
  // The size kept here lets StillSealed catch a change of length through the held handle.
  size_ = sealed.st_size;
  return true;
}

bool InstallerFolder::StillSealed() const {
  if (sealed_fd_ < 0) return false;
  struct stat named {};
  struct stat held {};
  if (::fstatat(folder_fd_, kInstallerFileName.data(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(sealed_fd_, &held) != 0) {
    return false;
  }
  // The name must lead, without following links, to a regular file with the same identity and
  // size, with no write bits and a single link, so that no second name can change it.
  return S_ISREG(named.st_mode) && named.st_dev == device_ && named.st_ino == inode_ &&
         held.st_size == size_ && (held.st_mode & 0222) == 0 && held.st_nlink == 1;
}

void InstallerFolder::Close() {
  if (sealed_fd_ >= 0) ::close(sealed_fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
  // Reset to -1, so a second Close, or the destructor after Close, closes nothing twice.
  sealed_fd_ = folder_fd_ = -1;
}

}  // namespace pelora::updater
