// LegacyTabDriver driven as a child process through its standard input and output.
#include "platform/registry/reg_sz.h"
#include "platform/registry/registry.h"
#include "platform/windows/windows.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tests/host_process.h"
#include "resources/browser/ie_tab/nativeHost/tabDriver/tests/loopback_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace pelora::tab_driver::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string HostProgram() { return LEGACY_TAB_DRIVER_PATH; }

class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("tab_driver_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    UseRoot("root");
  }
  void TearDown() override {
    host_.reset();
    fs::remove_all(base_);
  }

  // A fresh platform root; the test reads the same registry and sees the
  // same windows as the host.
  void UseRoot(const std::string& name) {
    root_ = base_ / name;
    fs::create_directories(root_);
    ::setenv("PELORA_PLATFORM_ROOT", root_.c_str(), 1);
  }

  HostProcess& Start(const std::string& elevated = "1",
                     std::vector<std::pair<std::string, std::string>> extra = {}) {
    ::setenv("PELORA_PLATFORM_ELEVATED", elevated.c_str(), 1);
    extra.emplace_back("PELORA_PLATFORM_ROOT", root_.string());
    extra.emplace_back("PELORA_PLATFORM_ELEVATED", elevated);
    host_ = std::make_unique<HostProcess>(HostProgram(), extra);
    return *host_;
  }

  std::string WritePage(const std::string& name, const std::string& html) {
    const fs::path path = root_ / name;
    std::ofstream(path) << html;
    return "file://" + path.string();
  }

  fs::path base_;
  fs::path root_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(HostProcessTest, SynAnswersWithTheCallIdAsANumber) {
  auto& host = Start();
  host.Send(R"({"_callId":42,"type":"SYN"})");
  EXPECT_EQ(host.Read(), R"({"_responseId":42,"type":"ACK_SYN"})");
  host.Send(R"({"_callId":" +42abc","type":"SYN"})");
  EXPECT_EQ(host.Read(), R"({"_responseId":42,"type":"ACK_SYN"})");
  host.Send(R"({"_callId":"-7","type":"SYN","extra":[1,2]})");
  EXPECT_EQ(host.Read(), R"({"_responseId":-7,"type":"ACK_SYN"})");
  host.Send(R"({"_callId":-3.0,"type":"SYN"})");  // an integer written as a float
  EXPECT_EQ(host.Read(), R"({"_responseId":-3,"type":"ACK_SYN"})");
}

TEST_F(HostProcessTest, MessagesThatCannotBeCarriedOutAreDroppedSilently) {
  auto& host = Start();
  const std::string dropped[] = {
      R"({"_callId":1,"type":"syn"})",             // type names are case-sensitive
      R"({"_callId":1,"type":"TTL_ACK"})",
      R"({"_callId":"abc","type":"SYN"})",         // a call id that is no number
      R"({"_callId":"99999999999","type":"SYN"})",  // nor fits 32 bits
      R"({"_callId":{},"type":"SYN"})",
      R"({"_callId":1.5,"type":"SYN"})",            // nor is an integer
      R"({"_callId":1e300,"type":"SYN"})",
      R"({"_callId":-2147483649.0,"type":"SYN"})",
      R"({"_callId":99999999999999999999,"type":"SYN"})",
      std::string(1001, '[') + std::string(1001, ']'),  // past the reader's depth limit
      R"({"_callId":1,"type":"SYN","deep":)" + std::string(5000, '[') + "]}",
      R"([1,2,3])",                                // not an object
      R"("SYN")",
      R"(not json)",
      R"({"_callId":1,"type":"SET_IE_EMULATION_VERSION","emulationVersion":"11001"})",
      R"({"_callId":1,"type":"SET_IE_EMULATION_VERSION"})",  // a missing integer
      R"({"_callId":1,"type":"WEBDRIVER_CREATE","peloraOrNot":"yes","enableNewTab":true})",
      "{\"_callId\":1,\"type\":\"LOAD\",\"url\":\"bad \xff utf-8\"}",
      R"({"_callId":1,"type":"ATTACH","tabTitle":"t"})",
      R"({"_callId":1,"type":"SYNC_COOKIES","url":"http://a/","cookies":"c=1"})",
  };
  for (const auto& body : dropped) host.Send(body);
  // An embedded NUL ends the text: the rest of the frame is not read.
  host.Send(std::string(R"({"_callId":5,"type":"SYN"})") + '\0' + "garbage");
  EXPECT_EQ(host.Read(), R"({"_responseId":5,"type":"ACK_SYN"})");
  // None of them made a driver: the end of input still closes the process.
  host.Send(R"({"_callId":6,"type":"SYN"})");
  EXPECT_EQ(host.Read(), R"({"_responseId":6,"type":"ACK_SYN"})");
  host.CloseInput();
  EXPECT_EQ(host.WaitExit(), 0);
  // A clean exit leaves no window file of the process behind.
  for (const auto& entry : fs::directory_iterator(root_ / "windows"))
    EXPECT_NE(entry.path().extension(), ".win") << entry.path();
}

