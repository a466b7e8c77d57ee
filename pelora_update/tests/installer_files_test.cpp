// The installer's folder and file: owner-only, created afresh, and no longer
// runnable once the name leads to other bytes than the sealed ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pelora_update/installer_files.h"
#include "platform/process/testing/scoped_platform_root.h"
#include "platform/signature/testing/code_signing.h"

namespace pelora::updater {
namespace {

namespace fs = std::filesystem;

// Each test gets its own root_, so the temporary path and the fixed folder name "attempt" never
// meet another test's files.
class InstallerFilesTest : public ::testing::Test {
 protected:
  // Builds a sealed installer: it makes the folder, writes eight bytes through the single
  // installer descriptor, seals that descriptor and checks the seal holds. A fatal ASSERT inside
  // this void helper returns only from the helper, not from the calling test.
  void Sealed(InstallerFolder& folder) {
    ASSERT_TRUE(folder.Create(*GetTempPathText() + "attempt"));
    const int fd = folder.CreateInstallerFile();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "verified", 8), 8);
    ASSERT_TRUE(folder.Seal(fd));
    ASSERT_TRUE(folder.StillSealed());
  }
  platform::testing::ScopedPlatformRoot root_;
};

TEST_F(InstallerFilesTest, OwnerOnlyFolderAndFreshFile) {
  const auto temp = GetTempPathText();
  ASSERT_TRUE(temp);
  EXPECT_EQ(*temp, (root_.path() / "Temp").string() + "/");
  InstallerFolder folder;
  ASSERT_TRUE(folder.Create(*temp + "attempt"));
  // Masking with 0777 keeps only the permission bits, so 0700 means the owner alone may read,
  // write and enter the folder.
  struct stat info {};
  ASSERT_EQ(::stat(folder.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A folder that is already there is never taken over.
  InstallerFolder again;
  // Create fails when the path already exists, even though the first folder made it within the
  // same test.
  EXPECT_FALSE(again.Create(*temp + "attempt"));
  const int fd = folder.CreateInstallerFile();
  ASSERT_GE(fd, 0);
  // A second CreateInstallerFile on the same folder returns a negative descriptor.
  EXPECT_LT(folder.CreateInstallerFile(), 0);  // only once
  ASSERT_TRUE(folder.Seal(fd));
  ASSERT_EQ(::stat(folder.installer_path().c_str(), &info), 0);
  // After Seal the file is 0500: the owner may read and run it but not write it.
  EXPECT_EQ(info.st_mode & 0777, 0500u);
}

// The file is changed after sealing in three ways: another file renamed over the name, write
// permission added, and a symlink to another program put in its place. StillSealed must report
// false for each one.
TEST_F(InstallerFilesTest, ReplacedOrChangedFileIsNoLongerSealed) {
  {
    InstallerFolder folder;
    Sealed(folder);
    const fs::path other = folder.path() / "other";
    platform::testing::WriteBytes(other, "attacker");
    fs::rename(other, folder.installer_path());
    EXPECT_FALSE(folder.StillSealed());
    // Closing and removing the tree lets the next block's Create succeed on the same "attempt"
    // path, since Create refuses a folder that is already there.
    folder.Close();
    fs::remove_all(folder.path());
  }
  {
    InstallerFolder folder;
    Sealed(folder);
    fs::permissions(folder.installer_path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_FALSE(folder.StillSealed());
    folder.Close();
    fs::remove_all(folder.path());
  }
  {
    InstallerFolder folder;
    Sealed(folder);
    fs::remove(folder.installer_path());
    fs::create_symlink("/bin/true", folder.installer_path());
    EXPECT_FALSE(folder.StillSealed());
  }
}

}  // namespace
}  // namespace pelora::updater
