// Where a downloaded installer lives between its download and its run: a
// new folder that only this process's user may enter, and in it a file
// created afresh. Once downloaded the file is made read-only and held open;
// before each run the name must still lead to that same file, so nothing
// but the verified bytes is ever started.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace pelora::updater {

inline constexpr std::string_view kInstallerFileName = "pelora_install.exe";

// The system's temporary path, ending with a separator:
// $PELORA_PLATFORM_ROOT/Temp/, created when missing but not checked to be a
// folder; nullopt without a root.
std::optional<std::string> GetTempPathText();

class InstallerFolder {
 public:
  // Creates `path` as a new folder (it must not exist) with access for its
  // owner only. False when it cannot be made or is not what was made.
  bool Create(const std::filesystem::path& path);
  ~InstallerFolder();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path installer_path() const { return path_ / kInstallerFileName; }

  // Creates the installer file, not there before, for writing. -1 on failure.
  int CreateInstallerFile();
  // Ends writing: the file becomes read-only and executable for its owner,
  // and stays open for reading. False when that fails.
  bool Seal(int write_fd);
  // The sealed file's handle, for reading what will run.
  int sealed_fd() const { return sealed_fd_; }
  // True while the installer's name still leads to the sealed file, unchanged.
  bool StillSealed() const;
  // Closes the handles; the caller then removes the folder.
  void Close();

 private:
  std::filesystem::path path_;
  int folder_fd_ = -1;
  int sealed_fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t size_ = 0;
};

}  // namespace pelora::updater