TEST_F(HostProcessTest, OversizedFrameIsSkippedAndReadingGoesOn) {
  auto& host = Start();
  host.Send(R"({"_callId":"7","type":"WEBDRIVER_CREATE","peloraOrNot":false,"enableNewTab":1})");
  ASSERT_EQ(host.Read(), R"({"_responseId":7,"hostWindowId":0,"type":"CREATE_SUCCESS"})");
  // With a driver, a length of 0 is ignored.
  host.SendLength(0);
  const std::int32_t too_long = 64 * 1024 * 1024 + 1;
  host.SendLength(too_long);
  host.SendBytes(std::string(static_cast<std::size_t>(too_long), 'x'));
  host.Send(R"({"_callId":8,"type":"SYN"})");
  EXPECT_EQ(host.Read(30s), R"({"_responseId":8,"type":"ACK_SYN"})");
}

TEST_F(HostProcessTest, CreateReportsIdsAndLoadReportsTheRealTitleAndUrl) {
  LoopbackHttpServer server;
  server.Route("/page", {200, "", "<html><head><title>Served page</title></head></html>"});
  server.Route("/moved", {302, "Location: /page\r\n", ""});
  auto& host = Start();
  host.Send(R"({"_callId":"1","type":"WEBDRIVER_CREATE","peloraOrNot":true,"enableNewTab":false})");
  EXPECT_EQ(host.Read(), R"({"_responseId":1,"hostWindowId":0,"type":"CREATE_SUCCESS"})");

  const std::string url =
      WritePage("page.html", "<title>He said \"hi\" \\ then\nleft\tearly &amp; caf\xc3\xa9</title>");
  host.Send(R"({"_callId":"2","type":"LOAD","url":")" + url + R"("})");
  auto frames = host.ReadUntil("LOAD_COMPLETE");
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[frames.size() - 2],
            "{\"hostWindowId\":0,\"newTitle\":\"He said \\\"hi\\\" \\\\ then\\nleft\\u0009early & "
            "caf\xc3\xa9\",\"type\":\"TITLE_CHANGE\"}");
  EXPECT_EQ(frames.back(), R"({"hostWindowId":0,"type":"LOAD_COMPLETE","url":")" + url + R"("})");

  // A second view gets the next id; a redirect is followed to the final URL.
  host.Send(R"({"_callId":"3","type":"WEBDRIVER_CREATE","peloraOrNot":true,"enableNewTab":false})");
  EXPECT_EQ(host.Read(), R"({"_responseId":3,"hostWindowId":1,"type":"CREATE_SUCCESS"})");
  host.Send(R"({"_callId":"4","type":"LOAD","url":")" + server.Url("/moved") + R"("})");
  frames = host.ReadUntil("LOAD_COMPLETE");
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[frames.size() - 2],
            R"({"hostWindowId":1,"newTitle":"Served page","type":"TITLE_CHANGE"})");
  EXPECT_EQ(frames.back(),
            R"({"hostWindowId":1,"type":"LOAD_COMPLETE","url":")" + server.Url("/page") + R"("})");
}

// Threads and open descriptors of a process.
std::pair<std::size_t, std::size_t> ThreadsAndDescriptors(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const auto count = [&](const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
  };
  return {count(proc / "task"), count(proc / "fd")};
}

