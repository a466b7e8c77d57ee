// A real browser as the peer: headless Chromium with an unpacked extension
// that connects to the host through native messaging and reports every
// reply to a loopback endpoint of the test.
#include "resources/browser/ie_tab/nativeHost/tabDriver/tests/loopback_http_server.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pelora::tab_driver::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test is skipped when no browser exists at this path.
constexpr char kBrowser[] = "/usr/bin/chromium";
// The same name goes into the extension's config.js and into the manifest's file name and "name"
// field.
constexpr char kHostName[] = "com.ostrel.legacy_tab_driver";

// The id of an unpacked extension: the first 32 hex digits of the SHA-256
// of its absolute path, with 0-f written as a-p.
std::string ExtensionId(const fs::path& dir) {
  // The absolute path is hashed, so the id depends on where the extension was copied.
  const std::string path = fs::absolute(dir).string();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(path.data()), path.size(), digest);
  std::string id;
  // Each of the first 16 bytes gives two letters, high nibble first; for example, 0x3f gives "dp".
  // The result has 32 letters.
  for (int i = 0; i < 16; ++i) {
    id.push_back(static_cast<char>('a' + (digest[i] >> 4)));
    id.push_back(static_cast<char>('a' + (digest[i] & 0xF)));
  }
  return id;
}

// Host processes started for this root (by the browser, on our behalf).
std::vector<pid_t> HostsUnder(const fs::path& root) {
  std::vector<pid_t> out;
  // The search appends a NUL, because environ entries are NUL-separated; a root that only shares
  // this prefix therefore does not match.
  const std::string marker = "PELORA_PLATFORM_ROOT=" + root.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only numeric entries in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(environ)), {});
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    // Needs both the name prefix and the root marker, so hosts from other runs are left alone.
    if (command.starts_with("LegacyTabDrive") && text.find(marker + '\0') != std::string::npos)
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

TEST(BrowserPeer, ExtensionTalksToTheHostThroughNativeMessaging) {
  if (!fs::exists(kBrowser)) GTEST_SKIP() << "no browser at " << kBrowser;
  // Named by the test's process id, so concurrent runs do not share a directory.
  const fs::path base = fs::temp_directory_path() / ("tab_driver_browser_" + std::to_string(getpid()));
  fs::remove_all(base);
  const fs::path profile = base / "profile";
  const fs::path extension = base / "extension";
  const fs::path root = base / "root";
  fs::create_directories(profile / "NativeMessagingHosts");
  fs::create_directories(root);
  fs::copy(BROWSER_EXTENSION_DIR, extension, fs::copy_options::recursive);

  LoopbackHttpServer server;
  server.Route("/page", {200, "", "<html><head><title>Page \"in\" a tab</title></head></html>"});
  // The extension reads the host name, the page to load and the report endpoint from this file.
  std::ofstream(extension / "config.js")
      << "const HOST_NAME = \"" << kHostName << "\";\n"
      << "const PAGE_URL = \"" << server.Url("/page") << "\";\n"
      << "const REPORT_URL = \"" << server.Url("/report") << "\";\n";
  // The manifest lives in the profile's NativeMessagingHosts directory, and allowed_origins admits
  // only this extension's id.
  std::ofstream(profile / "NativeMessagingHosts" / (std::string(kHostName) + ".json"))
      << "{\"name\":\"" << kHostName << "\",\"description\":\"Legacy-engine tab host\","
      << "\"path\":\"" << LEGACY_TAB_DRIVER_PATH << "\",\"type\":\"stdio\","
      << "\"allowed_origins\":[\"chrome-extension://" << ExtensionId(extension) << "/\"]}";

  const pid_t browser = ::fork();
  // In the child, setpgid makes the browser a process-group leader, so kill(-browser) reaches its
  // children too. The environment variable is inherited by the hosts it starts, which is what
  // HostsUnder looks for.
  if (browser == 0) {
    ::setpgid(0, 0);
    ::setenv("PELORA_PLATFORM_ROOT", root.c_str(), 1);
    const std::string user_data = "--user-data-dir=" + profile.string();
    const std::string load = "--load-extension=" + extension.string();
    const std::string only = "--disable-extensions-except=" + extension.string();
    // The browser's own output is discarded.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execl(kBrowser, kBrowser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", user_data.c_str(), load.c_str(), only.c_str(), "about:blank",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(browser, 0);

  // The test bounds its own run time.
  const bool loaded = server.WaitForPost("LOAD_COMPLETE", 60s);

  ::kill(-browser, SIGTERM);
  int status = 0;
  // Allows up to 100 polls of 50 ms (5 s) after SIGTERM before the whole group is killed.
  for (int i = 0; i < 100 && ::waitpid(browser, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(50ms);
  if (::waitpid(browser, &status, WNOHANG) == 0) {
    ::kill(-browser, SIGKILL);
    ::waitpid(browser, &status, 0);
  }
  // A host with a view outlives the end of its input; end the ones the browser left.
  for (pid_t host : HostsUnder(root)) ::kill(host, SIGKILL);

  // All posts are joined so that every failure message shows the full exchange.
  std::ostringstream all;
  for (const auto& post : server.Posts()) all << post << "\n";
  const std::string reports = all.str();
  ASSERT_TRUE(loaded) << reports;
  // Matched as exact text, so any change in build_message's key order or spacing breaks these
  // checks.
  EXPECT_NE(reports.find(R"({"_responseId":42,"type":"ACK_SYN"})"), std::string::npos) << reports;
  EXPECT_NE(reports.find(R"({"_responseId":43,"hostWindowId":0,"type":"CREATE_SUCCESS"})"),
            std::string::npos)
      << reports;
  // The quotes in the page title must arrive escaped.
  EXPECT_NE(reports.find(R"("newTitle":"Page \"in\" a tab","type":"TITLE_CHANGE")"),
            std::string::npos)
      << reports;
  EXPECT_NE(reports.find(R"("type":"LOAD_COMPLETE","url":")" + server.Url("/page") + "\""),
            std::string::npos)
      << reports;
  fs::remove_all(base);
}

}  // namespace
}  // namespace pelora::tab_driver::testing
