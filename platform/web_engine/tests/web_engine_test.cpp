/*
 * Tests title extraction against a table of documents and against a large title built to be slow.
 * It then drives a real host window that creates its control and inner chain, loads about:blank
 * and a local file, and lets a later navigation supersede one still loading. The window is then
 * destroyed along with its parent. A Recorder sink collects events as text, and pump_until
 * dispatches messages until enough have come.
 */
#include "platform/web_engine/ax_host.h"
#include "platform/web_engine/page_loader.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace pelora::web_engine {
namespace {

using namespace win;

TEST(WebEngineTitle, ReadsTheFirstTitleElement) {
  struct Case {
    std::string html;
    std::string title;
  };
  // Tag names match in any case and may carry attributes, and <titles> is not a title. An unclosed
  // title runs to the end, and unknown or malformed references stay literal.
  const Case cases[] = {
      {"<html><head><TITLE>Hello</TITLE></head></html>", "Hello"},
      {"<title lang=en>a &amp; b &lt;c&gt; &quot;d&quot; &#65;&#x42;</title>", "a & b <c> \"d\" AB"},
      {"<title>line\n\tnext</title>", "line\n\tnext"},  // white space is kept
      {"<titles>no</titles><title>yes</title>", "yes"},
      {"<p>no title</p>", ""},
      {"<title>unclosed", "unclosed"},
      {"<title>&bogus; &#xZZ;</title>", "&bogus; &#xZZ;"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractTitle(c.html), c.title) << c.html;
}

// A page's title is outside input: a long one without ';' once took minutes
// (every '&' and every character searched to the end for one).
TEST(WebEngineTitle, LongTitleWithoutSemicolonsIsKeptAsItStands) {
  std::string body(2 * 1024 * 1024, 'a');
  // This builds 2 MiB of 'a' with '&' at every seventh character. No ';' follows any '&', so the
  // title must come back unchanged.
  for (std::size_t i = 0; i < body.size(); i += 7) body[i] = '&';
  EXPECT_EQ(ExtractTitle("<title>" + body + "</title>"), body);
  // A reference reaches 10 characters from its '&': one further stays literal.
  EXPECT_EQ(ExtractTitle("<title>&#x0000041;&#x00000041;&amp;</title>"), "A&#x00000041;&");
}

// Records the engine's events as text.
class Recorder : public BrowserEvents {
 public:
  // Events are kept in the order they fire; only the four navigation and title events are
  // recorded.
  std::vector<std::u16string> events;
  void BeforeNavigate2(WebBrowser*, const std::u16string& url, std::uint32_t,
                       const std::u16string&, bool&) override {
    events.push_back(u"before " + url);
  }
  void NavigateComplete2(WebBrowser*, const std::u16string& url) override {
    events.push_back(u"navigated " + url);
  }
  void DocumentComplete(WebBrowser*, const std::u16string& url) override {
    events.push_back(u"complete " + url);
  }
  void TitleChange(const std::u16string& text) override { events.push_back(u"title " + text); }
  void StatusTextChange(const std::u16string&) override {}
  void CommandStateChange(std::int32_t, bool) override {}
  void NewWindow3(WebBrowser**, bool&, std::uint32_t, const std::u16string&,
                  const std::u16string&) override {}
  void FileDownload(bool, bool&) override {}
  void WindowClosing(bool, bool&) override {}
  void WindowSetLeft(std::int32_t) override {}
  void WindowSetTop(std::int32_t) override {}
  void WindowSetWidth(std::int32_t) override {}
  void WindowSetHeight(std::int32_t) override {}
  void WindowSetResizable(bool) override {}
  void OnQuit() override {}
};

// Dispatches every queued message, then sleeps 1 ms, until done or the limit passes. On timeout it
// returns quietly, so the next EXPECT shows what did arrive.
void pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MSG msg;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    while (PeekMessageW(msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(WebEngine, HostWindowCreatesTheControlAndLoadsPagesForReal) {
  ASSERT_TRUE(AtlAxWinInit());
  const auto dir = std::filesystem::temp_directory_path() /
                   ("web_engine_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto page = dir / "page.html";
  std::ofstream(page) << "<html><head><title>Local \xc3\xa9 page</title></head></html>";

  // The outer window is message-only with empty text, so AxWindowProc gives it no AxHost. Only the
  // inner one gets a control, navigated to about:blank.
  HWND host_window =
      CreateWindowExW(0, kAxWinClass, u"about:blank", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200,
                      CreateWindowExW(0, kAxWinClass, u"", 0, 0, 0, 300, 200, HWND_MESSAGE));
  ASSERT_NE(host_window, 0u);
  // The pointer stays valid while the host window and its map entry exist.
  auto* host = reinterpret_cast<AxHost*>(SendMessageW(host_window, AtlGetHostMessage(), 0, 0));
  ASSERT_NE(host, nullptr);
  WebBrowser* control = host->control();
  Recorder recorder;
  control->Advise(&recorder);

  // The innermost first child is the engine's server window, sized with its host.
  HWND inner = host_window;
  while (HWND child = GetWindow(inner, GW_CHILD)) inner = child;
  std::u16string cls;
  GetClassNameW(inner, cls, 260);
  EXPECT_EQ(cls, kServerWindowClass);

  // As the expected list shows, a page without a title reports its URL as its title.
  pump_until([&] { return recorder.events.size() >= 3; });
  EXPECT_EQ(recorder.events, (std::vector<std::u16string>{
                                 u"navigated about:blank", u"title about:blank",
                                 u"complete about:blank"}));
  recorder.events.clear();

  // The path is in UTF-8 and is converted lossily into the URL.
  const std::u16string url = u"file://" + Utf8ToUtf16Lossy(page.string());
  control->Navigate2(url);
  pump_until([&] { return recorder.events.size() >= 4; });
  // The file's UTF-8 title arrives decoded as U+00E9.
  EXPECT_EQ(recorder.events,
            (std::vector<std::u16string>{u"before " + url, u"navigated " + url,
                                         u"title Local \u00e9 page", u"complete " + url}));
  ASSERT_NE(control->get_Document(), nullptr);
  EXPECT_EQ(control->get_Document()->title(), u"Local \u00e9 page");

  // A later navigation supersedes one still loading; other schemes complete empty.
  recorder.events.clear();
  control->Navigate2(url);
  // mailto is an unsupported scheme, yet it completes empty. The file load begun just before it
  // delivers nothing past BeforeNavigate2.
  control->Navigate2(u"mailto:someone");
  pump_until([&] { return recorder.events.size() >= 5; });
  // Nothing of the superseded load arrives later.
  pump_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(recorder.events, (std::vector<std::u16string>{
                                 u"before " + url, u"before mailto:someone",
                                 u"navigated mailto:someone", u"title mailto:someone",
                                 u"complete mailto:someone"}));

  // Destroying the message-only parent takes the host window and its inner chain with it, and the
  // host window's WM_DESTROY removes its AxHost from the map.
  DestroyWindow(GetParent(host_window));
  EXPECT_FALSE(IsWindow(inner));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pelora::web_engine