// Each LOAD supersedes the one before: against a server that never answers,
// the superseded ones are cancelled and only a few run at once.
TEST_F(HostProcessTest, LoadsAgainstASilentServerStayBoundedAndDoNotHoldUpTheExit) {
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 64), 0);  // and never accepts
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string load = R"({"_callId":1,"type":"LOAD","url":"http://127.0.0.1:)" +
                           std::to_string(ntohs(addr.sin_port)) + R"(/"})";

  auto& host = Start();
  host.Send(R"({"_callId":1,"type":"WEBDRIVER_CREATE","peloraOrNot":true,"enableNewTab":false})");
  ASSERT_EQ(host.Read(), R"({"_responseId":1,"hostWindowId":0,"type":"CREATE_SUCCESS"})");
  const auto [threads_before, descriptors_before] = ThreadsAndDescriptors(host.pid());
  // Far more than the few that may run at once; 10,000 behave the same, only slower.
  constexpr int kLoads = 2000;
  std::size_t most_threads = 0, most_descriptors = 0;
  const auto sample = [&] {
    const auto [threads, descriptors] = ThreadsAndDescriptors(host.pid());
    most_threads = std::max(most_threads, threads);
    most_descriptors = std::max(most_descriptors, descriptors);
  };
  for (int i = 0; i < kLoads; ++i) {
    host.Send(load);
    if (i % 250 == 0) sample();
  }
  // Commands are carried out in order: the answer to a SYN after the LOADs
  // says they all were (the LOADs themselves send nothing before a page loads).
  host.Send(R"({"_callId":9,"type":"SYN"})");
  EXPECT_EQ(host.Read(30s), R"({"_responseId":9,"type":"ACK_SYN"})");
  sample();
  EXPECT_LE(most_threads, threads_before + 6);
  EXPECT_LE(most_descriptors, descriptors_before + 16);

  // A load left to end by itself would hold the exit for the internet
  // layer's 60 s receive time-out; closing gives cancelled loads 300 ms. The
  // bound sits far from both, clear of what ThreadSanitizer and a loaded
  // machine add to a process's exit.
  host.Send(R"({"_callId":2,"type":"PAGE_UNLOADED"})");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(host.WaitExit(30s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  ::close(silent);
}

TEST_F(HostProcessTest, LoadOfAFifoCompletesEmptyAndTheHostStillCloses) {
  const fs::path fifo = root_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto& host = Start();
  host.Send(R"({"_callId":1,"type":"WEBDRIVER_CREATE","peloraOrNot":true,"enableNewTab":false})");
  ASSERT_EQ(host.Read(), R"({"_responseId":1,"hostWindowId":0,"type":"CREATE_SUCCESS"})");
  const std::string url = "file://" + fifo.string();
  host.Send(R"({"_callId":2,"type":"LOAD","url":")" + url + R"("})");
  const auto frames = host.ReadUntil("LOAD_COMPLETE", 10s);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), R"({"hostWindowId":0,"type":"LOAD_COMPLETE","url":")" + url + R"("})");
  host.Send(R"({"_callId":3,"type":"PAGE_UNLOADED"})");
  EXPECT_TRUE(host.WaitExit(5s).has_value());
}

// A browser window of the test process, which the host finds by its name.
class BrowserWindow {
 public:
  explicit BrowserWindow(const std::u16string& name) {
    static const bool registered = [] {
      win::RegisterClassExW(win::WNDCLASSEXW{0, win::DefWindowProcW, u"Chrome_WidgetWin_1"});
      win::RegisterClassExW(win::WNDCLASSEXW{0, win::DefWindowProcW, u"Content"});
      return true;
    }();
    (void)registered;
    window = win::CreateWindowExW(0, u"Chrome_WidgetWin_1", name, win::WS_VISIBLE, 100, 50, 1000,
                                  800, 0);
    // A hidden child first: the content window is the first visible one.
    win::CreateWindowExW(0, u"Content", u"", win::WS_CHILD, 0, 0, 10, 10, window);
    content = win::CreateWindowExW(0, u"Content", u"", win::WS_CHILD | win::WS_VISIBLE, 0, 90,
                                   1000, 710, window);
  }
  ~BrowserWindow() { win::DestroyWindow(window); }

  // The host's main window when it is a child of this window.
  win::HWND HostWindow() const {
    win::HWND found = 0;
    win::EnumChildWindows(
        window,
        [](win::HWND h, win::LPARAM data) {
          std::u16string name;
          win::GetWindowTextW(h, name);
          if (name == u"TabDriverMain") *reinterpret_cast<win::HWND*>(data) = h;
          return win::TRUE;
        },
        reinterpret_cast<win::LPARAM>(&found));
    return found;
  }

  win::HWND window = 0;
  win::HWND content = 0;
};

TEST_F(HostProcessTest, AttachFindsTheBrowserWindowByItsExactName) {
  struct Case {
    bool pelora;
    std::string tab_title;
    std::u16string window_name;
    bool found;
  };
  const Case cases[] = {
      {true, "Docs", u"Docs - Pelora", true},
      {false, "Docs", u"Docs - Google Chrome", true},
      {false, "Docs", u"Docs - Pelora", false},
      {true, "docs", u"Docs - Pelora", false},
      {true, "Docs ", u"Docs - Pelora", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab_title);
    BrowserWindow browser(c.window_name);
    auto& host = Start();
    const std::string attach = R"({"_callId":2,"type":"ATTACH","tabTitle":")" + c.tab_title +
                               R"(","startY":90,"innerWidth":1000,"innerHeight":710})";
    // Before any view there is nothing to attach.
    host.Send(attach);
    EXPECT_EQ(host.Read(), "");
    host.Send(std::string(R"({"_callId":1,"type":"WEBDRIVER_CREATE","peloraOrNot":)") +
              (c.pelora ? "true" : "false") + R"(,"enableNewTab":false})");
    ASSERT_TRUE(host.ReadUntil("CREATE_SUCCESS").size() >= 1);
    host.Send(attach);
    const std::string attached = R"({"hostWindowId":0,"type":"ATTACH_SUCCESS"})";
    EXPECT_EQ(host.Read(), c.found ? attached : "");
    if (!c.found) {
      EXPECT_EQ(browser.HostWindow(), 0u);
      continue;
    }
    // The host window now covers the content window, as a child of the browser window.
    const win::HWND main = browser.HostWindow();
    ASSERT_NE(main, 0u);
    win::RECT r;
    win::GetWindowRect(main, r);
    win::RECT content;
    win::GetWindowRect(browser.content, content);
    EXPECT_EQ(r, content);
    EXPECT_EQ(win::GetWindowLongW(main, win::GWL_STYLE) & win::WS_CHILD, win::WS_CHILD);
    EXPECT_TRUE(win::IsWindowVisible(main));

    // DETACH takes it out; the next ATTACH searches again and puts it back.
    host.Send(R"({"_callId":3,"type":"DETACH","hostWindowId":0})");
    host.Send(R"({"_callId":4,"type":"SYN"})");
    ASSERT_EQ(host.Read(), R"({"_responseId":4,"type":"ACK_SYN"})");
    EXPECT_EQ(browser.HostWindow(), 0u);
    host.Send(attach);
    EXPECT_EQ(host.Read(), attached);
    EXPECT_EQ(browser.HostWindow(), main);
    host.Send(R"({"_callId":5,"type":"PAGE_UNLOADED"})");
    EXPECT_EQ(host.WaitExit(), 0);
  }
}

std::optional<std::uint32_t> FeatureValue(platform::registry::Hive hive,
                                          const std::string& feature) {
  namespace reg = platform::registry;
  reg::Key key;
  if (reg::OpenKey(reg::Key(hive),
                   "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\" + feature,
                   reg::KEY_QUERY_VALUE, key) != reg::ERROR_SUCCESS)
    return std::nullopt;
  reg::ValueType type = 0;
  std::vector<std::uint8_t> data;
  if (reg::GetValue(key, "LegacyTabDriver.exe", type, data) != reg::ERROR_SUCCESS ||
      type != reg::REG_DWORD)
    return std::nullopt;
  return reg::DwordValue(data);
}

TEST_F(HostProcessTest, FeatureControlValuesAreWrittenUnderBothHives) {
  using platform::registry::Hive;
  for (const std::string elevated : {"1", "0"}) {
    SCOPED_TRACE("elevated " + elevated);
    UseRoot("elevated" + elevated);
    auto& host = Start(elevated);
    host.Send(R"({"_callId":1,"type":"SET_IE_EMULATION_VERSION","emulationVersion":-5})");
    host.Send(R"({"_callId":2,"type":"SET_DRIVER_FEATURES"})");
    host.Send(R"({"_callId":3,"type":"SYN"})");
    ASSERT_EQ(host.Read(), R"({"_responseId":3,"type":"ACK_SYN"})");
    // The version is written as received, unchecked.
    EXPECT_EQ(FeatureValue(Hive::kCurrentUser, "FEATURE_BROWSER_EMULATION"), 0xFFFFFFFBu);
    EXPECT_EQ(FeatureValue(Hive::kCurrentUser, "FEATURE_BEHAVIORS"), 1u);
    EXPECT_EQ(FeatureValue(Hive::kCurrentUser, "FEATURE_SPELLCHECKING"), 0u);
    EXPECT_EQ(FeatureValue(Hive::kCurrentUser, "FEATURE_ZONE_ELEVATION"), 1u);
    EXPECT_EQ(FeatureValue(Hive::kLocalMachine, "FEATURE_BEHAVIORS"), std::nullopt);
    // Without the right to write there, the machine hive is skipped.
    const auto machine = elevated == "1" ? std::optional<std::uint32_t>(1) : std::nullopt;
    EXPECT_EQ(FeatureValue(Hive::kLocalMachine, "FEATURE_96DPI_PIXEL"), machine);
    EXPECT_EQ(FeatureValue(Hive::kLocalMachine, "FEATURE_XSSFILTER"), machine);
    EXPECT_EQ(FeatureValue(Hive::kLocalMachine, "FEATURE_BROWSER_EMULATION"),
              elevated == "1" ? std::optional<std::uint32_t>(0xFFFFFFFBu) : std::nullopt);
    host.CloseInput();
    EXPECT_EQ(host.WaitExit(), 0);
  }
}

TEST_F(HostProcessTest, WaysTheProcessEnds) {
  const std::string create =
      R"({"_callId":1,"type":"WEBDRIVER_CREATE","peloraOrNot":true,"enableNewTab":false})";
  {
    auto& host = Start();  // the end of input with no view
    host.CloseInput();
    EXPECT_EQ(host.WaitExit(), 0);
  }
  {
    auto& host = Start();  // a frame of length 0 with no view
    host.SendLength(0);
    EXPECT_EQ(host.WaitExit(), 0);
  }
  {
    auto& host = Start();  // with a view the end of input does not end it
    host.Send(create);
    ASSERT_FALSE(host.ReadUntil("CREATE_SUCCESS").empty());
    host.CloseInput();
    EXPECT_EQ(host.WaitExit(300ms), std::nullopt);
  }
  {
    auto& host = Start();  // PAGE_UNLOADED ends it, view or not
    host.Send(create);
    ASSERT_FALSE(host.ReadUntil("CREATE_SUCCESS").empty());
    host.Send(R"({"_callId":2,"type":"PAGE_UNLOADED"})");
    EXPECT_EQ(host.WaitExit(), 0);
    EXPECT_EQ(host.Read(100ms), std::nullopt);
  }
}

// The host with a user typing in the view and a page that scripts it.
class ScriptedHostTest : public HostProcessTest {
 protected:
  HostProcess& StartScripted() {
    script_ = root_ / "script";
    std::ofstream(script_).close();
    host_ = std::make_unique<HostProcess>(
        SCRIPTED_HOST_PATH,
        std::vector<std::pair<std::string, std::string>>{
            {"PELORA_PLATFORM_ROOT", root_.string()}, {"TAB_DRIVER_SCRIPT", script_.string()}});
    host_->Send(
        R"({"_callId":1,"type":"WEBDRIVER_CREATE","peloraOrNot":true,"enableNewTab":false})");
    EXPECT_FALSE(host_->ReadUntil("CREATE_SUCCESS").empty());
    return *host_;
  }
  void Do(const std::string& line) { std::ofstream(script_, std::ios::app) << line << "\n"; }
  fs::path script_;
};

TEST_F(ScriptedHostTest, KeysInTheViewRaiseEventsAndCtrlWClosesTheTab) {
  auto& host = StartScripted();
  Do("ctrl+t");
  EXPECT_EQ(host.Read(), R"({"hostWindowId":0,"popupHostWindowId":1,"type":"NEW_WINDOW",)"
                         R"("url":"about:blank","features":""})");
  // F5 and Ctrl+L are consumed and send nothing; T alone is just a key.
  Do("f5");
  Do("ctrl+l");
  Do("t");
  Do("f11");
  EXPECT_EQ(host.Read(), R"({"hostWindowId":0,"type":"FULLSCREEN"})");
  Do("ctrl+w");
  EXPECT_EQ(host.Read(), R"({"hostWindowId":0,"type":"WINDOW_CLOSING"})");
  EXPECT_EQ(host.WaitExit(), 0);
}

TEST_F(ScriptedHostTest, TitlesAreReportedOnceAndNeverAboutBlank) {
  auto& host = StartScripted();
  for (const char* line : {"title:about:blank", "title:One", "title:One", "title:Two", "quit"})
    Do(line);
  EXPECT_EQ(host.Read(), R"({"hostWindowId":0,"newTitle":"One","type":"TITLE_CHANGE"})");
  EXPECT_EQ(host.Read(), R"({"hostWindowId":0,"newTitle":"Two","type":"TITLE_CHANGE"})");
  EXPECT_EQ(host.Read(), R"({"hostWindowId":0,"type":"CLOSED"})");
  // A page with the same title: unchanged, so not reported; but once its
  // document has completed, the same title is news again.
  const std::string url = WritePage("same.html", "<title>Two</title>");
  host.Send(R"({"_callId":2,"type":"LOAD","url":")" + url + R"("})");
  auto frames = host.ReadUntil("LOAD_COMPLETE");
  ASSERT_FALSE(frames.empty());
  for (const auto& f : frames) EXPECT_EQ(f.find("TITLE_CHANGE"), std::string::npos) << f;
  Do("title:Two");
  Do("title:Three");
  EXPECT_EQ(host.Read(), R"({"hostWindowId":0,"newTitle":"Two","type":"TITLE_CHANGE"})");
}

TEST_F(ScriptedHostTest, APopupOpensInAWindowOfItsOwn) {
  auto& host = StartScripted();
  const std::string url = WritePage("popup.html", "<title>Popup page</title>");
  Do("popup:" + url);
  Do("title:Tab still here");
  // The popup's title goes to its own window, not to the browser.
  EXPECT_EQ(host.Read(), R"({"hostWindowId":0,"newTitle":"Tab still here","type":"TITLE_CHANGE"})");
  const std::u16string cls = u"IEEventSink";
  const std::u16string name = u"Popup page";
  win::HWND popup = 0;
  for (int i = 0; i < 400 && popup == 0; ++i) {
    popup = win::FindWindowW(&cls, &name);
    if (popup == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(popup, 0u);
  for (int i = 0; i < 400 && !win::IsWindowVisible(popup); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(win::IsWindowVisible(popup));
  // Unmeasurable page, default 800 x 600 window: that client area, framed
  // for its caption; the requested left of -50 becomes 0.
  // The window may show before it takes its place: wait for the place.
  const win::RECT want{0, 60, 806, 689};
  win::RECT r;
  win::GetWindowRect(popup, r);
  for (int i = 0; i < 400 && !(r == want); ++i) {
    std::this_thread::sleep_for(10ms);
    win::GetWindowRect(popup, r);
  }
  EXPECT_EQ(r, want);
}

TEST_F(HostProcessTest, OtherOutputOfTheProcessNeverReachesTheChannel) {
  // A library that writes to descriptor 1 from its own thread, from before
  // main until the process ends.
  auto& host = Start("1", {{"LD_PRELOAD", STRAY_WRITER_PATH},
                           {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
  for (int i = 0; i < 50; ++i) {
    host.Send(R"({"_callId":)" + std::to_string(i) + R"(,"type":"SYN"})");
    EXPECT_EQ(host.Read(), R"({"_responseId":)" + std::to_string(i) + R"(,"type":"ACK_SYN"})");
  }
  host.CloseInput();
  EXPECT_EQ(host.WaitExit(), 0);
}

}  // namespace
}  // namespace pelora::tab_driver::testing
